/*
 * Turns a table of PciFunction rows into what libpci reads back. pciDump writes the `lspci -x`
 * text that makePci hands to CPCI through a temporary file, and writeSysfsPci writes a
 * sysfs-shaped directory tree; both take their configuration bytes from pciConfig. PciMachine puts
 * that tree on a tmpfs over /sys/bus/pci inside a private mount namespace, and keeps a BackHome
 * that takes the process back when the object is destroyed. Its constructor stops at the first
 * failing step and leaves the reason in why_.
 */
#include "pcifixture.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "testsupport.h"

namespace testsupport {

namespace {

// Lower-case hex, zero-padded to `width` digits: hexText(3, 2) gives "03" and hexText(0x8086, 4)
// gives "8086".
std::string hexText(int value, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*x", width, static_cast<unsigned>(value));
    return buf;
}

void writeText(const std::filesystem::path& p, const std::string& content) {
    std::ofstream f(p, std::ios::binary);
    f << content;
}

}  // namespace

// Fields are little-endian: classWord 0x0200 puts subclass 0x00 at 0x0a and base class 0x02 at
// 0x0b. Every other byte stays zero.
std::string pciConfig(const PciFunction& f) {
    std::string c(64, '\0');
    c[0x00] = static_cast<char>(f.vendor & 0xff);
    c[0x01] = static_cast<char>(f.vendor >> 8);
    c[0x02] = static_cast<char>(f.device & 0xff);
    c[0x03] = static_cast<char>(f.device >> 8);
    c[0x0a] = static_cast<char>(f.classWord & 0xff);
    c[0x0b] = static_cast<char>(f.classWord >> 8);
    c[0x0e] = f.classWord == 0x0604 ? 1 : 0;  // bridges carry header type 1
    // In a type-1 header these are the secondary and subordinate bus numbers.
    c[0x19] = static_cast<char>(f.sec);
    c[0x1a] = static_cast<char>(f.sub);
    return c;
}

std::string pciDump(const std::vector<PciFunction>& functions) {
    std::string out;
    for (auto it = functions.rbegin(); it != functions.rend(); ++it) {
        // The trailing blank of the header line is required, else libpci
        // silently drops the device.
        out += hexText(it->domain, 4) + ":" + hexText(it->bus, 2) + ":" + hexText(it->dev, 2) + "." +
               std::to_string(it->func) + " \n";
        // Four rows of 16 bytes, each led by its offset ("00:", "10:", "20:", "30:"). The blank
        // line after them ends the device.
        std::string config = pciConfig(*it);
        for (size_t row = 0; row < config.size(); row += 16) {
            out += hexText(static_cast<int>(row), 2) + ":";
            for (size_t i = row; i < row + 16; ++i) out += " " + hexText(static_cast<unsigned char>(config[i]), 2);
            out += "\n";
        }
        out += "\n";
    }
    return out;
}

// The TempDir and its pci.dump are removed when this returns, after CPCI has been constructed from
// the file's path.
CPCI makePci(const std::vector<PciFunction>& functions, int verbosity) {
    TempDir dir;
    std::string file = dir.write("pci.dump", pciDump(functions));
    return CPCI(verbosity, file);
}

std::string writeSysfsPci(const std::string& dir, const std::vector<PciFunction>& functions) {
    namespace fs = std::filesystem;
    fs::create_directories(fs::path(dir) / "devices");
    // tmpfs lists the newest entry first and libpci reverses the listing, so
    // creating the functions in table order keeps that order.
    for (const PciFunction& f : functions) {
        fs::path d = fs::path(dir) / "devices" /
                     (hexText(f.domain, 4) + ":" + hexText(f.bus, 2) + ":" + hexText(f.dev, 2) + "." +
                      std::to_string(f.func));
        fs::create_directories(d);
        std::string config = pciConfig(f);
        // The sysfs config file carries 256 bytes, and only the first 64 can be non-zero.
        config.resize(256, '\0');
        writeText(d / "config", config);
        writeText(d / "vendor", "0x" + hexText(f.vendor, 4) + "\n");
        writeText(d / "device", "0x" + hexText(f.device, 4) + "\n");
        // The class file adds a zero programming-interface byte, so 0x0200 becomes "0x020000".
        writeText(d / "class", "0x" + hexText(f.classWord, 4) + "00\n");
        writeText(d / "irq", "0\n");
        std::string resource;
        for (int i = 0; i < 13; ++i) resource += "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";
        writeText(d / "resource", resource);
    }
    return dir;
}

PciMachine::PciMachine(const std::vector<PciFunction>& functions) {
    why_ = mountNamespaceUnavailable();
    if (!why_.empty()) return;
    // Made before unshare so that BackHome opens the files of the original mount namespace, the
    // one its destructor returns to.
    home_ = std::make_unique<BackHome>();
    if (unshare(CLONE_NEWNS) != 0) {
        why_ = std::string("unshare: ") + std::strerror(errno);
    } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why_ = std::string("making / private: ") + std::strerror(errno);
    } else if (mount("none", "/sys/bus/pci", "tmpfs", 0, "mode=0755") != 0) {
        why_ = std::string("tmpfs on /sys/bus/pci: ") + std::strerror(errno);
    } else {
        writeSysfsPci("/sys/bus/pci", functions);
    }
}

}  // namespace testsupport
