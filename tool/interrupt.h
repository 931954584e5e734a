// SIGINT handling. The handler only records the signal; waits inside the
// tool end early once it has arrived, and the entry point then silences the
// sound and ends the run with status 0. Nothing unsafe runs in signal context.
#pragma once

namespace dravik {

// Called from the signal handler: async-signal-safe.
void noteInterrupt(int sig);

bool interrupted();

// Forgets an earlier interrupt, so that waits run in full again.
void clearInterrupt();

// Sleeps for the given microseconds unless SIGINT arrives first; returns
// false when the wait was cut short by SIGINT.
bool sleepFor(unsigned long microseconds);

}  // namespace dravik
