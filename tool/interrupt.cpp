#include "interrupt.h"

#include <poll.h>

#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "seam.h"

namespace dravik {

namespace {
volatile std::sig_atomic_t gSignal = 0;

const int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t interruptSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kInterrupts) sigaddset(&set, sig);
    return set;
}
}  // namespace

void catchInterrupts() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = noteInterrupt;
    action.sa_flags = SA_RESTART;
    // One handler at a time, so a SIGINT cannot overwrite a SIGTERM that
    // arrived while it was being recorded.
    const sigset_t set = interruptSet();
    action.sa_mask = set;
    for (int sig : kInterrupts) sigaction(sig, &action, nullptr);
    // An outside command that runs when one arrives is ended at once.
    vesm::seam::setInterruptCheck(interrupted, &set);
}

void noteInterrupt(int sig) {
    if (sig != SIGINT && sig != SIGTERM && sig != SIGHUP) return;
    if (gSignal == 0 || gSignal == SIGINT) gSignal = sig;
}

bool interrupted() { return gSignal != 0; }

int interruptSignal() { return gSignal; }

void clearInterrupt() { gSignal = 0; }

bool sleepFor(unsigned long microseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    {
        // The interrupts are let in only inside ppoll: one arriving between
        // the look at the flag and the wait would otherwise leave the wait to
        // run in full. Held back by the caller, they stay held back.
        InterruptsHeld held;
        while (!interrupted()) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= left.zero()) break;
            const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            const struct timespec wait = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
            // Any other signal that ends it early only makes it look again.
            if (ppoll(nullptr, 0, &wait, held.waitMask()) == 0) break;
        }
    }
    return !interrupted();
}

InterruptsHeld::InterruptsHeld() {
    const sigset_t set = interruptSet();
    sigprocmask(SIG_BLOCK, &set, &previous_);
}

InterruptsHeld::~InterruptsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void endBySignal(int sig) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);  // held back, it would stay pending
    std::raise(sig);
    std::_Exit(128 + sig);  // not reached: the default action ends the process
}

}  // namespace dravik
