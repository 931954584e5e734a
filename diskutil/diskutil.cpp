#include "diskutil.h"

namespace vesm::diskutil {

// Not built yet: nothing is found.
bool isBlock(const std::filesystem::path&) { return false; }
bool isDisk(const std::filesystem::path&) { return false; }
bool isPartition(const std::filesystem::path&) { return false; }
bool sector2Available(const std::filesystem::path&) { return false; }
std::filesystem::path getDiskByMountPoint(const std::filesystem::path&, const DiskPredicate&) { return {}; }

}  // namespace vesm::diskutil
