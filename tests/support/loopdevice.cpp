#include "loopdevice.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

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

// Whether the kernel holds partition devices of `device` (/dev/loopN has
// /sys/block/loopN/loopNpK for each).
bool hasPartitions(const std::string& device) {
    const std::string name = device.substr(device.rfind('/') + 1);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block/" + name, ec)) {
        const std::string entryName = entry.path().filename().string();
        if (entryName.size() > name.size() + 1 && entryName.compare(0, name.size() + 1, name + "p") == 0)
            return true;
    }
    return false;
}

// Removes the partition devices of `device`. Without the kernel's own
// partition scan a loop device keeps them after it is detached, and the next
// test given that device would find them. One still open (a file system
// of a mount namespace that has just ended is released a moment later)
// cannot be removed yet, so this tries again for a while.
bool dropPartitions(const std::string& device) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!hasPartitions(device)) return true;
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sh("'" + partxProgram() + "' -d '" + device + "'");
    }
    return !hasPartitions(device);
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
    // Partition devices left from an earlier use of this loop device.
    if (!dropPartitions(device_)) {
        error_ = "the partition devices of " + device_ + " stay busy";
        return;
    }
    if (!withPartitions) return;
    r = sh("'" + partxProgram() + "' -a '" + device_ + "'");
    if (r.status != 0) error_ = "partx -a failed: " + r.err;
}

LoopDevice::~LoopDevice() {
    if (device_.empty()) return;
    // The partition devices outlive the loop device unless removed first.
    dropPartitions(device_);
    sh("losetup -d '" + device_ + "'");
}

std::string LoopDevice::partition(int number) const { return device_ + "p" + std::to_string(number); }

std::string loopDevicesUnavailable() {
    if (!isRoot()) return "loop devices need root";
    if (access("/dev/loop-control", F_OK) != 0) return "no /dev/loop-control on this machine";
    if (const std::string why = programMissing("losetup"); !why.empty()) return why;
    return "";
}

std::string partxProgram() {
    for (const char* p : {"/usr/bin/partx", "/sbin/partx", "/usr/sbin/partx"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

}  // namespace testsupport
