// Views of single SMBIOS structures inside a table's copy, and the forward
// iterator over them. Neither copies table bytes; both must not outlive the
// table they point into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <string>
#include <vector>

namespace vesm::smbios {

class SmBiosTable;

class SmBiosTableEntry {
public:
    // The structure at `position` of the table's data, or the end entry when
    // `position` is the size of the data.
    SmBiosTableEntry(const SmBiosTable& table, unsigned long position);
    SmBiosTableEntry(const SmBiosTableEntry&) = default;
    SmBiosTableEntry& operator=(const SmBiosTableEntry&) = default;
    virtual ~SmBiosTableEntry() = default;

    unsigned char getType() const;
    unsigned char getFixedLength() const;
    unsigned short getHandle() const;

    template <typename T>
    T getField(unsigned long index) const;
    std::vector<unsigned char> getField(unsigned long offset, unsigned long length) const;

    // Strings are counted from 0 here.
    std::string getString(unsigned long index) const;
    unsigned long getStringsCount() const;
    std::vector<std::string> getAllStrings() const;

    unsigned long getTotalLength() const;

private:
    friend std::ostream& operator<<(std::ostream& os, const SmBiosTableEntry& entry);

    const std::vector<unsigned char>& bytes() const;
    bool isEnd() const;
    // Every string of the set, as [begin, end) positions in the data.
    std::vector<std::pair<uint64_t, uint64_t>> stringRanges() const;

    uint64_t offset;
    uint64_t stringsEnd;
    const SmBiosTable* table;
};

template <>
unsigned char SmBiosTableEntry::getField<unsigned char>(unsigned long index) const;

std::ostream& operator<<(std::ostream& os, const SmBiosTableEntry& entry);

template <bool IsConst>
class SmBiosTableIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = SmBiosTableEntry;
    using difference_type = long;
    using pointer = SmBiosTableEntry*;
    using reference = SmBiosTableEntry&;

    SmBiosTableIterator(const SmBiosTable& table, unsigned long position);
    template <bool C = IsConst, typename = std::enable_if_t<C>>
    SmBiosTableIterator(const SmBiosTableIterator<false>& other)
        : table(other.table), pos(other.pos), entry(other.entry) {}
    SmBiosTableIterator(const SmBiosTableIterator& other) = default;
    SmBiosTableIterator& operator=(const SmBiosTableIterator& other) = default;
    virtual ~SmBiosTableIterator() = default;

    SmBiosTableEntry& operator*();
    SmBiosTableEntry* operator->();
    SmBiosTableIterator& operator++();
    SmBiosTableIterator operator++(int);

    bool operator==(const SmBiosTableIterator& other) const;
    bool operator!=(const SmBiosTableIterator& other) const;

private:
    friend class SmBiosTableIterator<true>;

    const SmBiosTable* table;
    uint64_t pos;
    SmBiosTableEntry entry;
};

extern template class SmBiosTableIterator<false>;
extern template class SmBiosTableIterator<true>;

}  // namespace vesm::smbios
