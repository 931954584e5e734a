#include "interrupt.h"

#include <csignal>
#include <cerrno>
#include <ctime>

namespace dravik {

namespace {
volatile std::sig_atomic_t gInterrupted = 0;
}

void noteInterrupt(int sig) {
    if (sig == SIGINT) gInterrupted = 1;
}

bool interrupted() { return gInterrupted != 0; }

void clearInterrupt() { gInterrupted = 0; }

bool sleepFor(unsigned long microseconds) {
    struct timespec left;
    left.tv_sec = static_cast<time_t>(microseconds / 1000000);
    left.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
    // nanosleep is never restarted after a handler ran, so the flag is
    // seen as soon as SIGINT arrives.
    while (!interrupted() && nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
    return !interrupted();
}

}  // namespace dravik
