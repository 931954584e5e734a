// A played processor for the hypervisor-detection tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cpuidport.h"

namespace testsupport {

// Registers of a leaf that answers `eax` and the signature `sig` (at most 12
// bytes; a shorter one is padded with zero bytes).
inline dravik::CpuidRegs leafOf(std::uint32_t eax, const std::string& sig) {
    unsigned char b[12] = {};
    std::memcpy(b, sig.data(), sig.size() < 12 ? sig.size() : 12);
    auto word = [&](int i) {
        return static_cast<std::uint32_t>(b[i]) | static_cast<std::uint32_t>(b[i + 1]) << 8 |
               static_cast<std::uint32_t>(b[i + 2]) << 16 | static_cast<std::uint32_t>(b[i + 3]) << 24;
    };
    dravik::CpuidRegs r;
    r.eax = eax;
    r.ebx = word(0);
    r.ecx = word(4);
    r.edx = word(8);
    return r;
}

// Answers the given leaves and zeros (or `others` when set) for every
// other leaf; installed for its lifetime.
struct FakeCpuid : dravik::CpuidPort {
    std::map<std::uint32_t, dravik::CpuidRegs> leaves;
    bool answerOthers = false;
    dravik::CpuidRegs others;
    std::vector<std::uint32_t> read;

    FakeCpuid() { dravik::setCpuidPort(this); }
    ~FakeCpuid() override { dravik::setCpuidPort(nullptr); }

    dravik::CpuidRegs query(std::uint32_t leaf) override {
        read.push_back(leaf);
        auto it = leaves.find(leaf);
        if (it != leaves.end()) return it->second;
        return answerOthers ? others : dravik::CpuidRegs();
    }
};

}  // namespace testsupport
