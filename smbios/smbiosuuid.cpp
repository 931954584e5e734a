/*
 * Splits a raw system UUID byte vector into its fields and renders them as dashed upper-case hex
 * text. The first three fields are read big-endian from bytes 0 to 7, the two clock bytes are
 * taken as they are, and the node is every byte from 10 on. str() builds its text through
 * operator<<.
 */
#include "smbiosuuid.h"

#include <iomanip>
#include <ostream>
#include <sstream>

#include "smbioserror.h"
#include "smbiosmemory.h"

namespace vesm::smbios {

using memory::MemoryDevice;

SmBiosUuid::SmBiosUuid(const std::vector<unsigned char>& bytes)
    : timeLow(MemoryDevice::readBigEndian<unsigned int>(bytes, 0)),
      timeMid(MemoryDevice::readBigEndian<unsigned short>(bytes, 4)),
      timeHiAndVersion(MemoryDevice::readBigEndian<unsigned short>(bytes, 6)) {
    // Bytes 8 and 9 need a size of at least 10. A 16-byte input leaves a 6-byte node, and a
    // 10-byte input leaves it empty.
    if (bytes.size() < 10)
        throw error::RuntimeError("SmBiosUuid::SmBiosUuid(): out of bounds at pos %zu size %zu buffer size %zu",
                                  size_t{8}, size_t{2}, bytes.size());
    clockSeqHiAndReserved = bytes[8];
    clockSeqLow = bytes[9];
    node.assign(bytes.begin() + 10, bytes.end());
}

std::string SmBiosUuid::str() const {
    std::ostringstream text;
    text << *this;
    return text.str();
}

std::ostream& operator<<(std::ostream& os, const SmBiosUuid& uuid) {
    std::ostringstream node;
    node << std::hex << std::uppercase << std::setfill('0');
    // Each byte is cast to unsigned so it prints as two hex digits rather than as a character,
    // e.g. 0x0A gives "0A".
    for (unsigned char b : uuid.node) node << std::setw(2) << static_cast<unsigned>(b);

    // Saves the caller's format flags so the hex and uppercase settings set below don't outlast
    // this call.
    const auto flags = os.flags();
    os << std::hex << std::uppercase << std::setfill('0');
    os << std::setw(8) << uuid.timeLow << "-" << std::setw(4) << uuid.timeMid << "-" << std::setw(4)
       << uuid.timeHiAndVersion << "-" << std::setw(2) << static_cast<unsigned>(uuid.clockSeqHiAndReserved)
       << std::setw(2) << static_cast<unsigned>(uuid.clockSeqLow) << "-" << node.str();
    os.flags(flags);
    return os;
}

}  // namespace vesm::smbios
