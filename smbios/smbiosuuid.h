// The 16-byte system UUID split into its classic fields, with its text form.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace vesm::smbios {

class SmBiosUuid {
public:
    explicit SmBiosUuid(const std::vector<unsigned char>& bytes);
    virtual ~SmBiosUuid() = default;

    // "00112233-4455-6677-8899-AABBCCDDEEFF": the bytes in stored order.
    std::string str() const;

    uint32_t timeLow;
    uint16_t timeMid;
    uint16_t timeHiAndVersion;
    uint8_t clockSeqHiAndReserved;
    uint8_t clockSeqLow;
    std::vector<unsigned char> node;
};

std::ostream& operator<<(std::ostream& os, const SmBiosUuid& uuid);

}  // namespace vesm::smbios
