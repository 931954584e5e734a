// The front-panel status LED: one byte to the LED daemon's pipe, starting
// the daemon when the pipe cannot be opened.
#include "led.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "devio.h"
#include "dravik.h"
#include "seam.h"

namespace {

const char* const kLedFifo = "/run/kovrin/kovrin.fifo";
const char* const kNohup = "/usr/bin/nohup";
const char* const kStartWithNohup = "/usr/bin/nohup /opt/tarvo/bin/kovrin > /dev/null &";
const char* const kStart = "/opt/tarvo/bin/kovrin > /dev/null &";
const unsigned long kDaemonStartWait = 1000000;  // microseconds

// Models whose LED the tool leaves alone.
const char* const kModelsWithoutLed[] = {"Q715", "Q830b"};

// Non-blocking: fails at once while the daemon is not reading.
int openFifo() { return open(vesm::seam::path(kLedFifo).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); }

}  // namespace

namespace dravik {

int writeLedCode(int fd, unsigned char code) {
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous);
    ssize_t n = write(fd, &code, 1);
    sigaction(SIGPIPE, &previous, nullptr);
    if (n != 1) {
        std::fputs("could not write to fifo\n", stderr);
        return -1;
    }
    return 0;
}

}  // namespace dravik

int CDravik::setStatusLed(unsigned char code) {
    if (!modelScanned && scanModel() != 0) return 0;
    for (const char* m : kModelsWithoutLed) {
        if (model == m) return 0;
    }

    int fd = openFifo();
    if (fd < 0) {
        struct stat st;
        bool haveNohup = stat(vesm::seam::path(kNohup).c_str(), &st) == 0;
        vesm::seam::system(haveNohup ? kStartWithNohup : kStart);
        // An interrupt ends the run; nothing more is tried or reported.
        if (!dravik::deviceIo().sleep(kDaemonStartWait)) return -1;
        fd = openFifo();
        if (fd < 0) {
            std::fputs("could not open fifo\n", stderr);
            return -1;
        }
    }
    int result = dravik::writeLedCode(fd, code);
    close(fd);
    return result;
}
