/*
 * Locates the SMBIOS entry point, either from the address the EFI system table file lists or by
 * scanning the legacy BIOS area for the version's anchor, validates it and copies the structure
 * table into data. The constructor calls probeProperties, which with Auto tries the 2.1 layout and
 * then the 3.0 layout, keeps the first that passes and stores the version found. The returned
 * Properties give the address and byte length the constructor then reads. Every physical read goes
 * through MemoryDevice, so each probe step maps and unmaps memory on its own.
 */
#include "smbiostable.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <ostream>
#include <string>

#include "seam.h"
#include "smbioserror.h"
#include "smbiosmemory.h"
#include "smbiosutils.h"

namespace vesm::smbios {

using error::LogicError;
using error::RuntimeError;
using memory::MemoryDevice;

namespace {

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }
const void* ptr(uint64_t a) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(a)); }

// The kernel writes "0x" and hexadecimal digits; plain decimal is taken too.
uint64_t parseAddress(const std::string& text) {
    // Returns 0 for any text that is not entirely digits of the chosen base, and probeEntryPoint
    // then treats the zero pointer as absent and scans instead. Example: "0x7f000000" is read as
    // hexadecimal, while "0x" alone is too short for the prefix test, parses as decimal and stops
    // at the 'x', giving 0.
    int base = 10;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        first += 2;
    }
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(first, last, value, base);
    if (ec != std::errc() || end != last) return 0;
    return value;
}

// Sum of all bytes modulo 256; a valid entry point structure sums to 0, so any nonzero result is
// reported as the checksum. Example: bytes 0x10 and 0xF0 sum to 0x100, which wraps to 0.
unsigned char checksum(const std::vector<unsigned char>& bytes) {
    unsigned char sum = 0;
    for (unsigned char b : bytes) sum = static_cast<unsigned char>(sum + b);
    return sum;
}

}  // namespace

SmBiosTable::SmBiosTable(const Version& version_) : version(version_) {
    properties = probeProperties();
    data = MemoryDevice::readPhysicalAddress(properties.tableAddress, properties.tableLength);
}

SmBiosTableIterator<false> SmBiosTable::begin() { return SmBiosTableIterator<false>(*this, 0); }
SmBiosTableIterator<false> SmBiosTable::end() { return SmBiosTableIterator<false>(*this, data.size()); }
SmBiosTableIterator<true> SmBiosTable::begin() const { return SmBiosTableIterator<true>(*this, 0); }
SmBiosTableIterator<true> SmBiosTable::end() const { return SmBiosTableIterator<true>(*this, data.size()); }

SmBiosTable::Properties SmBiosTable::probeProperties() {
    using Probe = Properties (SmBiosTable::*)();
    static const std::map<Version, Probe> probes = {
        {Version21, &SmBiosTable::probePropertiesVersion21},
        {Version30, &SmBiosTable::probePropertiesVersion30},
    };
    static const std::vector<Version> probeOrder = {Version21, Version30};

    // An explicit version runs only its own probe and lets its exception through unchanged.
    if (version != Auto) {
        const auto probe = probes.find(version);
        if (probe == probes.end()) throw RuntimeError("SmBiosTable: unsupported version %d", static_cast<int>(version));
        return (this->*(probe->second))();
    }
    for (Version candidate : probeOrder) {
        const auto probe = probes.find(candidate);
        if (probe == probes.end())
            throw LogicError("SmBiosTable: could not find probe for version %d", static_cast<int>(candidate));
        // Any failure of one probe, from an absent anchor to an unopenable device, is swallowed,
        // and only the final generic error reaches the caller.
        try {
            Properties found = (this->*(probe->second))();
            // Replaces Auto with the format that matched, which operator<< later prints.
            version = candidate;
            return found;
        } catch (const std::exception&) {
            // The next format may still be there.
        }
    }
    throw RuntimeError("SmBiosTable: table not found");
}

const void* SmBiosTable::probeEntryPoint(Version wanted) {
    // The EFI address is returned for either wanted version; the calling probe's size, checksum
    // and anchor checks decide whether that structure has its layout.
    if (const void* viaUefi = probeEntryPointViaUefi()) return viaUefi;
    static const std::map<Version, std::vector<unsigned char>> anchors = {
        {Version21, {'_', 'S', 'M', '_'}},
        {Version30, {'_', 'S', 'M', '3', '_'}},
    };
    const auto anchor = anchors.find(wanted);
    if (anchor == anchors.end())
        throw LogicError("SmBiosTable: unknown anchor for version: %d", static_cast<int>(wanted));
    // The scan covers physical 0xF0000 up to but excluding 0xFFFFF, 0xFFFF bytes, and takes the
    // first anchor match at any byte offset, not only at 16-byte boundaries.
    const auto* first = reinterpret_cast<const unsigned char*>(uintptr_t{0xF0000});
    const auto* last = reinterpret_cast<const unsigned char*>(uintptr_t{0xFFFFF});
    if (const void* scanned = probeEntryPointViaAnchorScan(first, last, anchor->second)) return scanned;
    throw RuntimeError("SmBiosTable: cannot locate entry point structure");
}

const void* SmBiosTable::probeEntryPointViaUefi() {
    static const std::string uefiSystabPath = "/sys/firmware/efi/systab";
    std::ifstream systab(vesm::seam::path(uefiSystabPath));
    std::string line;
    while (std::getline(systab, line)) {
        const auto equals = line.find('=');
        // Lines without '=' are skipped; the first line whose trimmed key is SMBIOS decides the
        // result, even when its value does not parse.
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        if (utils::strtrim(key) != "SMBIOS") continue;
        std::string value = line.substr(equals + 1);
        return ptr(parseAddress(utils::strtrim(value)));
    }
    return nullptr;
}

const void* SmBiosTable::probeEntryPointViaAnchorScan(const unsigned char* first, const unsigned char* last,
                                                      const std::vector<unsigned char>& anchor) {
    const auto area = MemoryDevice::readPhysicalAddress(first, addr(last) - addr(first));
    const auto found = std::search(area.begin(), area.end(), anchor.begin(), anchor.end());
    if (found == area.end()) return nullptr;
    // A match at index 0x5A0 of the copy gives physical address 0xF05A0.
    return ptr(addr(first) + static_cast<uint64_t>(found - area.begin()));
}

SmBiosTable::Properties SmBiosTable::probePropertiesVersion21() {
    static const std::vector<unsigned char> intermediateAnchor = {'_', 'D', 'M', 'I', '_'};
    const void* ep = probeEntryPoint(Version21);
    // The length byte at offset 5 is read alone first so the whole structure is read only once its
    // size is known; the 30-byte floor covers the last field read below, a two-byte count at 28.
    const int size = MemoryDevice::readPhysicalAddress(ptr(addr(ep) + 5), 1)[0];
    if (size < 30)
        throw RuntimeError("SmBiosTable: incomplete entry point structure with size %d detected at adress %p", size, ep);
    const auto bytes = MemoryDevice::readPhysicalAddress(ep, static_cast<unsigned long>(size));
    if (const int sum = checksum(bytes))
        throw RuntimeError("SmBiosTable: invalid checksum %d for entry point structure at address %p", sum, ep);
    const auto found = std::search(bytes.begin(), bytes.end(), intermediateAnchor.begin(), intermediateAnchor.end());
    if (found == bytes.end())
        throw RuntimeError("SmBiosTable: missing intermediate anchor for entry point structure at address %p", ep);
    // Only the first occurrence of _DMI_ is checked, and it must start at offset 16 of the
    // structure.
    if (const auto at = found - bytes.begin(); at != 16)
        throw RuntimeError("SmBiosTable: wrong intermediate anchor offset %zd for entry point structure at address %p",
                           static_cast<ssize_t>(at), ep);
    Properties result;
    result.entryPointAddress = ep;
    result.tableAddress = ptr(MemoryDevice::readLittleEndian<unsigned int>(bytes, 24));
    result.tableLength = MemoryDevice::readLittleEndian<unsigned short>(bytes, 22);
    result.numberOfEntries = MemoryDevice::readLittleEndian<unsigned short>(bytes, 28);
    return result;
}

SmBiosTable::Properties SmBiosTable::probePropertiesVersion30() {
    static const std::vector<unsigned char> terminator = {0, 0};
    const void* ep = probeEntryPoint(Version30);
    // In the 3.0 layout the length byte is at offset 6; 24 bytes is where the table address read
    // at 16 ends when unsigned long is eight bytes wide.
    const int size = MemoryDevice::readPhysicalAddress(ptr(addr(ep) + 6), 1)[0];
    if (size < 24)
        throw RuntimeError("SmBiosTable: invalid entry point structure size %d detected at adress %p", size, ep);
    const auto bytes = MemoryDevice::readPhysicalAddress(ep, static_cast<unsigned long>(size));
    if (const int sum = checksum(bytes))
        throw RuntimeError("SmBiosTable: invalid checksum %d for entry point structure at address %p", sum, ep);

    Properties result;
    result.entryPointAddress = ep;
    result.tableAddress = ptr(MemoryDevice::readLittleEndian<unsigned long>(bytes, 16));
    // This entry point gives only a maximum table size, not a length or a count, so both are found
    // by walking the records below.
    const unsigned int maximumSize = MemoryDevice::readLittleEndian<unsigned int>(bytes, 12);

    const auto area = MemoryDevice::readPhysicalAddress(result.tableAddress, maximumSize);
    const void* table = result.tableAddress;
    if (area.size() <= 3)
        throw RuntimeError("SmBiosTable: address %p offset %zd: incomplete record", table, ssize_t{0});
    size_t pos = 0;
    uint64_t count = 0;
    for (;;) {
        const unsigned char type = area[pos];
        // Each record is a type byte, a formatted-length byte, the rest of the formatted area,
        // then a string set ending in two zero bytes; a length under 4 cannot even hold the
        // header.
        const unsigned char length = area[pos + 1];
        if (length < 4)
            throw RuntimeError("SmBiosTable: address %p offset %zd: invalid record size %d", table,
                               static_cast<ssize_t>(pos + 1), static_cast<int>(length));
        // The search starts after the formatted area, clamped to the copy's end, so an oversized
        // length ends as an unterminated record rather than reading past the copy.
        const auto from = area.begin() + static_cast<std::ptrdiff_t>(std::min(pos + length, area.size()));
        const auto found = std::search(from, area.end(), terminator.begin(), terminator.end());
        if (found == area.end())
            throw RuntimeError("SmBiosTable: address %p offset %zd: unterminated record", table,
                               static_cast<ssize_t>(pos + 1));
        ++count;
        // Example: a record at 0 with length 0x18 and strings "A\0B\0\0" has its terminator at
        // 0x1B, so the next record starts at 0x1D.
        pos = static_cast<size_t>(found - area.begin()) + 2;
        // Type 127 ends the table; that record is counted too, and tableLength stops right after
        // its terminator.
        if (type == 127) break;
        // pos never exceeds the area size here because the terminator lies inside it, so the
        // subtraction can't wrap; four more bytes must remain for the next header.
        if (area.size() - pos <= 3)
            throw RuntimeError("SmBiosTable: address %p offset %zd: incomplete record", table,
                               static_cast<ssize_t>(pos));
    }
    result.tableLength = pos;
    result.numberOfEntries = count;
    return result;
}

std::ostream& operator<<(std::ostream& os, const SmBiosTable& table) {
    // Addresses print in hexadecimal with a 0x prefix, so the version printed in this mode shows
    // 21 as 0x15; counts print in decimal, and the stream is left in hexadecimal after the byte
    // dump.
    os << std::hex << std::showbase;
    os << "smbios table conforms to version: " << static_cast<int>(table.version) << std::endl;
    os << "smbios table entry point is located at: " << table.properties.entryPointAddress << std::endl;
    os << "smbios table is located at: " << table.properties.tableAddress << std::endl;
    os << std::dec << std::noshowbase;
    os << "smbios table has " << table.properties.numberOfEntries << " entries" << std::endl;
    os << "smbios table occupies " << table.properties.tableLength << " bytes" << std::endl;
    os << std::hex;
    for (unsigned char b : table.data) os << static_cast<unsigned>(b) << "|";
    os << std::endl;
    return os;
}

}  // namespace vesm::smbios
