// Disk discovery: disks, partitions and the whole disk behind a mount point.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace vesm::diskutil {

// Accepts or refuses a disk found behind a mount point.
using DiskPredicate = bool (*)(const std::filesystem::path&);

bool isBlock(const std::filesystem::path& device);
bool isDisk(const std::filesystem::path& device);
bool isPartition(const std::filesystem::path& device);
// The number of the block device that `device` led to when the lookup
// behind isPartition (kept for the run) called it a partition; none when it
// is no partition or by then led to no block device.
std::optional<dev_t> partitionNumber(const std::filesystem::path& device);

// Tests only: forgets the device types found so far (they are kept for the run).
void clearDeviceTypeCache();

// True for a block device whose partitions (at least one) all start at
// sector 1024 or later.
bool sector2Available(const std::filesystem::path& device);

// The whole disk behind a mount point that `predicate` accepts, or an empty path.
std::filesystem::path getDiskByMountPoint(const std::filesystem::path& mountPoint,
                                          const DiskPredicate& predicate);

}  // namespace vesm::diskutil
