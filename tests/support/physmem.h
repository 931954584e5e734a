// Builds files laid out like physical memory (the byte at address A is at
// file offset A) holding SMBIOS entry points and structure tables, for the
// SMBIOS reader's tests and fuzzer.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<unsigned char>;

// One SMBIOS structure: the header (type, length, handle), `fields` as the
// rest of the formatted area, then the string set and its closing NUL.
Bytes smbiosStructure(uint8_t type, uint16_t handle, const Bytes& fields, const std::vector<std::string>& strings = {});
// The end-of-table structure (type 127).
Bytes smbiosEndOfTable(uint16_t handle = 0xfeff);
Bytes concat(const std::vector<Bytes>& parts);

// A 31-byte 2.1 entry point and a 24-byte 3.0 entry point with correct sums.
Bytes entryPoint21(uint32_t tableAddress, uint16_t tableLength, uint16_t structures);
Bytes entryPoint30(uint64_t tableAddress, uint32_t maximumSize);
// Makes the sums of an entry point (either format) right again after a test
// changed its bytes; the 2.1 length byte decides how many bytes count.
void fixChecksums(Bytes& entryPoint);

// Writes a physical-memory image at `path` whose only SMBIOS table holds the
// system information (type 1) naming `maker` and `product`: what a fake
// appliance's /dev/mem shows.
void writeSystemFirmware(const std::string& path, const std::string& maker, const std::string& product);

class PhysMemImage {
public:
    // The image always covers the BIOS area up to 1 MiB.
    explicit PhysMemImage(uint64_t size = 0x100000) : size_(size) {}

    void put(uint64_t address, const Bytes& bytes);
    void put(uint64_t address, const std::string& bytes);
    // Grows or shrinks the file (shrinking cuts off what lies beyond).
    void resize(uint64_t size) { size_ = size; }

    // Places a `dmidecode --dump-bin` file (entry point at 0, table at 0x20):
    // the entry point at `entryPointAddress`, the table at `tableAddress`.
    void putDump(const std::string& dumpFile, uint64_t entryPointAddress, uint64_t tableAddress);

    // Writes the image, creating the directories on the way.
    void write(const std::string& path) const;

private:
    uint64_t size_;
    std::map<uint64_t, Bytes> chunks_;
};

}  // namespace testsupport
