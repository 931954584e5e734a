/*
 * Builds SMBIOS structures and entry points as byte vectors and lays them into a file that mirrors
 * physical memory. smbiosStructure and concat assemble a table. entryPoint21 and entryPoint30
 * describe that table and get their checksums from fixChecksums. PhysMemImage keeps chunks in a
 * map keyed by address, and write() places each chunk at its address in a file of size_ bytes.
 * putDump moves a dmidecode dump to chosen addresses by rewriting the table address in its entry
 * point and fixing the sums again.
 */
#include "physmem.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testsupport {

namespace {

// Little-endian, lowest byte first: value 0xF1000 with width 4 gives 00 10 0F 00. at() throws
// std::out_of_range when the field runs past the end.
void putLittle(Bytes& bytes, size_t pos, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) bytes.at(pos + i) = static_cast<unsigned char>(value >> (8 * i));
}

// Sum modulo 256 over [from, to), stopping at the vector's end even when `to` lies beyond it.
unsigned char sum(const Bytes& bytes, size_t from, size_t to) {
    unsigned char s = 0;
    for (size_t i = from; i < to && i < bytes.size(); ++i) s = static_cast<unsigned char>(s + bytes[i]);
    return s;
}

}  // namespace

Bytes smbiosStructure(uint8_t type, uint16_t handle, const Bytes& fields, const std::vector<std::string>& strings) {
    // The length byte counts the 4 header bytes plus the fields, not the strings: 23 field bytes
    // give 0x1b.
    Bytes s = {type, static_cast<unsigned char>(4 + fields.size()), static_cast<unsigned char>(handle),
               static_cast<unsigned char>(handle >> 8)};
    s.insert(s.end(), fields.begin(), fields.end());
    for (const auto& text : strings) {
        s.insert(s.end(), text.begin(), text.end());
        s.push_back(0);
    }
    // A structure with no strings still ends in two NULs, this one and the closing one below.
    if (strings.empty()) s.push_back(0);
    s.push_back(0);
    return s;
}

Bytes smbiosEndOfTable(uint16_t handle) { return smbiosStructure(127, handle, {}); }

Bytes concat(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes entryPoint21(uint32_t tableAddress, uint16_t tableLength, uint16_t structures) {
    Bytes ep(31, 0);
    const std::string anchor = "_SM_", dmi = "_DMI_";
    std::copy(anchor.begin(), anchor.end(), ep.begin());
    // Length 31, then SMBIOS version 2.8 in bytes 6 and 7, repeated in BCD as 0x28 at offset 0x1e.
    ep[5] = 31;
    ep[6] = 2;
    ep[7] = 8;
    std::copy(dmi.begin(), dmi.end(), ep.begin() + 16);
    // Offsets of the 2.1 layout: table length at 0x16, table address at 0x18, structure count at
    // 0x1c.
    putLittle(ep, 22, tableLength, 2);
    putLittle(ep, 24, tableAddress, 4);
    putLittle(ep, 28, structures, 2);
    ep[30] = 0x28;
    fixChecksums(ep);
    return ep;
}

Bytes entryPoint30(uint64_t tableAddress, uint32_t maximumSize) {
    Bytes ep(24, 0);
    const std::string anchor = "_SM3_";
    std::copy(anchor.begin(), anchor.end(), ep.begin());
    // Length 24 at offset 6 and version 3.2 in bytes 7 and 8. Entry point revision 1 sits at
    // offset 10, maximum table size at 12 and the 64-bit table address at 16.
    ep[6] = 24;
    ep[7] = 3;
    ep[8] = 2;
    ep[10] = 1;
    putLittle(ep, 12, maximumSize, 4);
    putLittle(ep, 16, tableAddress, 8);
    fixChecksums(ep);
    return ep;
}

void fixChecksums(Bytes& ep) {
    if (ep.size() >= 5 && std::string(ep.begin(), ep.begin() + 5) == "_SM3_") {
        // Zeroing the checksum byte first keeps its old value out of the sum. The new value then
        // makes all bytes add up to 0 mod 256: if the rest sums to 0x37, it becomes 0xC9.
        ep[5] = 0;
        ep[5] = static_cast<unsigned char>(-sum(ep, 0, ep.size()));
        return;
    }
    // 2.1: the intermediate sum covers 0x10-0x1e, the whole one the stated length.
    if (ep.size() > 0x15) {
        ep[0x15] = 0;
        ep[0x15] = static_cast<unsigned char>(-sum(ep, 0x10, 0x1f));
    }
    ep[4] = 0;
    ep[4] = static_cast<unsigned char>(-sum(ep, 0, ep[5]));
}

// A second put at the same address replaces the chunk. Chunks at different addresses may overlap;
// write() lays them out in ascending address order, so the higher one wins where they meet.
void PhysMemImage::put(uint64_t address, const Bytes& bytes) { chunks_[address] = bytes; }

void PhysMemImage::put(uint64_t address, const std::string& bytes) { put(address, Bytes(bytes.begin(), bytes.end())); }

void PhysMemImage::putDump(const std::string& dumpFile, uint64_t entryPointAddress, uint64_t tableAddress) {
    std::ifstream in(dumpFile, std::ios::binary);
    Bytes dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (dump.size() < 0x20) throw std::runtime_error("short dump " + dumpFile);
    const bool v3 = std::string(dump.begin(), dump.begin() + 5) == "_SM3_";
    // The entry point length sits at byte 6 in the 3.0 format and at byte 5 in 2.1.
    const size_t epLength = v3 ? dump[6] : dump[5];
    Bytes ep(dump.begin(), dump.begin() + static_cast<long>(epLength));
    // Same offsets as entryPoint30 and entryPoint21. In the 2.1 format only the low 32 bits of
    // tableAddress are kept.
    if (v3)
        putLittle(ep, 16, tableAddress, 8);
    else
        putLittle(ep, 24, tableAddress, 4);
    fixChecksums(ep);
    put(entryPointAddress, ep);
    put(tableAddress, Bytes(dump.begin() + 0x20, dump.end()));
}

void PhysMemImage::write(const std::string& path) const {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    // ftruncate sets the file to size_ bytes, so every address that no chunk covers reads as zero.
    bool ok = ftruncate(fd, static_cast<off_t>(size_)) == 0;
    for (const auto& [address, bytes] : chunks_) {
        if (address >= size_) continue;
        // A chunk that crosses the end is cut there: with size 0x100000, 0x20 bytes at 0xFFFF0
        // leave 0x10 bytes written.
        const size_t n = std::min<uint64_t>(bytes.size(), size_ - address);
        // Once a step fails, `ok` stays false and the && skips the remaining writes. The
        // descriptor is closed before the throw.
        ok = ok && pwrite(fd, bytes.data(), n, static_cast<off_t>(address)) == static_cast<ssize_t>(n);
    }
    close(fd);
    if (!ok) throw std::runtime_error("cannot write " + path);
}

void writeSystemFirmware(const std::string& path, const std::string& maker, const std::string& product) {
    // 0x1b - 4 = 23 field bytes make a type-1 structure of length 0x1b. String numbers 1 and 2
    // refer to maker and product, in that order.
    Bytes fields(0x1b - 4, 0);
    fields[0] = 1;  // manufacturer: string 1
    fields[1] = 2;  // product name: string 2
    const Bytes table = concat({smbiosStructure(1, 1, fields, {maker, product}), smbiosEndOfTable()});
    PhysMemImage mem;
    // The entry point at 0xF0000 lies in the BIOS area that is scanned for the anchor. The count
    // of 2 covers the type-1 structure and the end-of-table structure.
    mem.put(0xF0000, entryPoint21(0xF1000, static_cast<uint16_t>(table.size()), 2));
    mem.put(0xF1000, table);
    mem.write(path);
}

}  // namespace testsupport
