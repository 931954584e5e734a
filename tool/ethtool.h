// The kernel's ethtool interface as far as the tool needs it: a datagram
// socket and the SIOCETHTOOL request on it. The real one is used unless a
// test installs a fake.
#pragma once

#include <net/if.h>

namespace dravik {

class EthtoolPort {
public:
    virtual ~EthtoolPort() = default;
    // socket(AF_INET, SOCK_DGRAM, 0): a descriptor, or negative with errno set.
    virtual int openSocket() = 0;
    // ioctl(fd, SIOCETHTOOL, &request): 0 on success, else negative with errno set.
    virtual int request(int fd, struct ifreq& request) = 0;
    virtual void closeSocket(int fd) = 0;
};

EthtoolPort& ethtoolPort();

// Tests only: nullptr brings back the real interface.
void setEthtoolPort(EthtoolPort* port);

}  // namespace dravik
