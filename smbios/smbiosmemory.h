// Read-only access to physical memory through the memory device, and
// bound-checked byte-order reads from the copies it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "smbioserror.h"

namespace vesm::smbios::memory {

class MemoryDevice {
public:
    MemoryDevice() = delete;

    static int64_t getPageSize();

    // A copy of `length` bytes of physical memory starting at `address`.
    static std::vector<unsigned char> readPhysicalAddress(const void* address, unsigned long length);

    template <typename T>
    static T readLittleEndian(const std::vector<unsigned char>& bytes, unsigned long pos) {
        if (!fits(bytes, pos, sizeof(T)))
            throw error::RuntimeError(
                "MemoryDevice::readLittleEndian() out of bounds at pos %zu size %zu buffer size %zu",
                static_cast<size_t>(pos), sizeof(T), bytes.size());
        T value = 0;
        for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(bytes[pos + i]) << (8 * i));
        return value;
    }

    template <typename T>
    static T readBigEndian(const std::vector<unsigned char>& bytes, unsigned long pos) {
        if (!fits(bytes, pos, sizeof(T)))
            throw error::RuntimeError(
                "MemoryDevice::readBigEndian() out of bounds at pos %zu size %zu buffer size %zu",
                static_cast<size_t>(pos), sizeof(T), bytes.size());
        T value = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            value |= static_cast<T>(static_cast<T>(bytes[pos + i]) << (8 * (sizeof(T) - 1 - i)));
        return value;
    }

private:
    static bool fits(const std::vector<unsigned char>& bytes, unsigned long pos, size_t size) {
        return pos <= bytes.size() && size <= bytes.size() - pos;
    }

    static int64_t pageSize;
};

// One read-only, private view of a range of physical memory.
class MemoryMapping {
public:
    MemoryMapping(const void* address, unsigned long length);
    virtual ~MemoryMapping();
    MemoryMapping(const MemoryMapping&) = delete;
    MemoryMapping& operator=(const MemoryMapping&) = delete;

    // A null `p` means the start of the range, an `n` of 0 the rest of it.
    std::vector<unsigned char> read(const void* p = nullptr, unsigned long n = 0) const;

private:
    const void* address;
    uint64_t length;
    void* mapping = nullptr;
    uint64_t mappedLength = 0;
    uint64_t mappedOffset = 0;
    int fd = -1;
};

}  // namespace vesm::smbios::memory
