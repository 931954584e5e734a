// Hypervisor and cloud detection from the processor's hypervisor leaves,
// marker files, the firmware's SMBIOS strings and the kernel's Xen files.
#include "virt.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

#include "cpuidport.h"
#include "dravik.h"
#include "seam.h"
#include "smbiosdecoder.h"

namespace {

// Any successful stat counts, whatever the file's type, and the path passes through the seam
// first.
bool exists(const char* file) {
    struct stat st;
    return stat(vesm::seam::path(file).c_str(), &st) == 0;
}

void dmiError(const std::exception& e) {
    std::fprintf(stderr, "error reading dmi data: %s\n", e.what());
    std::fflush(stderr);
}

// ---- firmware strings ----
// The only place that reads the SMBIOS table. Each call reads it anew and
// reports a failed read on standard error.

struct SystemIdentity {
    bool read = false;
    std::string manufacturer;
    std::string product;
};

// When the decoder throws, both strings stay empty and read stays false; callers test read before
// comparing them, so a failed read never matches a manufacturer.
SystemIdentity readSystemIdentity() {
    using vesm::smbios::SmBiosDecoder;
    SystemIdentity id;
    try {
        // One decoder, so both strings come from one reading of the table.
        SmBiosDecoder decoder;
        id.manufacturer = decoder.decode<std::string>(SmBiosDecoder::SystemManufacturer);
        id.product = decoder.decode<std::string>(SmBiosDecoder::SystemProductName);
        id.read = true;
    } catch (const std::exception& e) {
        dmiError(e);
    }
    return id;
}

// On a throw, vendor keeps whatever it held and the false result is what callers test.
bool readBiosVendor(std::string& vendor) {
    try {
        vendor = vesm::smbios::decode<std::string>(vesm::smbios::SmBiosDecoder::BiosVendor);
        return true;
    } catch (const std::exception& e) {
        dmiError(e);
        return false;
    }
}

// ---- hypervisor signatures ----

constexpr std::uint32_t kHypervisorBase = 0x40000000u;
// Hypervisors own the leaves 0x40000000 to 0x4fffffff; a processor that
// announces leaves beyond them is not believed.
constexpr std::uint32_t kHypervisorLast = 0x4fffffffu;

// Stops at the first NUL but never reads past 12 bytes, so a full 12-character signature needs no
// terminator from cpuid.
std::string signatureText(const char* buf) { return std::string(buf, strnlen(buf, 12)); }

}  // namespace

// Writes EBX, ECX and EDX into buf[0..11], four bytes each with the least significant byte first,
// so buf must hold at least 12 bytes; EAX is returned, which callers read as the highest leaf for
// the base leaf.
unsigned int cpuid(unsigned int leaf, char* buf) {
    const dravik::CpuidRegs r = dravik::cpuidPort().query(leaf);
    const std::uint32_t regs[3] = {r.ebx, r.ecx, r.edx};
    for (int i = 0; i < 3; ++i)
        for (int b = 0; b < 4; ++b) buf[i * 4 + b] = static_cast<char>((regs[i] >> (8 * b)) & 0xff);
    return r.eax;
}

// Further blocks at 0x40000100, 0x40000200 and on are read only when the base leaf's EAX lies in
// 0x101..0xffff; for example, a block answering EAX 0x200 stops the walk, since 0x40000000 + 0x200
// does not exceed 0x40000200, while 0x201 lets it go on.
std::set<std::string> cpu_sig() {
    std::set<std::string> sigs;
    char buf[13] = {};
    const std::uint32_t count = cpuid(kHypervisorBase, buf);
    sigs.insert(signatureText(buf));
    if (count < 0x101 || count > 0xffff) return sigs;
    std::uint32_t leaf = kHypervisorBase + 0x100;
    for (;;) {
        const std::uint32_t eax = cpuid(leaf, buf);
        sigs.insert(signatureText(buf));
        // The last block read is 0x4fffff00, so leaf never passes the hypervisor range or wraps.
        if (leaf > kHypervisorLast - 0x100) break;
        leaf += 0x100;
        // The sum wraps modulo 2^32, so an EAX that wraps it below leaf also ends the walk.
        if (!(static_cast<std::uint32_t>(kHypervisorBase + eax) > leaf)) break;
    }
    return sigs;
}

// Returns a code named in virtMethodNames. The Azure marker file wins first, then the VMware and
// KVM signatures, then Xen, SMBIOS manufacturers and Xen's kernel files; a Microsoft Hv signature
// gives 4 only when nothing later matches.
int check_for_virt(bool verbose) {
    const std::set<std::string> sigs = cpu_sig();
    if (exists("/etc/tarvo/azure")) return 4;
    if (verbose) {
        for (const std::string& s : sigs) {
            std::fprintf(stderr, "CSIG %s\n", s.c_str());
            std::fflush(stderr);
        }
    }
    if (sigs.count("VMwareVMware")) return 1;
    if (sigs.count("KVMKVMKVM")) return 10;
    const int fallback = sigs.count("Microsoft Hv") ? 4 : 0;

    // One table read serves both the Xen branch and the manufacturer checks.
    const SystemIdentity dmi = readSystemIdentity();

    if (sigs.count("XenVMMXenVMM")) {
        char buf[13] = {};
        const std::uint32_t highest = cpuid(kHypervisorBase, buf);
        if (highest >= kHypervisorBase + 2 && signatureText(buf) == "XenVMMXenVMM") {
            const std::uint32_t version = cpuid(kHypervisorBase + 1, buf);
            const std::uint32_t major = version >> 16;
            const std::uint32_t minor = version & 0xffff;
            // Version 0x00040001 is major 4, minor 1 and gives 3; 0x00040002 falls through to the
            // SMBIOS test below.
            if (major >= 1 && major <= 4 && minor <= 1) return 3;
        }
        return dmi.read ? 3 : 2;
    }

    if (dmi.read) {
        if (dmi.manufacturer == "innotek GmbH") return 5;
        if (dmi.manufacturer == "Xen") return 3;
        if (dmi.manufacturer == "Microsoft Corporation" && dmi.product == "Virtual Machine") return 4;
        if (dmi.manufacturer == "Nutanix" && dmi.product == "AHV") return 10;
    }

    if (exists("/proc/xen")) return 2;
    if (exists("/sys/hypervisor/type")) {
        std::ifstream in(vesm::seam::path("/sys/hypervisor/type"));
        std::string line;
        // Any line containing lowercase "xen" counts.
        while (in.good() && std::getline(in, line)) {
            if (line.find("xen") != std::string::npos) return 2;
        }
    }
    return fallback;
}

bool check_for_subvirt_gcp(bool) {
    std::string vendor;
    return readBiosVendor(vendor) && vendor == "Google";
}

namespace {

// A row matches when its probe returns true or its marker file exists; within a row the probe is
// tried first.
struct CloudProbe {
    const char* marker;      // nullptr: no marker file
    bool (*probe)(bool);     // nullptr: no probe
    int code;
};

const CloudProbe cloudProbeTable[] = {
    {"/etc/tarvo/azure", nullptr, 2},
    {"/etc/tarvo/amazon", nullptr, 1},
    {nullptr, check_for_subvirt_gcp, 3},
};

struct CodeName {
    int code;
    const char* name;
};

const CodeName virtMethodNames[] = {
    {0, "None"}, {1, "VMWare"}, {2, "XEN"}, {3, "XENHVM"}, {4, "MSHV"}, {5, "VirtualBox"}, {10, "KVM"},
};

const CodeName virtSubMethodNames[] = {{0, "None"}, {1, "EC2"}, {2, "Azure"}, {3, "GCP"}};

// Gives 0 and writes the matching row's name; an unknown code leaves field as it was and gives -1.
template <size_t N>
int storeName(const CodeName (&table)[N], int code, std::string& field) {
    for (const CodeName& row : table) {
        if (row.code == code) {
            field = row.name;
            return 0;
        }
    }
    return -1;
}

}  // namespace

// Rows are tried in table order, so the Azure marker outranks the Amazon one, and the GCP vendor
// check, which reads SMBIOS anew, runs only when neither marker exists.
int check_for_subvirt(bool verbose) {
    for (const CloudProbe& row : cloudProbeTable) {
        if (row.probe && row.probe(verbose)) return row.code;
        if (row.marker && access(vesm::seam::path(row.marker).c_str(), F_OK) == 0) return row.code;
    }
    return 0;
}

int CDravik::scanVirtualizationMethod() {
    return storeName(virtMethodNames, check_for_virt(verbosity != 0), virtMethod);
}

int CDravik::scanVirtualizationSubMethod() {
    return storeName(virtSubMethodNames, check_for_subvirt(verbosity != 0), virtSubMethod);
}
