// What a serial record written at byte 512 of a device would destroy there.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace dravik {

// Why a record must not be written: the reason, as it follows "Refusing to
// write serial: ", and where the operator can act on it a line of advice.
// Both are empty when nothing is in the way.
struct BlockRefusal {
    std::string reason;
    std::string advice;

    explicit operator bool() const { return !reason.empty(); }
};

// Looks at the target open as `fd` for anything that a record of
// `recordBytes` bytes (its length field included) at byte 512 would
// overwrite: a GPT header, a boot loader's next stage, a partition, a file
// system, volume or foreign partition table. On a disk or an image file a
// target that cannot be read or probed is refused too. What a block device
// holds is not looked at only when `fd` itself is the device numbered
// `confirmedPartition`, the partition whose question was answered;
// `target` is the name as given, for the messages only.
BlockRefusal blockInTheWay(int fd, const std::string& target, std::size_t recordBytes,
                           std::optional<dev_t> confirmedPartition = std::nullopt);

}  // namespace dravik
