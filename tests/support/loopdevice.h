// Loop devices over image files for tests that need real block devices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// One primary partition of an MBR, in 512-byte sectors.
struct MbrPartition {
    uint32_t start;
    uint32_t sectors;
};

// Writes an image file of `bytes` bytes; with partitions, its first sector is
// an MBR listing them (type 0x83), else the image is all zeros.
void writeMbrImage(const std::string& path, uint64_t bytes, const std::vector<MbrPartition>& partitions);

// Attaches an image file to the next free loop device and detaches it (with
// any partition devices it was given) when destroyed.
class LoopDevice {
public:
    // `withPartitions` also makes the kernel create the partition devices
    // (/dev/loopNp1, ...). Sets error() instead of throwing.
    LoopDevice(const std::string& image, bool withPartitions = false);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    bool ok() const { return !device_.empty() && error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& device() const { return device_; }  // /dev/loopN
    std::string partition(int number) const;               // /dev/loopNpK

private:
    std::string device_;
    std::string error_;
};

// Why loop devices cannot be used here, or "" when they can.
std::string loopDevicesUnavailable();

// The partx program of this machine ("" when none is installed).
std::string partxProgram();

}  // namespace testsupport
