// The processor's CPUID instruction behind a small interface, so that tests
// can play any hypervisor. The real instruction is used unless a test
// installs a fake.
#pragma once

#include <cstdint>

namespace dravik {

struct CpuidRegs {
    std::uint32_t eax = 0;
    std::uint32_t ebx = 0;
    std::uint32_t ecx = 0;
    std::uint32_t edx = 0;
};

class CpuidPort {
public:
    virtual ~CpuidPort() = default;
    // CPUID with EAX = leaf and ECX = 0.
    virtual CpuidRegs query(std::uint32_t leaf) = 0;
};

CpuidPort& cpuidPort();

// Tests only: nullptr brings back the real instruction.
void setCpuidPort(CpuidPort* port);

}  // namespace dravik
