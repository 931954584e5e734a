#include "interrupt.h"

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace dravik {

namespace {
volatile std::sig_atomic_t gSignal = 0;

const int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
}  // namespace

void catchInterrupts() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = noteInterrupt;
    action.sa_flags = SA_RESTART;
    // One handler at a time, so a SIGINT cannot overwrite a SIGTERM that
    // arrived while it was being recorded.
    sigemptyset(&action.sa_mask);
    for (int sig : kInterrupts) sigaddset(&action.sa_mask, sig);
    for (int sig : kInterrupts) sigaction(sig, &action, nullptr);
}

void noteInterrupt(int sig) {
    if (sig != SIGINT && sig != SIGTERM && sig != SIGHUP) return;
    if (gSignal == 0 || gSignal == SIGINT) gSignal = sig;
}

bool interrupted() { return gSignal != 0; }

int interruptSignal() { return gSignal; }

void clearInterrupt() { gSignal = 0; }

bool sleepFor(unsigned long microseconds) {
    struct timespec left;
    left.tv_sec = static_cast<time_t>(microseconds / 1000000);
    left.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
    // nanosleep is never restarted after a handler ran, so the flag is
    // seen as soon as the signal arrives.
    while (!interrupted() && nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
    return !interrupted();
}

void endBySignal(int sig) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    std::_Exit(128 + sig);  // not reached: the default action ends the process
}

}  // namespace dravik
