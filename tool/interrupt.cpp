#include "interrupt.h"

#include <poll.h>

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
    // The interrupts are let in only inside ppoll: one arriving between the
    // look at the flag and the wait would otherwise leave the wait to run
    // in full. Held back by the caller, they stay held back.
    const sigset_t set = interruptSet();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &set, &previous);
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(microseconds / 1000000);
    deadline.tv_nsec += static_cast<long>(microseconds % 1000000) * 1000;
    if (deadline.tv_nsec >= 1000000000L) {
        ++deadline.tv_sec;
        deadline.tv_nsec -= 1000000000L;
    }
    while (!interrupted()) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        struct timespec left = {deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) {
            --left.tv_sec;
            left.tv_nsec += 1000000000L;
        }
        if (left.tv_sec < 0) break;
        // Any other signal that ends it early only makes it look again.
        if (ppoll(nullptr, 0, &left, &previous) == 0) break;
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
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
