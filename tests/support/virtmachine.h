// A fake machine for the hypervisor and cloud detection tests.
#pragma once

#include <cstdint>

#include "fakecpuid.h"
#include "seam.h"
#include "testsupport.h"

namespace testsupport {

// The first of the leaves CPUID gives a hypervisor, where its signature is.
constexpr std::uint32_t kHypervisorBase = 0x40000000u;

// A played processor and a fake machine tree, without any firmware table,
// that every fixed path resolves into.
struct VirtMachine {
    TempDir root;
    FakeCpuid cpu;
    VirtMachine() { vesm::seam::setRoot(root.path()); }
};

}  // namespace testsupport
