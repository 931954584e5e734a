// The status LED's one-byte request to the LED daemon.
#pragma once

namespace dravik {

// Writes the code as one byte to the daemon's pipe. A reader that has gone
// away is a failed write, not the end of the run. 0, or -1 after
// "could not write to fifo".
int writeLedCode(int fd, unsigned char code);

}  // namespace dravik
