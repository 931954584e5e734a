// The action sequence: every requested action once, in a fixed order,
// whatever the order on the command line.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>

#include "interrupt.h"
#include "options.h"

namespace dravik {

namespace detail {
inline void printLine(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
}  // namespace detail

// Runs the actions the options ask for on `tool` (a CDravik, or a stand-in
// with the same members in tests). Returns 0, or -1 when an action failed
// and ended the sequence. When an interrupt (SIGINT, SIGTERM or SIGHUP)
// arrives the sequence stops at once and nothing more of the interrupted
// action is printed; the caller looks at interrupted().
template <class Tool>
int runActions(const COptions& o, Tool& tool) {
    using detail::printLine;
    // Each row: run, stop quietly on an interrupt, then print or end the
    // sequence.
    if (o.applModel) {
        int r = tool.scanModel();
        if (interrupted()) return 0;
        if (r != 0) return -1;
        printLine(tool.model);
    }
    if (o.applModel2) {
        int r = tool.scanModel();
        if (interrupted()) return 0;
        if (r != 0) return -1;
        printLine(tool.model);
        printLine(tool.devMapSub);
    }
    if (o.origSerial) {
        int r = tool.scanSerial(o.device);
        if (interrupted()) return 0;
        if (r != 0) {
            printLine("none");
            return -1;
        }
        printLine(tool.serialInfo.fullString);
    }
    if (o.report) {
        tool.report();  // never counts as failed
        if (interrupted()) return 0;
    }
    if (o.macAddress) {
        tool.macAddrInfo(o.permanentMac);
        if (interrupted()) return 0;
    }
    if (o.parsedSerial) {
        int r = tool.scanSerial("");
        if (interrupted()) return 0;
        if (r != 0) {
            printLine("none");
            return -1;
        }
        printLine(tool.serialInfo.sn);
    }
    if (o.writeSerial) {
        int r = tool.writeSerial(o.serial, o.device, o.confirmedPartition);
        if (interrupted()) return 0;
        if (r != 0) return -1;
    }
    if (o.sound > 0) {
        tool.playSound(o.sound);  // never counts as failed
        if (interrupted()) return 0;
    }
    if (o.led != -1) {
        tool.setStatusLed(static_cast<unsigned char>(o.led));  // never counts as failed
        if (interrupted()) return 0;
    }
    if (o.biosVersion) {
        int r = tool.scanBiosVersion();
        if (interrupted()) return 0;
        if (r != 0) {
            printLine("unknown");
            return -1;
        }
        printLine(tool.biosInfo);
    }
    if (o.virt) {
        int r = tool.scanVirtualizationMethod();
        if (interrupted()) return 0;
        if (r != 0) {
            printLine("unknown");
            return -1;
        }
        printLine(tool.virtMethod);
    }
    if (o.subVirt) {
        int r = tool.scanVirtualizationSubMethod();
        if (interrupted()) return 0;
        if (r != 0) {
            printLine("unknown");
            return -1;
        }
        printLine(tool.virtSubMethod);
    }
    if (o.signature) {
        std::string text = tool.signature(false);
        if (interrupted()) return 0;
        printLine(text);
    }
    if (o.signatureSorted) {
        std::string text = tool.signature(true);
        if (interrupted()) return 0;
        printLine(text);
    }
    if (o.vellicorn) {
        int r = tool.scanModel();
        if (interrupted()) return 0;
        if (r != 0) return -1;
        printLine(tool.isVellicorn ? "1" : "0");
    }
    if (o.encrypted) {
        int r = tool.scanModel();
        if (interrupted()) return 0;
        if (r != 0) return -1;
        printLine(tool.isEncrypted ? "1" : "0");
    }
    return 0;
}

// After an interrupt: silences the buzzer or the PC speaker with a quiet
// tool object of its own (a CDravik of verbosity 0), then gives the run's
// status 0 after SIGINT, or ends the run by SIGTERM or SIGHUP.
// The silencing runs in full: the interrupt is forgotten first, and further
// ones wait until it is done, for its waits (a buzzer chip needs its pause
// before every byte) and its commands (ipmitool) would end early otherwise.
template <class Tool>
int finishAfterInterrupt() {
    int sig = 0;
    {
        InterruptsHeld held;
        sig = interruptSignal();
        clearInterrupt();
        Tool quiet;
        quiet.stopSound();
    }
    // One held back meanwhile is recorded by now: a SIGTERM or SIGHUP takes
    // the place of a SIGINT, as it does at any other moment.
    const int later = interruptSignal();
    if (sig == SIGINT && (later == SIGTERM || later == SIGHUP)) sig = later;
    if (sig == SIGTERM || sig == SIGHUP) endBySignal(sig);
    return 0;
}

}  // namespace dravik
