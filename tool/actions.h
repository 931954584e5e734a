// The action sequence: every requested action once, in a fixed order,
// whatever the order on the command line.
#pragma once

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
// and ended the sequence. When SIGINT arrives the sequence stops at once
// and nothing more of the interrupted action is printed; the caller looks
// at interrupted().
template <class Tool>
int runActions(const COptions& o, Tool& tool) {
    using detail::printLine;
    // Each row: run, stop quietly on SIGINT, then print or end the sequence.
#define DRAVIK_RUN(call)            \
    int r = (call);                 \
    if (interrupted()) return 0;

    if (o.applModel) {
        DRAVIK_RUN(tool.scanModel());
        if (r != 0) return -1;
        printLine(tool.model);
    }
    if (o.applModel2) {
        DRAVIK_RUN(tool.scanModel());
        if (r != 0) return -1;
        printLine(tool.model);
        printLine(tool.devMapSub);
    }
    if (o.origSerial) {
        DRAVIK_RUN(tool.scanSerial(o.device));
        if (r != 0) {
            printLine("none");
            return -1;
        }
        printLine(tool.serialInfo.fullString);
    }
    if (o.report) {
        DRAVIK_RUN(tool.report());
        (void)r;
    }
    if (o.macAddress) {
        tool.macAddrInfo(o.permanentMac);
        if (interrupted()) return 0;
    }
    if (o.parsedSerial) {
        DRAVIK_RUN(tool.scanSerial(""));
        if (r != 0) {
            printLine("none");
            return -1;
        }
        printLine(tool.serialInfo.sn);
    }
    if (o.writeSerial) {
        DRAVIK_RUN(tool.writeSerial(o.serial, o.device));
        if (r != 0) return -1;
    }
    if (o.sound > 0) {
        DRAVIK_RUN(tool.playSound(o.sound));
        (void)r;
    }
    if (o.led != -1) {
        DRAVIK_RUN(tool.setStatusLed(static_cast<unsigned char>(o.led)));
        (void)r;
    }
    if (o.biosVersion) {
        DRAVIK_RUN(tool.scanBiosVersion());
        if (r != 0) {
            printLine("unknown");
            return -1;
        }
        printLine(tool.biosInfo);
    }
    if (o.virt) {
        DRAVIK_RUN(tool.scanVirtualizationMethod());
        if (r != 0) {
            printLine("unknown");
            return -1;
        }
        printLine(tool.virtMethod);
    }
    if (o.subVirt) {
        DRAVIK_RUN(tool.scanVirtualizationSubMethod());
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
        DRAVIK_RUN(tool.scanModel());
        if (r != 0) return -1;
        printLine(tool.isVellicorn ? "1" : "0");
    }
    if (o.encrypted) {
        DRAVIK_RUN(tool.scanModel());
        if (r != 0) return -1;
        printLine(tool.isEncrypted ? "1" : "0");
    }
#undef DRAVIK_RUN
    return 0;
}

// After SIGINT: silences the buzzer or the PC speaker with a quiet tool
// object of its own (a CDravik of verbosity 0) and gives the run's status.
// The interrupt is forgotten first: the silencing has waits of its own (a
// buzzer chip needs its pause before every byte) that must run in full.
template <class Tool>
int finishAfterInterrupt() {
    clearInterrupt();
    Tool quiet;
    quiet.stopSound();
    return 0;
}

}  // namespace dravik
