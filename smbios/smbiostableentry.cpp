/*
 * Interprets one structure of a table's data copy by its byte offset: the constructor checks the
 * header and finds where the string set ends, and the accessors read fields, strings and lengths
 * from those two positions. The iterator holds the current entry and moves by the entry's total
 * length plus the two terminating zero bytes, reaching an entry whose offset equals the data size,
 * which is what end() builds.
 */
#include "smbiostableentry.h"

#include <algorithm>
#include <ostream>

#include "smbioserror.h"
#include "smbiosmemory.h"
#include "smbiostable.h"

namespace vesm::smbios {

using error::RuntimeError;

SmBiosTableEntry::SmBiosTableEntry(const SmBiosTable& table_, unsigned long position)
    : offset(position), stringsEnd(position), table(&table_) {
    const auto& data = table->data;
    const uint64_t n = data.size();
    // The end entry: offset and stringsEnd both equal the size, so its total length is 0 and it
    // has no strings.
    if (position == n) return;
    // Four bytes are the smallest header: type, formatted length and a two-byte handle.
    if (position > n || n - position < 4)
        throw RuntimeError("SmBiosTableEntry::SmBiosTableEntry(): invalid table entry at: %zu",
                           static_cast<size_t>(position));
    const uint64_t fixed = data[position + 1];
    if (fixed > n - position)
        throw RuntimeError("SmBiosTableEntry::SmBiosTableEntry(): incomplete table entry at: %zu",
                           static_cast<size_t>(position));
    static const unsigned char stringSetTerminator[] = {0, 0};
    // The string set starts right after the formatted area; stringsEnd becomes the index of the
    // first of its two terminating zeros, so it excludes them.
    const auto from = data.begin() + static_cast<std::ptrdiff_t>(position + fixed);
    const auto found = std::search(from, data.end(), std::begin(stringSetTerminator),
                                   std::end(stringSetTerminator));
    if (found == data.end())
        throw RuntimeError("SmBiosTableEntry::SmBiosTableEntry(): unterminated table after pos: %zu",
                           static_cast<size_t>(position));
    stringsEnd = static_cast<uint64_t>(found - data.begin());
}

const std::vector<unsigned char>& SmBiosTableEntry::bytes() const { return table->data; }

bool SmBiosTableEntry::isEnd() const { return offset == bytes().size(); }

// The end entry has no bytes at all: it behaves as a structure of length 0.
unsigned char SmBiosTableEntry::getType() const {
    if (isEnd()) throw RuntimeError("SmBiosTableEntry::getByte(%zu): out of upper bound %zu", size_t{0}, size_t{0});
    return bytes()[offset];
}

unsigned char SmBiosTableEntry::getFixedLength() const {
    if (isEnd()) throw RuntimeError("SmBiosTableEntry::getByte(%zu): out of upper bound %zu", size_t{1}, size_t{0});
    return bytes()[offset + 1];
}

unsigned short SmBiosTableEntry::getHandle() const {
    // On the end entry offset + 2 lies past the data size, so the bounds check throws.
    return memory::MemoryDevice::readLittleEndian<unsigned short>(bytes(), offset + 2);
}

template <>
unsigned char SmBiosTableEntry::getField<unsigned char>(unsigned long index) const {
    // index counts from the structure's start, with 0 the type byte, and must stay inside the
    // formatted area.
    const unsigned long fixed = isEnd() ? 0 : getFixedLength();
    if (index >= fixed)
        throw RuntimeError("SmBiosTableEntry::getByte(%zu): out of upper bound %zu", static_cast<size_t>(index),
                           static_cast<size_t>(fixed));
    return bytes()[offset + index];
}

std::vector<unsigned char> SmBiosTableEntry::getField(unsigned long from, unsigned long length) const {
    const unsigned long fixed = isEnd() ? 0 : getFixedLength();
    // A range ending exactly at the formatted length is allowed, so length 0 with from equal to
    // the fixed length yields an empty vector.
    if (from > fixed || length > fixed - from)
        throw RuntimeError("SmBiosTableEntry::getField(%zu, %zu): out of upper bound %zu", static_cast<size_t>(from),
                           static_cast<size_t>(length), static_cast<size_t>(fixed));
    const auto first = bytes().begin() + static_cast<std::ptrdiff_t>(offset + from);
    return std::vector<unsigned char>(first, first + static_cast<std::ptrdiff_t>(length));
}

std::vector<std::pair<uint64_t, uint64_t>> SmBiosTableEntry::stringRanges() const {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    if (isEnd()) return ranges;
    const auto& data = bytes();
    // Example: formatted length 0x18 at offset 0 with strings "A\0B\0\0" gives stringsEnd 0x1B and
    // ranges (0x18,0x19) and (0x1A,0x1B). With no strings the terminator starts at 0x18, so begin
    // equals stringsEnd and the list is empty.
    uint64_t begin = offset + getFixedLength();
    if (begin >= stringsEnd) return ranges;
    for (uint64_t i = begin; i < stringsEnd; ++i) {
        if (data[i] == 0) {
            ranges.emplace_back(begin, i);
            begin = i + 1;
        }
    }
    // The last string has no zero of its own inside the range; stringsEnd closes it.
    ranges.emplace_back(begin, stringsEnd);
    return ranges;
}

std::string SmBiosTableEntry::getString(unsigned long index) const {
    const auto ranges = stringRanges();
    if (index >= ranges.size())
        throw RuntimeError("SmBiosTableEntry::getString(%zu): index out of bounds", static_cast<size_t>(index));
    const auto& data = bytes();
    return std::string(data.begin() + static_cast<std::ptrdiff_t>(ranges[index].first),
                       data.begin() + static_cast<std::ptrdiff_t>(ranges[index].second));
}

unsigned long SmBiosTableEntry::getStringsCount() const { return stringRanges().size(); }

std::vector<std::string> SmBiosTableEntry::getAllStrings() const {
    std::vector<std::string> strings;
    const auto& data = bytes();
    for (const auto& [first, last] : stringRanges())
        strings.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(first),
                             data.begin() + static_cast<std::ptrdiff_t>(last));
    return strings;
}

// Excludes the two terminating zero bytes, which is why operator++ adds 2.
unsigned long SmBiosTableEntry::getTotalLength() const { return stringsEnd - offset; }

std::ostream& operator<<(std::ostream& os, const SmBiosTableEntry& entry) {
    os << std::hex << std::showbase << "smbios table entry has type: " << static_cast<unsigned>(entry.getType())
       << "; handle: " << static_cast<unsigned>(entry.getHandle());
    os << std::dec << std::noshowbase << "; fixed length: " << static_cast<unsigned>(entry.getFixedLength())
       << "; total length: " << entry.getTotalLength() << "; number of strings:  " << entry.getStringsCount()
       << std::endl;
    os << std::hex;
    const auto& data = entry.bytes();
    // Dumps the formatted area and the strings but not the double-zero terminator; the stream is
    // left in hexadecimal.
    for (uint64_t i = entry.offset; i < entry.stringsEnd; ++i) os << static_cast<unsigned>(data[i]) << "|";
    os << std::endl;
    return os;
}

template <bool IsConst>
SmBiosTableIterator<IsConst>::SmBiosTableIterator(const SmBiosTable& table_, unsigned long position)
    : table(&table_), pos(position), entry(table_, position) {}

template <bool IsConst>
SmBiosTableEntry& SmBiosTableIterator<IsConst>::operator*() {
    return entry;
}

template <bool IsConst>
SmBiosTableEntry* SmBiosTableIterator<IsConst>::operator->() {
    return &entry;
}

template <bool IsConst>
SmBiosTableIterator<IsConst>& SmBiosTableIterator<IsConst>::operator++() {
    // Example: an entry at 0 with total length 0x1B moves pos to 0x1D. Incrementing the end
    // iterator moves pos past the data size, and the new entry's constructor throws.
    pos = pos + entry.getTotalLength() + 2;
    entry = SmBiosTableEntry(*table, pos);
    return *this;
}

template <bool IsConst>
SmBiosTableIterator<IsConst> SmBiosTableIterator<IsConst>::operator++(int) {
    SmBiosTableIterator old(*this);
    ++*this;
    return old;
}

template <bool IsConst>
bool SmBiosTableIterator<IsConst>::operator==(const SmBiosTableIterator& other) const {
    // Only the table and the position are compared; the held entry is not.
    return table == other.table && pos == other.pos;
}

template <bool IsConst>
bool SmBiosTableIterator<IsConst>::operator!=(const SmBiosTableIterator& other) const {
    return !(*this == other);
}

// The member definitions live in this file, so both variants are instantiated here to match the
// extern declarations in the header.
template class SmBiosTableIterator<false>;
template class SmBiosTableIterator<true>;

}  // namespace vesm::smbios
