/*
 * Real machine operations behind DeviceIo. On x86 the port calls go straight to the sys/io.h
 * functions; elsewhere iopl fails with ENOSYS, port writes do nothing and reads give 0. File calls
 * pass through to the system, and sleep defers to sleepFor, so an interrupt cuts a wait short.
 * deviceIo() returns whatever setDeviceIo last installed, or the static realIo.
 */
#include "devio.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "interrupt.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define DRAVIK_HAVE_PORTS 1
#else
#define DRAVIK_HAVE_PORTS 0
#endif

namespace dravik {

int DeviceIo::iopl(int level) {
#if DRAVIK_HAVE_PORTS
    return ::iopl(level);
#else
    (void)level;
    // Reported like an unsupported call, so the drivers' perror gives a reason before they exit.
    errno = ENOSYS;
    return -1;
#endif
}

// Without the privilege (or on a machine without I/O ports) nobody calls
// these: the drivers end the process when iopl fails.
void DeviceIo::outb(unsigned char value, unsigned short port) {
#if DRAVIK_HAVE_PORTS
    ::outb(value, port);
#else
    (void)value;
    (void)port;
#endif
}

unsigned int DeviceIo::inl_p(unsigned short port) {
#if DRAVIK_HAVE_PORTS
    return ::inl_p(port);
#else
    (void)port;
    return 0;
#endif
}

void DeviceIo::outl_p(unsigned int value, unsigned short port) {
#if DRAVIK_HAVE_PORTS
    ::outl_p(value, port);
#else
    (void)value;
    (void)port;
#endif
}

int DeviceIo::open(const std::string& path, int flags) { return ::open(path.c_str(), flags); }

int DeviceIo::ioctl(int fd, unsigned long request, unsigned long arg) { return ::ioctl(fd, request, arg); }

int DeviceIo::close(int fd) { return ::close(fd); }

// Returns false once an interrupt has been noted, even if the full time passed.
bool DeviceIo::sleep(unsigned long microseconds) { return sleepFor(microseconds); }

namespace {
DeviceIo realIo;
DeviceIo* currentIo = &realIo;
}  // namespace

DeviceIo& deviceIo() { return *currentIo; }

// A null argument falls back to realIo, so deviceIo() never dereferences null.
void setDeviceIo(DeviceIo* io) { currentIo = io ? io : &realIo; }

}  // namespace dravik
