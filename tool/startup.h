// Process set-up done before anything else runs.
#pragma once

namespace dravik {

// Closes every inherited descriptor above 2, as listed in /proc/self/fd.
void closeInheritedDescriptors();

// Default action for signals 1-64 but SIGKILL and SIGSTOP, none blocked.
void resetSignals();

}  // namespace dravik
