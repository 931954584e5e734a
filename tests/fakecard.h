// A played network card for tests that read the box MAC address.
#pragma once

#include <net/if.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ethtool.h"

namespace testsupport {

// eth0 answers the permanent-address request with `address`; with an empty
// address no interface answers (no card at all). Installed for its lifetime.
struct FakeCard : dravik::EthtoolPort {
    std::vector<unsigned char> address = {0xa0, 0x36, 0x9f, 0x01, 0x02, 0x03};  // no known maker

    FakeCard() { dravik::setEthtoolPort(this); }
    explicit FakeCard(std::vector<unsigned char> mac) : FakeCard() { address = std::move(mac); }
    ~FakeCard() override { dravik::setEthtoolPort(nullptr); }

    int openSocket() override { return 42; }
    int request(int, struct ifreq& rq) override {
        if (address.empty() || std::string(rq.ifr_name) != "eth0") {
            errno = ENODEV;
            return -1;
        }
        std::memcpy(reinterpret_cast<unsigned char*>(rq.ifr_data) + 8, address.data(), address.size());
        return 0;
    }
    void closeSocket(int) override {}
};

}  // namespace testsupport
