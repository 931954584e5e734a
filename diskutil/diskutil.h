// Disk discovery: disks, partitions and the whole disk behind a mount point.
#pragma once

#include <filesystem>

namespace vesm::diskutil {

bool isPartition(const std::filesystem::path& device);

}  // namespace vesm::diskutil
