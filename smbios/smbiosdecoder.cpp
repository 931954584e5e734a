/*
 * Finds a named value in the SMBIOS table by mapping each Target to a record type and a place in
 * that record. The value is then read as a little-endian number, a string, raw bytes or a UUID.
 * The table is built once per decoder and reused by later decodes; the free decode() builds a new
 * decoder, and so a new table, on every call.
 */
#include "smbiosdecoder.h"

#include <string>
#include <vector>

#include "smbioserror.h"

namespace vesm::smbios {

using error::LogicError;
using error::RuntimeError;

// Only these targets can be decoded; any other value, such as a Target cast from -1, makes
// decode() throw LogicError.
const std::map<SmBiosDecoder::Target, SmBiosDecoder::DataDefinition> SmBiosDecoder::targetDefinitions = {
    {BiosVendor, {0, 1, 4, 0}},
    {SystemManufacturer, {1, 1, 4, 0}},
    {SystemProductName, {1, 1, 5, 0}},
    {SystemUuid, {1, 0, 8, 16}},
    {BaseboardManufacturer, {2, 1, 4, 0}},
    {BaseboardProductName, {2, 1, 5, 0}},
    {ChassisManufacturer, {3, 1, 4, 0}},
    {ChassisSerialNumber, {3, 1, 7, 0}},
    {ChassisAssetTag, {3, 1, 8, 0}},
};

// If the constructor throws, table stays null and the next call tries to build it again.
SmBiosTable& SmBiosDecoder::getTable() {
    if (!table) table = std::make_shared<SmBiosTable>(SmBiosTable::Auto);
    return *table;
}

namespace {

// Little-endian numbers of the formatted area, each byte bound-checked
// against the structure's fixed length, the highest first.
template <typename T>
T readNumber(const SmBiosTableEntry& entry, uint64_t offset) {
    // For unsigned short with bytes 0x34 0x12 at the offset, i=1 gives 0x1200 and i=0 adds 0x34,
    // so the result is 0x1234.
    T value = 0;
    for (size_t i = sizeof(T); i-- > 0;)
        value = static_cast<T>(value | static_cast<T>(static_cast<T>(entry.getField<unsigned char>(offset + i))
                                                      << (8 * i)));
    return value;
}

template <typename T>
T readTarget(const SmBiosTableEntry& entry, const SmBiosDecoder::DataDefinition& definition) {
    // Integral types use only the offset; the length matters only to the byte and UUID
    // specializations.
    if constexpr (std::is_integral_v<T>) {
        return readNumber<T>(entry, definition.offset);
    } else {
        return SmBiosDecoder::getTargetFromRecord<T>(entry, definition);
    }
}

}  // namespace

template <>
std::string SmBiosDecoder::getTargetFromRecord<std::string>(const SmBiosTableEntry& entry,
                                                            const DataDefinition& definition) {
    // The field holds a 1-based string number and 0 means no string, so for example number 3 reads
    // getString(2).
    const unsigned char number = entry.getField<unsigned char>(definition.offset);
    if (number == 0)
        throw RuntimeError(
            "SmBiosDecoder::getTargetFromRecordFromRecord: record %d, offset %zd, invalid string index: %d",
            static_cast<int>(definition.type), static_cast<ssize_t>(definition.offset), 0);
    return entry.getString(number - 1UL);
}

template <>
std::vector<unsigned char> SmBiosDecoder::getTargetFromRecord<std::vector<unsigned char>>(
    const SmBiosTableEntry& entry, const DataDefinition& definition) {
    return entry.getField(definition.offset, definition.length);
}

template <>
SmBiosUuid SmBiosDecoder::getTargetFromRecord<SmBiosUuid>(const SmBiosTableEntry& entry,
                                                          const DataDefinition& definition) {
    return SmBiosUuid(entry.getField(definition.offset, definition.length));
}

template <typename T>
T SmBiosDecoder::decode(Target target) {
    const auto definition = targetDefinitions.find(target);
    if (definition == targetDefinitions.end())
        throw LogicError("SmBiosDecoder::decode(%d): unknown decode target", static_cast<int>(target));
    const SmBiosTable& walked = getTable();
    // The first record of the wanted type wins, and later records of that type are never looked
    // at.
    for (auto it = walked.begin(), end = walked.end(); it != end; ++it) {
        if ((*it).getType() == definition->second.type) return readTarget<T>(*it, definition->second);
    }
    throw RuntimeError("SmBiosDecoder::decode(%d): smbios record %d not found", static_cast<int>(target),
                       static_cast<int>(definition->second.type));
}

template <typename T>
T decode(SmBiosDecoder::Target target) {
    SmBiosDecoder decoder;
    return decoder.decode<T>(target);
}

// Only these seven types are explicitly instantiated here, for both the member and the free
// decode.
#define VESM_SMBIOS_DECODE(T)                          \
    template T SmBiosDecoder::decode<T>(Target target); \
    template T decode<T>(SmBiosDecoder::Target target);

VESM_SMBIOS_DECODE(unsigned char)
VESM_SMBIOS_DECODE(unsigned short)
VESM_SMBIOS_DECODE(unsigned int)
VESM_SMBIOS_DECODE(unsigned long)
VESM_SMBIOS_DECODE(SmBiosUuid)
VESM_SMBIOS_DECODE(std::vector<unsigned char>)
VESM_SMBIOS_DECODE(std::string)

#undef VESM_SMBIOS_DECODE

}  // namespace vesm::smbios
