// Reads nine named SMBIOS fields. A decoder copies the structure table out of
// physical memory on its first request and answers every later one from that
// copy; the free decode() reads the table anew on every call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "smbiostable.h"
#include "smbiosuuid.h"

namespace vesm::smbios {

class SmBiosDecoder {
public:
    enum Target : int {
        BiosVendor = 0,
        SystemManufacturer = 1,
        SystemProductName = 2,
        SystemUuid = 3,
        BaseboardManufacturer = 4,
        BaseboardProductName = 5,
        ChassisManufacturer = 6,
        ChassisSerialNumber = 7,
        ChassisAssetTag = 8,
    };

    struct DataDefinition {
        uint8_t type;
        int32_t kind;  // 1: a string number, 0: raw bytes
        uint64_t offset;
        uint64_t length;
    };

    // Reads the table on the first call and after every failed one.
    SmBiosTable& getTable();

    // The field of the first structure of the target's type. T is one of
    // unsigned char, unsigned short, unsigned int, unsigned long, SmBiosUuid,
    // std::vector<unsigned char> and std::string.
    template <typename T>
    T decode(Target target);

    template <typename T>
    static T getTargetFromRecord(const SmBiosTableEntry& entry, const DataDefinition& definition);

    static const std::map<Target, DataDefinition> targetDefinitions;

    std::shared_ptr<SmBiosTable> table;
};

template <typename T>
T decode(SmBiosDecoder::Target target);

}  // namespace vesm::smbios
