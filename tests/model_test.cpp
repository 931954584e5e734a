// Model detection on a fake machine: the firmware's system information as
// an SMBIOS image in place of physical memory, the hypervisor answer, the
// marker and device-mapper files, and a recorded PCI inventory.
#include <gtest/gtest.h>

#include <net/if.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dravik.h"
#include "ethtool.h"
#include "fakecard.h"
#include "fakecpuid.h"
#include "pcifixture.h"
#include "physmem.h"
#include "seam.h"
#include "testsupport.h"

namespace {

struct Firmware {
    std::string manufacturer;
    std::string productName;
};

using testsupport::FakeCard;

// A fake machine for one tool object.
class FakeMachine {
public:
    FakeMachine() {
        // Every file the tool reads (proc, dev/mem, etc, sys) is resolved under the temporary
        // directory, so the real machine is never consulted. The cpuinfo model name is the one
        // that reappears in the not-recognised messages, and proc/version must be readable or
        // detection stops early, as FailedFactGathererEndsTheDetection shows.
        vesm::seam::setRoot(dir.path());
        dir.write("proc/version", "Linux version 6.1.0-13-amd64 (debian-kernel@lists.debian.org)\n");
        dir.write("proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU @ 2.00GHz\n");
    }
    // The firmware's system information; without it physical memory
    // cannot be read at all.
    void firmware(const std::optional<Firmware>& fw) {
        // With no firmware, dev/mem is never written, so reading the table fails and the cases
        // expect dmiError on standard error.
        if (!fw) return;
        using namespace testsupport;
        // The structure's formatted bytes after its 4-byte header, 0x1b - 4 = 23 bytes, all zero
        // except the two string indices; SMBIOS numbers the appended strings from 1.
        Bytes fields(0x1b - 4, 0);
        fields[0] = 1;  // manufacturer: string 1
        fields[1] = 2;  // product name: string 2
        // One system-information structure followed by the end-of-table marker; the table's total
        // size is then written into the entry point.
        const Bytes table = concat({smbiosStructure(1, 1, fields, {fw->manufacturer, fw->productName}),
                                    smbiosEndOfTable()});
        PhysMemImage mem;
        // The entry point goes at 0xF0000, where an SMBIOS anchor is searched for, and points at
        // the table placed at 0xF1000.
        mem.put(0xF0000, entryPoint21(0xF1000, static_cast<uint16_t>(table.size()), 2));
        mem.put(0xF1000, table);
        // Each call rewrites the image, so calling firmware again on the same machine changes what
        // later scans read, which VerboseLinesAndNoSecondRunAfterSuccess and FailureRunsAgain rely
        // on.
        mem.write(dir.path() + "/dev/mem");
    }
    // The processor answers the hypervisor leaves as KVM, or as bare hardware.
    void hypervisor(bool present) {
        // Only the present case adds a leaf; for bare hardware nothing is set and the leaf stays
        // absent.
        if (present) cpu.leaves[0x40000000] = testsupport::leafOf(0x40000001, "KVMKVMKVM");
    }
    void file(const std::string& relative, const std::string& content) { dir.write(relative, content); }

    // Public so tests can set or clear its address; an empty address makes network-card detection
    // fail, and LastStrategy keeps the default card unless a case gives one.
    FakeCard card;

private:
    // Owns the fake files; each case builds its own FakeMachine, so no file carries over into the
    // next case.
    testsupport::TempDir dir;
    testsupport::FakeCpuid cpu;
};

struct Scan {
    // The return code of scanModel, together with everything it wrote to standard error.
    int result;
    std::string err;
};

// Runs scanModel, capturing standard error.
Scan scan(CDravik& tool) {
    // Capture starts before the call and ends when the text is taken, so each Scan holds only its
    // own run's output; a second scan after success yields an empty string.
    testing::internal::CaptureStderr();
    int result = tool.scanModel();
    return {result, testing::internal::GetCapturedStderr()};
}

// The PCI functions model detection looks at: ordinary functions with the
// given vendor:device identifiers ("10221200:10de0364") and a number of
// network controllers.
struct Pci {
    // Entries of eight hex digits joined by colons, vendor first, then device.
    std::string ids;
    int networkControllers = 0;
};

CPCI recorded(const Pci& pci) {
    // Each identifier becomes a function with class word 0x0600, followed by networkControllers
    // functions of class 0x0200 that all share one vendor:device pair.
    std::vector<testsupport::PciFunction> functions;
    int n = 0;
    auto next = [&](int classWord, int vendor, int device) {
        // The running count n gives the address: bus n/256, device n/8 % 32, function n%8; for
        // example n = 9 gives bus 0, device 1, function 1.
        functions.push_back({n / 256, n / 8 % 32, n % 8, classWord, vendor, device});
        ++n;
    };
    // Steps of 9 skip the colons, and at + 8 <= size drops a trailing partial entry. For
    // "10221200:10de0364" the loop reads at 0 and 9, then stops at 18. Empty ids yield no
    // functions.
    for (std::size_t at = 0; at + 8 <= pci.ids.size(); at += 9)
        next(0x0600, std::stoi(pci.ids.substr(at, 4), nullptr, 16), std::stoi(pci.ids.substr(at + 4, 4), nullptr, 16));
    for (int i = 0; i < pci.networkControllers; ++i) next(0x0200, 0x14e4, 0x165f);
    return testsupport::makePci(functions);
}

std::unique_ptr<CDravik> makeTool(int verbosity, const Pci& pci) {
    // Verbosity 0 keeps the fingerprint lines out of standard error, so the cases' err holds only
    // error text.
    return std::make_unique<CDravik>(verbosity, recorded(pci));
}

// The tests expect this line once when a hypervisor answers, and twice on bare hardware before the
// identifier and card strategies.
const std::string dmiError = "error reading dmi data: SmBiosTable: table not found\n";
const std::string modelError = "Error detecting appliance model\n";

// Sorted identifier runs; the cases show pattern5 and pattern7 alone give V68 or V66, while
// pattern6 needs 13c11004 beside it.
const std::string pattern6 =
    "1002515e:10221200:10221201:10221202:10221203:10221204:10de0364:10de0368:10de0369:10de036c:10de036d:"
    "10de036e:10de0370";
const std::string pattern5 =
    "10b58603:10b58603:10b58603:80860100:80860101:80860102:80861533:80861533:80861c02:80861c10:80861c22:"
    "80861c26:80861c2d:80861c3a:80861c5c";
const std::string pattern7 =
    "10024384:10024385:10024391:10024396:10024396:10024397:10024397:10024398:10024398:10024399:1002439c:"
    "1002439d:10025a13:10025a16:10025a1c:10025a1d:10221200:10221201:10221202:10221203:10221204:102b0532";

// The state expected after scanModel; hasWifi and isVellicorn default to false, so most rows leave
// them out.
struct Case {
    const char* name;
    std::optional<Firmware> firmware;
    bool hypervisor;
    Pci pci;
    std::string model;
    std::string devMapSub;
    int result;
    std::string err;
    bool hasWifi = false;
    bool isVellicorn = false;
};

std::string notRecognised(int controllers) {
    // In ScanModel.Strategies the default card gives an empty vendor, which leaves the double
    // blank after "vendor"; the count is the number of network controllers in the inventory.
    return "Could not detect appliance model for NIC vendor  and cpu model Test CPU @ 2.00GHz with " +
           std::to_string(controllers) + " devices\n" + modelError;
}

// The order of strategies can be read from the rows. A model letter in the maker's product name
// decides first. Otherwise a hypervisor gives VM, and then the PCI identifier runs and board names
// are tried. "Firewall Q71" with 6 controllers is renamed Q73 and gets Wi-Fi, and a WAN product
// name sets isVellicorn only when a non-VM strategy names the model.
TEST(ScanModel, Strategies) {
    const Firmware noLetter{"Vesmarin", "Sorvenal WAN appliance"};
    const Case cases[] = {
        // The maker's firmware names the model.
        {"wan product", Firmware{"VESMARIN", "Sorvenal WAN Q28"}, false, {}, "Q28", "", 0, "", false, true},
        {"firewall product", Firmware{"Vesmarin GmbH", "Sorvenal Firewall Q950c"}, false, {}, "Q950c", "", 0, ""},
        {"V after the last blank", Firmware{"vesmarin", "Firewall xV66"}, false, {}, "V66", "", 0, ""},
        {"last Q without a blank", Firmware{"Vesmarin", "AQ1Q2"}, false, {}, "Q2", "", 0, ""},
        {"M without a blank", Firmware{"Vesmarin", "M628"}, false, {}, "M628", "", 0, ""},
        {"firmware name on a hypervisor", Firmware{"Vesmarin", "Sorvenal WAN Q28"}, true, {}, "Q28", "", 0, "",
         false, true},
        {"layout by controller count", Firmware{"Vesmarin", "Firewall Q830b"}, false, {"", 12}, "Q830b",
         "8C-4S1", 0, ""},
        {"renamed by controller count", Firmware{"Vesmarin", "Firewall Q71"}, false, {"", 6}, "Q73", "", 0, "",
         true},
        {"not renamed", Firmware{"Vesmarin", "Firewall Q362R"}, false, {"", 9}, "Q362R", "", 0, ""},
        {"no port layout", Firmware{"Vesmarin", "Firewall Q950"}, false, {}, "Q950", "", -1, modelError},
        // Maker's firmware without a model letter: the hypervisor decides.
        {"no letter, hypervisor", noLetter, true, {}, "VM", "", 0, ""},
        {"V without a blank", Firmware{"Vesmarin", "V66"}, false, {"", 2}, "", "", -1, notRecognised(2)},
        // The product name's WAN line stands when another strategy names the model.
        {"no letter, bare hardware", noLetter, false, {pattern5}, "V66", "", 0, "", false, true},
        // Other firmware.
        {"vmware platform", Firmware{"VMware, Inc.", "VMware Virtual Platform"}, false, {}, "VM", "", 0, ""},
        {"other maker on a hypervisor", Firmware{"QEMU", "Standard PC"}, true, {}, "VM", "", 0, ""},
        {"zuridoz board", Firmware{"ZURIDOZ Inc.", "atm-4120"}, false, {}, "Q53b", "", 0, ""},
        {"other zuridoz board", Firmware{"Zuridoz", "ATM-3100"}, false, {}, "", "", -1, notRecognised(0)},
        // Firmware that cannot be read.
        {"unreadable, hypervisor", std::nullopt, true, {}, "VM", "", 0, dmiError},
        {"unreadable, pattern 5", std::nullopt, false, {"0000aaaa:" + pattern5}, "V66", "", 0,
         dmiError + dmiError},
        {"pattern 6 with 13c11004", std::nullopt, false, {"13c11004:" + pattern6}, "V68", "", 0,
         dmiError + dmiError},
        {"pattern 7", std::nullopt, false, {pattern7 + ":ffff0001"}, "V68", "", 0, dmiError + dmiError},
        // 80861000 sorts inside pattern 5 and breaks the run.
        {"pattern 5 broken", std::nullopt, false, {pattern5 + ":80861000"}, "", "", -1,
         dmiError + dmiError + notRecognised(0)},
        {"pattern 6 alone", std::nullopt, false, {pattern6, 4}, "", "", -1,
         dmiError + dmiError + notRecognised(4)},
    };
    // A fresh machine and tool per case, so no scan result or flag leaks between rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine machine;
        machine.firmware(c.firmware);
        machine.hypervisor(c.hypervisor);
        auto tool = makeTool(0, c.pci);
        Scan run = scan(*tool);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(tool->model, c.model);
        EXPECT_EQ(tool->devMapSub, c.devMapSub);
        EXPECT_EQ(tool->hasWifi, c.hasWifi);
        EXPECT_EQ(tool->isVellicorn, c.isVellicorn);
        // No case writes a device-mapper uuid, so encryption is never detected here.
        EXPECT_FALSE(tool->isEncrypted);
        // modelScanned is set exactly when the scan succeeds.
        EXPECT_EQ(tool->modelScanned, c.result == 0);
    }
}

// No firmware, no hypervisor and no PCI functions leave only the network card. A VMware address
// gives VM, and an Intel one fails naming the vendor. A preset model Q1 is kept but still fails
// with a shorter message, while a preset VM counts as success.
TEST(ScanModel, LastStrategy) {
    const std::vector<unsigned char> vmware = {0x00, 0x50, 0x56, 0x9a, 0x00, 0x01};
    const std::vector<unsigned char> intel = {0x00, 0x1b, 0x21, 0x12, 0x34, 0x56};
    const struct {
        const char* name;
        std::vector<unsigned char> card;  // empty: the box's default card
        std::string modelBefore;
        const char* model;
        int result;
        std::string err;
    } cases[] = {
        {"vmware card", vmware, "", "VM", 0, dmiError + dmiError},
        {"intel card", intel, "", "", -1,
         dmiError + dmiError +
             "Could not detect appliance model for NIC vendor Intel and cpu model Test CPU @ 2.00GHz with 0 "
             "devices\n" + modelError},
        {"model left by an earlier attempt", {}, "Q1", "Q1", -1,
         dmiError + dmiError + "Could not detect appliance model\n"},
        {"VM left by an earlier attempt", {}, "VM", "VM", 0, dmiError + dmiError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine machine;
        // An empty vector keeps the box's default card.
        if (!c.card.empty()) machine.card.address = c.card;
        auto tool = makeTool(0, {});
        // Stands in for an earlier attempt that left a model behind.
        tool->model = c.modelBefore;
        Scan run = scan(*tool);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(tool->model, c.model);
    }
}

TEST(ScanModel, FailedFactGathererEndsTheDetection) {
    {
        FakeMachine machine;
        machine.file("proc/version", "no version here\n");
        machine.card.address = {0x00, 0x50, 0x56, 0x9a, 0x00, 0x01};  // never consulted
        auto tool = makeTool(0, {});
        Scan run = scan(*tool);
        EXPECT_EQ(run.result, -1);
        EXPECT_EQ(run.err, dmiError + dmiError + "Could not detect kernel version\n" + modelError);
        EXPECT_EQ(tool->model, "");
    }
    {
        FakeMachine machine;
        // With no card address, network-card detection fails and ends the scan.
        machine.card.address.clear();
        auto tool = makeTool(0, {});
        Scan run = scan(*tool);
        EXPECT_EQ(run.result, -1);
        EXPECT_EQ(run.err, dmiError + dmiError + "Could not detect network cards.\n" + modelError);
    }
}

// A hypervisor plus a WAN product name without a model letter always yields VM. Then isVellicorn
// follows only the marker file, and isEncrypted follows any mapping uuid beginning with the
// upper-case "CRYPT"; "CRYP" is too short.
TEST(ScanModel, VellicornAndEncryptionFlags) {
    const Firmware wan{"Vesmarin", "Sorvenal WAN box"};
    const struct {
        const char* name;
        bool marker;
        const char* dm0;  // nullptr: no such mapping
        const char* dm2;
        bool isVellicorn;
        bool isEncrypted;
    } cases[] = {
        {"plain vm", false, nullptr, nullptr, false, false},
        {"vellicorn vm", true, nullptr, nullptr, true, false},
        {"encrypted root", false, "CRYPT-LUKS2-5a1e", nullptr, false, true},
        {"encrypted second mapping", false, "LVM-Xy7Qp1", "CRYPT-PLAIN-77", false, true},
        {"too short", true, "CRYP", nullptr, true, false},
        {"exactly the prefix", false, "CRYPT", nullptr, false, true},
        {"lower case", false, "crypt-luks", "LVM-1", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine machine;
        machine.firmware(wan);  // names no model but says WAN
        machine.hypervisor(true);
        if (c.marker) machine.file("etc/tarvo/vellicorn", "");
        if (c.dm0) machine.file("sys/devices/virtual/block/dm-0/dm/uuid", c.dm0);
        // dm-2 is found even though dm-1 does not exist, so the search does not stop at the first
        // missing mapping.
        if (c.dm2) machine.file("sys/devices/virtual/block/dm-2/dm/uuid", c.dm2);
        auto tool = makeTool(0, {});
        Scan run = scan(*tool);
        ASSERT_EQ(run.result, 0);
        EXPECT_EQ(tool->model, "VM");
        EXPECT_EQ(tool->isVellicorn, c.isVellicorn);
        EXPECT_EQ(tool->isEncrypted, c.isEncrypted);
    }
}

// Verbosity 1 prints the fingerprint lines in sorted, unsorted, BDF and NIC forms, then the
// hypervisor signature and the DMI strings. After a success, a second scan is silent and keeps the
// first model.
TEST(ScanModel, VerboseLinesAndNoSecondRunAfterSuccess) {
    FakeMachine machine;
    machine.firmware(Firmware{"Vesmarin", "Sorvenal Firewall Q47"});
    machine.hypervisor(true);
    // One function of class 0x0600 on bus 0 and one network controller on bus 1; the "no NICs"
    // line shows the network controller dropped.
    const std::vector<testsupport::PciFunction> functions = {
        {0, 0, 0, 0x0600, 0x1022, 0x1200},
        {1, 0, 0, 0x0200, 0x8086, 0x1539},
    };
    auto tool = std::make_unique<CDravik>(1, testsupport::makePci(functions));
    Scan first = scan(*tool);
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(first.err,
              "PCI fingerprint sorted:   10221200:80861539\n"
              "PCI fingerprint unsorted: 10221200:80861539\n"
              "PCI fingerprint BDF:      00-00-00-0600-1022-1200:01-00-00-0200-8086-1539\n"
              "PCI fingerprint NICs:     00-00-0200-8086-1539\n"
              "PCI fingerprint no NICs:     10221200\n"
              "CSIG KVMKVMKVM\n"
              "DMI Data: Manufacturer:Vesmarin\n"
              "DMI Data: ProductName:Sorvenal Firewall Q47\n");
    EXPECT_EQ(tool->model, "Q47");

    // The new product name is never read, because the earlier success is reused.
    machine.firmware(Firmware{"Vesmarin", "Sorvenal Firewall Q950"});
    Scan second = scan(*tool);
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(tool->model, "Q47");
}

// A failure leaves modelScanned false, so every scan repeats the whole detection. The firmware is
// readable, so only modelError appears, and a later fix to the firmware is picked up.
TEST(ScanModel, FailureRunsAgain) {
    FakeMachine machine;
    machine.firmware(Firmware{"Vesmarin", "Firewall Q950"});  // no Intel ports: no layout
    machine.hypervisor(true);
    auto tool = makeTool(0, {});
    for (int attempt = 0; attempt < 2; ++attempt) {
        Scan run = scan(*tool);
        EXPECT_EQ(run.result, -1);
        EXPECT_EQ(run.err, modelError);
    }
    EXPECT_FALSE(tool->modelScanned);

    // The firmware now names a model whose layout needs nothing.
    machine.firmware(Firmware{"Vesmarin", "Firewall Q47"});
    Scan run = scan(*tool);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(tool->model, "Q47");
    EXPECT_TRUE(tool->modelScanned);
}

}  // namespace
