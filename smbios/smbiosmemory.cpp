/*
 * Maps the path vesm::seam::path gives for /dev/mem read-only, copies the requested byte range out
 * and unmaps it again. readPhysicalAddress builds a MemoryMapping for a single call, so the
 * returned vector outlives the mapping. The page size is fetched once and cached in a static
 * shared by every mapping.
 */
#include "smbiosmemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "seam.h"

namespace vesm::smbios::memory {

int64_t MemoryDevice::pageSize = 0;

int64_t MemoryDevice::getPageSize() {
    // Zero means not yet known; a failed sysconf is reset to zero so the next call asks again.
    if (pageSize != 0) return pageSize;
    pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize == -1) {
        pageSize = 0;
        throw error::RuntimeError("sysconf(_SC_PAGESIZE) = -1");
    }
    return pageSize;
}

std::vector<unsigned char> MemoryDevice::readPhysicalAddress(const void* address, unsigned long length) {
    MemoryMapping mapping(address, length);
    return mapping.read(nullptr, 0);
}

MemoryMapping::MemoryMapping(const void* address_, unsigned long length_)
    : address(address_), length(length_) {
    const uint64_t start = reinterpret_cast<uintptr_t>(address);
    const uint64_t page = static_cast<uint64_t>(MemoryDevice::getPageSize());
    // Rounds the start down to a page boundary, which mmap needs for its offset; the mask works
    // for a power-of-two page size. Example: start 0xF0010 with 4096-byte pages gives mappedOffset
    // 0xF0000 and mappedLength length + 0x10.
    mappedOffset = start & -page;
    mappedLength = start + length - mappedOffset;
    // An address taken from firmware data may be anywhere; a range that wraps
    // around the address space cannot be mapped.
    const bool wraps = length > UINT64_MAX - start;

    fd = open(vesm::seam::path("/dev/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) throw error::RuntimeError("open(%s, O_RDONLY) = -1", "/dev/mem");

    // Mapping a regular file beyond its end succeeds, and the first access
    // past the end then kills the process with SIGBUS: refuse it up front.
    struct stat st {};
    bool refused = wraps;
    if (!refused && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        refused = start + length > static_cast<uint64_t>(st.st_size);

    void* view = MAP_FAILED;
    if (!refused)
        view = mmap(nullptr, mappedLength, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(mappedOffset));
    if (view == MAP_FAILED) {
        // The destructor does not run when the constructor throws, so the descriptor is closed
        // here before the exception leaves.
        const int failedFd = fd;
        close(fd);
        fd = -1;
        throw error::RuntimeError("mmap(NULL, %zu, PROT_READ, MAP_PRIVATE, %d, %lu) = MAP_FAILED",
                                  static_cast<size_t>(mappedLength), failedFd,
                                  static_cast<unsigned long>(mappedOffset));
    }
    mapping = view;
}

MemoryMapping::~MemoryMapping() {
    munmap(mapping, mappedLength);
    close(fd);
}

std::vector<unsigned char> MemoryMapping::read(const void* p, unsigned long n) const {
    const uint64_t first = reinterpret_cast<uintptr_t>(address);
    const uint64_t end = first + length;
    const uint64_t at = p ? reinterpret_cast<uintptr_t>(p) : first;
    // An n of 0 takes the rest of the range, so a p at the very end yields an empty vector.
    if (n == 0) n = end - at;
    if (at < first || at > end || n > end - at)
        throw error::RuntimeError("MemoryMapping::read(%p, %zu): invalid address/length",
                                  reinterpret_cast<const void*>(at), static_cast<size_t>(n));
    // The view begins at mappedOffset, not at address, so the offset inside it is taken from the
    // page-aligned start.
    const auto* from = static_cast<const unsigned char*>(mapping) + (at - mappedOffset);
    return std::vector<unsigned char>(from, from + n);
}

}  // namespace vesm::smbios::memory
