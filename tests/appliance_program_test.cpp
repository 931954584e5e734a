// The whole program on a fake appliance: its firmware table stands in for
// physical memory and its PCI functions for the bus, both inside a private
// mount namespace, so the real binary detects the model and lays out ports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pcifixture.h"
#include "physmem.h"
#include "testsupport.h"

namespace {

using testsupport::PciFunction;

// A bridge in `slot` of bus 0 to bus `bus`, with `ports` Intel Ethernet
// functions of `device` behind it.
void addCard(std::vector<PciFunction>& m, int slot, int bus, int ports, int device) {
    m.push_back({0, slot, 0, 0x0604, 0x8086, 0x3c04, bus, bus});
    for (int i = 0; i < ports; ++i) m.push_back({bus, i / 8, i % 8, 0x0200, 0x8086, device});
}

TEST(ApplianceProgram, ModelAndPortLayoutFromFirmwareAndBus) {
    std::vector<PciFunction> bus = {{0, 0, 0, 0x0600, 0x8086, 0x0d57}};
    addCard(bus, 1, 1, 2, 0x1521);   // 2 x 1G copper
    addCard(bus, 2, 2, 4, 0x1572);   // 4 x 10G SFP+
    addCard(bus, 3, 3, 16, 0x1521);  // 16 x 1G copper
    testsupport::PciMachine machine(bus);
    if (!machine.unavailable().empty()) GTEST_SKIP() << machine.unavailable();

    testsupport::TempDir dir;
    testsupport::writeSystemFirmware(dir.path() + "/mem", "Vesmarin", "Sorvenal Firewall Q950");
    // A /dev of its own holding only what the run needs, with the firmware
    // image as physical memory.
    const std::string script = "set -e\n" + testsupport::ownDevLines() +
                               testsupport::ownFirmwareLines(dir.path() + "/mem") +
                               "exec '" DRAVIK_BINARY "' -c -t -E\n";
    testsupport::RunResult r = testsupport::run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The Q950 lists its first group last.
    EXPECT_EQ(r.out, "Q950\n4S10-16C-2C\n0\n0\n");
}

}  // namespace
