// Hypervisor and cloud detection from the firmware's SMBIOS strings, on
// physical-memory images in a fake tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "dravik.h"
#include "physmem.h"
#include "seam.h"
#include "testsupport.h"
#include "virt.h"
#include "virtmachine.h"

namespace {

using testing::StartsWith;
using testsupport::leafOf;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr std::uint32_t kBase = testsupport::kHypervisorBase;

// A fake machine whose /dev/mem holds an SMBIOS table with a BIOS
// information structure (vendor) and a system information structure
// (manufacturer, product name).
struct Machine : testsupport::VirtMachine {
    // Writes a /dev/mem image in which an SMBIOS 2.1 entry point in the 0xf0000 segment leads to a
    // table at 0x10000. The table holds a BIOS structure, a system structure and an end-of-table
    // marker. A body byte of 1 or 2 names the first or second string of its structure, so the
    // vendor, manufacturer and product come out as given.
    void firmware(const std::string& biosVendor, const std::string& maker, const std::string& product) const {
        using namespace testsupport;
        Bytes bios(14, 0);
        bios[0] = 1;  // vendor: string 1
        Bytes system(23, 0);
        system[0] = 1;  // manufacturer: string 1
        system[1] = 2;  // product name: string 2
        const Bytes table = concat({smbiosStructure(0, 0, bios, {biosVendor}),
                                    smbiosStructure(1, 1, system, {maker, product}), smbiosEndOfTable(2)});
        PhysMemImage image;
        image.put(0xf0000, entryPoint21(0x10000, static_cast<uint16_t>(table.size()), 3));
        image.put(0x10000, table);
        image.write(root.path() + "/dev/mem");
    }
};

// Firmware strings decide before /proc/xen and before the Hyper-V fallback, so VirtualBox (5) wins
// over both. Matches are exact and case-sensitive: "Xen " and "Virtual machine" give None.
// Microsoft hardware that is no virtual machine still reaches the fallback through the CPUID
// signature. Nutanix with product AHV reads as KVM, and any other Nutanix product falls through to
// /proc/xen.
TEST(CheckForVirtFirmware, SystemStringsBeforeXenFilesAndFallback) {
    const dravik::CpuidRegs hyperV = leafOf(0x4000000b, "Microsoft Hv");
    struct Case {
        const char* name;
        bool hyperV;
        const char* maker;
        const char* product;
        bool procXen;
        int code;
        const char* virtName;
    };
    const Case cases[] = {
        {"VirtualBox before the Hyper-V fallback", true, "innotek GmbH", "VirtualBox", false, 5, "VirtualBox"},
        {"VirtualBox before /proc/xen", false, "innotek GmbH", "VirtualBox", true, 5, "VirtualBox"},
        {"Xen maker", false, "Xen", "HVM domU", false, 3, "XENHVM"},
        {"Xen maker is compared whole", false, "Xen ", "HVM domU", false, 0, "None"},
        {"Hyper-V by its strings", false, "Microsoft Corporation", "Virtual Machine", false, 4, "MSHV"},
        {"Hyper-V strings are case-sensitive", false, "Microsoft Corporation", "Virtual machine", false, 0,
         "None"},
        {"Microsoft hardware keeps the fallback", true, "Microsoft Corporation", "Surface", false, 4, "MSHV"},
        {"Nutanix AHV", false, "Nutanix", "AHV", false, 10, "KVM"},
        {"Nutanix other product", false, "Nutanix", "NX-3060", true, 2, "XEN"},
        {"lower-case innotek only", false, "Innotek GmbH", "VirtualBox", false, 0, "None"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        if (c.hyperV) m.cpu.leaves[kBase] = hyperV;
        m.firmware("SeaBIOS", c.maker, c.product);
        if (c.procXen) m.root.write("proc/xen/capabilities", "");
        // The tool is built after the tree is complete, and its scan must name the same code that
        // check_for_virt returned. Neither writes to stderr when the table reads.
        CDravik tool(0, CPCI());
        CaptureStderr();
        EXPECT_EQ(check_for_virt(false), c.code);
        EXPECT_EQ(tool.scanVirtualizationMethod(), 0);
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_EQ(tool.virtMethod, c.virtName);
    }
}

// Leaf kBase + 1 gives the Xen version with the major in the high half and the minor in the low,
// so 0x00040001 is 4.1. Version 4.1 alone gives 3 and 4.2 gives 2, unless the firmware says Xen.
// With a highest leaf of 0x40000001 the version is ignored and the firmware decides alone.
TEST(CheckForVirtFirmware, XenVersionAndFirmware) {
    struct Case {
        const char* name;
        std::uint32_t highest;
        std::uint32_t version;
        bool firmware;
        int code;
    };
    const Case cases[] = {
        {"4.1 without firmware", 0x40000002, 0x00040001, false, 3},
        {"4.2 without firmware", 0x40000002, 0x00040002, false, 2},
        {"4.2 with firmware", 0x40000002, 0x00040002, true, 3},
        {"too few leaves, without firmware", 0x40000001, 0x00040001, false, 2},
        {"too few leaves, with firmware", 0x40000001, 0x00040001, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.cpu.leaves[kBase] = leafOf(c.highest, "XenVMMXenVMM");
        m.cpu.leaves[kBase + 1] = leafOf(c.version, "");
        if (c.firmware) m.firmware("Xen", "Xen", "HVM domU");
        CaptureStderr();
        EXPECT_EQ(check_for_virt(false), c.code);
        const std::string err = GetCapturedStderr();
        // The table is read even where the version alone decides.
        if (c.firmware)
            EXPECT_EQ(err, "");
        else
            EXPECT_THAT(err, StartsWith("error reading dmi data: "));
    }
}

TEST(CheckForVirtFirmware, ReadFailureIsReportedOnceAndNotFatal) {
    Machine m;
    m.cpu.leaves[kBase] = leafOf(0x4000000b, "Microsoft Hv");
    m.root.write("sys/hypervisor/type", "xen\n");
    CaptureStderr();
    EXPECT_EQ(check_for_virt(false), 2);
    const std::string err = GetCapturedStderr();
    EXPECT_THAT(err, StartsWith("error reading dmi data: "));
    // The only newline is the last character, so the read error is printed once, and detection
    // goes on to the xen type file.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;

    // Answers that come before the firmware step never read it.
    m.cpu.leaves[kBase] = leafOf(0x40000001, "KVMKVMKVM");
    CaptureStderr();
    // KVM is named from the signature alone, so no error line appears.
    EXPECT_EQ(check_for_virt(false), 10);
    EXPECT_EQ(GetCapturedStderr(), "");
}

// The BIOS vendor must be exactly "Google" to name GCP, and either marker file takes precedence
// over it. Without a table the read error is printed, yet the scan still returns 0 and names None.
TEST(CheckForSubvirtFirmware, GoogleBiosVendor) {
    struct Case {
        const char* vendor;   // nullptr: no firmware table
        const char* marker;   // nullptr: no marker file
        int code;
        const char* name;
    };
    const Case cases[] = {
        {"Google", nullptr, 3, "GCP"},
        {"Google Compute Engine", nullptr, 0, "None"},
        {"google", nullptr, 0, "None"},
        {" Google", nullptr, 0, "None"},
        {"Google", "amazon", 1, "EC2"},
        {"Google", "azure", 2, "Azure"},
        {nullptr, nullptr, 0, "None"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vendor ? c.vendor : "no firmware");
        Machine m;
        if (c.vendor) m.firmware(c.vendor, "Google", "Google Compute Engine");
        if (c.marker) m.root.write(std::string("etc/tarvo/") + c.marker, "");
        CDravik tool(0, CPCI());
        CaptureStderr();
        EXPECT_EQ(tool.scanVirtualizationSubMethod(), 0);
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(tool.virtSubMethod, c.name);
        if (c.vendor)
            EXPECT_EQ(err, "");
        else
            EXPECT_THAT(err, StartsWith("error reading dmi data: "));
    }
}

}  // namespace
