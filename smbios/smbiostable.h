// Finds the firmware's SMBIOS entry point, checks it and copies the structure
// table it names out of physical memory.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "smbiostableentry.h"

namespace vesm::smbios {

// Entries and iterators keep a pointer to the table and read its data in place, so the table must
// stay where it is while they are in use.
class SmBiosTable {
public:
    enum Version : int {
        // Auto makes the constructor try each known layout; after construction version holds the
        // one that matched.
        Auto = 0,
        Version21 = 21,
        Version30 = 30,
    };

    struct Properties {
        const void* entryPointAddress = nullptr;
        const void* tableAddress = nullptr;
        // Byte length of the structure table; for 3.0 it is counted by walking the records up to
        // and including the end record.
        uint64_t tableLength = 0;
        uint64_t numberOfEntries = 0;
    };

    explicit SmBiosTable(const Version& version);
    virtual ~SmBiosTable() = default;

    SmBiosTableIterator<false> begin();
    SmBiosTableIterator<false> end();
    SmBiosTableIterator<true> begin() const;
    SmBiosTableIterator<true> end() const;

    Properties probeProperties();
    Properties probePropertiesVersion21();
    Properties probePropertiesVersion30();
    const void* probeEntryPoint(Version version);
    const void* probeEntryPointViaUefi();
    const void* probeEntryPointViaAnchorScan(const unsigned char* first, const unsigned char* last,
                                             const std::vector<unsigned char>& anchor);

    Version version;
    Properties properties;
    std::vector<unsigned char> data;
};

std::ostream& operator<<(std::ostream& os, const SmBiosTable& table);

}  // namespace vesm::smbios
