#include "loopdevice.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "testsupport.h"

namespace testsupport {

namespace {

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

void putLe32(std::string& buf, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) buf[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

void writeMbrImage(const std::string& path, uint64_t bytes, const std::vector<MbrPartition>& partitions) {
    if (partitions.size() > 4) throw std::invalid_argument("an MBR holds four partitions");
    std::string sector(512, '\0');
    for (size_t i = 0; i < partitions.size(); ++i) {
        size_t entry = 446 + 16 * i;
        sector[entry + 4] = static_cast<char>(0x83);
        putLe32(sector, entry + 8, partitions[i].start);
        putLe32(sector, entry + 12, partitions[i].sectors);
    }
    if (!partitions.empty()) {
        sector[510] = static_cast<char>(0x55);
        sector[511] = static_cast<char>(0xaa);
    }
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(sector.data(), static_cast<std::streamsize>(sector.size()));
    f.close();
    if (!f || truncate(path.c_str(), static_cast<off_t>(bytes)) != 0)
        throw std::runtime_error("cannot write image " + path);
}

LoopDevice::LoopDevice(const std::string& image, bool withPartitions) {
    RunResult r = sh("losetup -f --show '" + image + "'");
    if (r.status != 0) {
        error_ = "losetup failed: " + r.err;
        return;
    }
    device_ = trimmed(r.out);
    if (!withPartitions) return;
    partitions_ = true;
    r = sh("'" + partxProgram() + "' -a '" + device_ + "'");
    if (r.status != 0) error_ = "partx -a failed: " + r.err;
}

LoopDevice::~LoopDevice() {
    if (device_.empty()) return;
    // The partition devices outlive the loop device unless removed first.
    if (partitions_) sh("'" + partxProgram() + "' -d '" + device_ + "'");
    sh("losetup -d '" + device_ + "'");
}

std::string LoopDevice::partition(int number) const { return device_ + "p" + std::to_string(number); }

std::string loopDevicesUnavailable() {
    if (!isRoot()) return "loop devices need root";
    if (access("/dev/loop-control", F_OK) != 0) return "no /dev/loop-control on this machine";
    if (sh("command -v losetup").status != 0) return "losetup is not installed";
    return "";
}

std::string partxProgram() {
    for (const char* p : {"/usr/bin/partx", "/sbin/partx", "/usr/sbin/partx"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

}  // namespace testsupport
