// The whole program's PCI scan: this machine's bus, a fake appliance bus and
// the library's fatal error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "pcifixture.h"
#include "testsupport.h"

namespace {

// Splits text at each '\n' and drops the newlines. A last line with no newline is kept.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Reads a sysfs hex file. std::stol with base 16 accepts the "0x" prefix and throws if there are
// no digits.
int hexFile(const std::filesystem::path& p) {
    return static_cast<int>(std::stol(testsupport::readFile(p.string()), nullptr, 16));
}

// The device line of every function in /sys/bus/pci, from sysfs itself.
std::vector<std::string> expectedDeviceLines() {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/bus/pci/devices")) {
        unsigned domain, bus, dev, func;
        // Skips entries whose name is not domain:bus:dev.func.
        if (std::sscanf(entry.path().filename().c_str(), "%x:%x:%x.%x", &domain, &bus, &dev, &func) != 4) continue;
        std::string config = testsupport::readFile((entry.path() / "config").string());
        // Pads a short read with zeros so that bytes 0x19 and 0x1a (the secondary and subordinate
        // bus numbers of a bridge header) can be read. If the file is shorter, they come out as 0.
        config.resize(256, '\0');
        char line[256];
        // The class file holds 24 bits. Shifting right by 8 drops the programming-interface byte,
        // so 0x020000 prints as "200".
        std::snprintf(line, sizeof line,
                      "PCI device: bus : %x, dev: %x, func %x, classID: %x, vendorID: %x, device ID: %x, sec ID: %x, "
                      "sub ID: %x",
                      bus, dev, func, static_cast<unsigned>(hexFile(entry.path() / "class") >> 8),
                      static_cast<unsigned>(hexFile(entry.path() / "vendor")),
                      static_cast<unsigned>(hexFile(entry.path() / "device")),
                      static_cast<unsigned char>(config[0x19]), static_cast<unsigned char>(config[0x1a]));
        out.push_back(line);
    }
    return out;
}

TEST(PciProgram, ThisMachineAtVerbosityTwo) {
    if (!std::filesystem::exists("/sys/bus/pci/devices")) GTEST_SKIP() << "no PCI bus in sysfs";
    std::vector<std::string> expected = expectedDeviceLines();
    testsupport::RunResult r = testsupport::runDravik({"-vv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> out = lines(r.out);
    // One line per function plus the closing layout line.
    ASSERT_EQ(out.size(), expected.size() + 1) << r.out;
    EXPECT_EQ(out.back().rfind("devTree say ---- ", 0), 0u);
    out.pop_back();
    // Both lists are sorted because sysfs directory order need not match the library's order.
    std::sort(out.begin(), out.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(out, expected);
}

TEST(PciProgram, FakeApplianceInLibraryOrder) {
    testsupport::PciMachine machine({
        {0x02, 0x00, 1, 0x0200, 0x8086, 0x10fb},
        {0x00, 0x00, 0, 0x0600, 0x8086, 0x0d57},
        {0x02, 0x00, 0, 0x0200, 0x8086, 0x10fb},
        {0x00, 0x01, 0, 0x0604, 0x8086, 0x1901, 2, 2},
    });
    // Skipped when the fake bus cannot be set up here.
    if (!machine.unavailable().empty()) GTEST_SKIP() << machine.unavailable();
    testsupport::RunResult r = testsupport::runDravik({"-vvv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The two 10fb functions with sec byte 0 behind bridge 00:01 give the layout "2T10".
    EXPECT_EQ(r.out,
              "PCI device: bus : 2, dev: 0, func 1, classID: 200, vendorID: 8086, device ID: 10fb, sec ID: 0, sub ID: 0\n"
              "PCI device: bus : 0, dev: 0, func 0, classID: 600, vendorID: 8086, device ID: d57, sec ID: 0, sub ID: 0\n"
              "PCI device: bus : 2, dev: 0, func 0, classID: 200, vendorID: 8086, device ID: 10fb, sec ID: 0, sub ID: 0\n"
              "PCI device: bus : 0, dev: 1, func 0, classID: 604, vendorID: 8086, device ID: 1901, sec ID: 2, sub ID: 2\n"
              "PCIdeviceTree is\n"
              "prefix [domain:bus:dev:func] [sec:sub]\n"
              " [0000:00:00.00] [00:00]\n"
              "\t [0000:00:00.00] [00:00]\n"
              "\t [0000:00:01.00] [02:02]\n"
              "\t\t [0000:02:00.00] [00:00]\n"
              "\t\t [0000:02:00.01] [00:00]\n"
              "devTree say ---- 2T10\n");
}

TEST(PciProgram, LibraryFatalErrorEndsWithStatusOne) {
    // Skipped where a private mount namespace cannot be created.
    REQUIRE_MOUNT_NAMESPACE();
    // An empty tmpfs over /sys/bus/pci leaves libpci no device directory.
    testsupport::RunResult r = testsupport::sh(
        "unshare -m sh -c 'mount --make-rprivate / && mount -t tmpfs none /sys/bus/pci && exec \"$0\" -vv' " +
        std::string(DRAVIK_BINARY));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("pcilib: ", 0), 0u) << r.err;
}

}  // namespace
