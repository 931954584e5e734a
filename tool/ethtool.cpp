/*
 * Kernel-backed EthtoolPort plus a test hook: ethtoolPort() returns the installed fake if there is
 * one, else a static KernelEthtool created on first call.
 */
#include "ethtool.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dravik {

namespace {

class KernelEthtool : public EthtoolPort {
public:
    int openSocket() override { return socket(AF_INET, SOCK_DGRAM, 0); }
    int request(int fd, struct ifreq& request) override { return ioctl(fd, SIOCETHTOOL, &request); }
    void closeSocket(int fd) override { close(fd); }
};

// A function-local static, so it is initialized on first use.
EthtoolPort*& installed() {
    static EthtoolPort* port = nullptr;
    return port;
}

}  // namespace

EthtoolPort& ethtoolPort() {
    static KernelEthtool kernel;
    EthtoolPort* port = installed();
    return port ? *port : kernel;
}

// Only the pointer is kept; the fake must outlive its use until nullptr is installed.
void setEthtoolPort(EthtoolPort* port) { installed() = port; }

}  // namespace dravik
