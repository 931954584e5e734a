// Recorded PCI inventories for tests: a compact table of functions becomes a
// CPCI (through libpci's dump method) or a fake /sys/bus/pci tree for running
// the real binary in a private mount namespace.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pci.h"
#include "testsupport.h"

namespace testsupport {

struct PciFunction {
    int bus;
    int dev;
    int func;
    int classWord;  // base class in the high byte, subclass in the low byte
    int vendor;
    int device;
    int sec = 0;  // configuration byte 0x19
    int sub = 0;  // configuration byte 0x1a
    int domain = 0;
};

// The first 64 bytes of the function's configuration space.
std::string pciConfig(const PciFunction& f);

// An `lspci -x` style text that libpci's dump method hands back in the
// order of `functions` (it reverses the file order).
std::string pciDump(const std::vector<PciFunction>& functions);

// The inventory of a machine with exactly these functions, in this device
// order. Example: CDravik tool(0, testsupport::makePci({{3, 0, 0, 0x0200,
// 0x8086, 0x1521}, ...}));
CPCI makePci(const std::vector<PciFunction>& functions, int verbosity = 0);

// Writes a tree that libpci's sysfs method reads as these functions into
// `dir` (meant to be mounted on /sys/bus/pci: `dir`/devices/DDDD:BB:DD.F/).
// Create it on a fresh tmpfs so that libpci lists the functions in this
// order. Returns `dir`.
std::string writeSysfsPci(const std::string& dir, const std::vector<PciFunction>& functions);

// Moves the calling test process into a private mount namespace whose
// /sys/bus/pci holds exactly these functions, so that the real binary run
// from the test (runDravik) scans them; the real tree is left alone, and the
// process goes back to its own namespace when the object ends. Needs root.
class PciMachine {
public:
    explicit PciMachine(const std::vector<PciFunction>& functions);
    // "" when the namespace is in place, else the reason it could not be
    // made (for GTEST_SKIP).
    const std::string& unavailable() const { return why_; }

private:
    std::unique_ptr<BackHome> home_;
    std::string why_;
};

}  // namespace testsupport
