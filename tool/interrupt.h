// SIGINT, SIGTERM and SIGHUP handling. The handler only records the signal;
// waits inside the tool end early once one has arrived, and the entry point
// then silences the sound and ends the run: with status 0 after SIGINT, by
// the signal itself after SIGTERM or SIGHUP. Nothing unsafe runs in signal
// context.
#pragma once

#include <signal.h>

namespace dravik {

// Installs the handler for SIGINT, SIGTERM and SIGHUP, and has outside
// commands ended as soon as one arrives (vesm::seam::run).
void catchInterrupts();

// Called from the signal handler: async-signal-safe. A SIGINT never takes
// the place of a SIGTERM or SIGHUP recorded before it.
void noteInterrupt(int sig);

bool interrupted();

// The signal recorded, 0 when none.
int interruptSignal();

// Forgets an earlier interrupt, so that waits run in full again.
void clearInterrupt();

// Sleeps for the given microseconds unless an interrupt arrives first;
// returns false when the wait was cut short by one.
bool sleepFor(unsigned long microseconds);

// Keeps SIGINT, SIGTERM and SIGHUP waiting while it lives; one that came
// meanwhile is recorded when it ends.
class InterruptsHeld {
public:
    InterruptsHeld();
    ~InterruptsHeld();
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;
    // The mask as it was before, to wait with (ppoll): the interrupts it
    // did not hold are let in only during the wait.
    const sigset_t* waitMask() const { return &previous_; }

private:
    sigset_t previous_;
};

// Flushes standard output and standard error, then ends the process by
// `sig` with its default action, so that the caller sees that signal.
[[noreturn]] void endBySignal(int sig);

}  // namespace dravik
