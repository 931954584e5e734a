#include "diskutil.h"

namespace vesm::diskutil {

// Not built yet: nothing is taken for a partition.
bool isPartition(const std::filesystem::path&) { return false; }

}  // namespace vesm::diskutil
