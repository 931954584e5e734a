// Finding and checking SMBIOS entry points, the 3.0 walk, and the structures
// and iteration of a table, on image files laid out like physical memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "physmem.h"
#include "seam.h"
#include "smbioserror.h"
#include "smbiostable.h"
#include "testsupport.h"

using namespace vesm::smbios;
using testsupport::Bytes;
using testsupport::concat;
using testsupport::entryPoint21;
using testsupport::entryPoint30;
using testsupport::smbiosEndOfTable;
using testsupport::smbiosStructure;

namespace {

using testsupport::messageOf;

// Turns a physical address into the pointer type the table code takes; the pointer is only
// compared or passed on here.
const void* at(uint64_t address) { return reinterpret_cast<const void*>(address); }

// Three structures and the end-of-table one: type 0 with fixed length 10 and three strings, type 1
// with fixed length 8 and two strings, and type 32 with fixed length 11 and none.
const Bytes kTable = concat({
    smbiosStructure(0, 0x0000, {1, 2, 0x00, 0xf0, 3, 0x7f}, {"Vendor", "1.0", "01/02/2003"}),
    smbiosStructure(1, 0x0100, {1, 2, 0, 0}, {"Maker", "Box"}),
    smbiosStructure(32, 0x2000, {0, 0, 0, 0, 0, 0, 0}),
    smbiosEndOfTable(),
});

// Entry points and tables are written at fixed addresses into an image that becomes dev/mem under
// a temporary root.
class SmBiosImage : public ::testing::Test {
protected:
    void SetUp() override { vesm::seam::setRoot(root.path()); }
    void write() { image.write(root.path() + "/dev/mem"); }
    // A 2.1 entry point at 0xF0100 whose table holds exactly `table`.
    void put21(const Bytes& table, uint64_t tableAddress = 0x80000) {
        // This entry point always claims 4 structures, whatever the table holds.
        image.put(0xF0100, entryPoint21(static_cast<uint32_t>(tableAddress), static_cast<uint16_t>(table.size()), 4));
        image.put(tableAddress, table);
    }
    void put30(const Bytes& area, uint32_t maximumSize, uint64_t entryPoint = 0xF0200) {
        // The 3.0 table address is always 0x90000; only the entry point moves.
        image.put(entryPoint, entryPoint30(0x90000, maximumSize));
        image.put(0x90000, area);
    }

    testsupport::TempDir root;
    testsupport::PhysMemImage image;
};

}  // namespace

TEST_F(SmBiosImage, Version21FromTheAnchorScan) {
    put21(kTable);
    // The bytes right after the table lie outside the length the entry point gives, so data must
    // equal kTable exactly.
    image.put(0x80000 + kTable.size(), std::string("trailing bytes"));
    write();
    const SmBiosTable table(SmBiosTable::Auto);
    EXPECT_EQ(table.version, SmBiosTable::Version21);
    EXPECT_EQ(table.properties.entryPointAddress, at(0xF0100));
    EXPECT_EQ(table.properties.tableAddress, at(0x80000));
    EXPECT_EQ(table.properties.tableLength, kTable.size());
    // This count comes from the entry point.
    EXPECT_EQ(table.properties.numberOfEntries, 4u);
    EXPECT_EQ(table.data, kTable);
}

TEST_F(SmBiosImage, Version30WalksToTheEndOfTable) {
    // The area past the end-of-table structure is not part of the table.
    put30(concat({kTable, Bytes{1, 2, 3, 4, 5}}), static_cast<uint32_t>(kTable.size() + 5));
    write();
    // entryPoint30 takes no structure count, so the 4 below comes from the walk. The walk ends at
    // the end-of-table structure and leaves the 5 extra bytes out of tableLength.
    const SmBiosTable table(SmBiosTable::Auto);
    EXPECT_EQ(table.version, SmBiosTable::Version30);
    EXPECT_EQ(table.properties.entryPointAddress, at(0xF0200));
    EXPECT_EQ(table.properties.tableAddress, at(0x90000));
    EXPECT_EQ(table.properties.tableLength, kTable.size());
    EXPECT_EQ(table.properties.numberOfEntries, 4u);
    EXPECT_EQ(table.data, kTable);
}

TEST_F(SmBiosImage, AutoPrefersVersion21) {
    // The 3.0 entry point at 0xF0000 comes first in the area, yet Auto still returns 2.1; asking
    // for 3.0 finds it.
    put30(kTable, static_cast<uint32_t>(kTable.size()), 0xF0000);
    put21(kTable);
    write();
    EXPECT_EQ(SmBiosTable(SmBiosTable::Auto).version, SmBiosTable::Version21);
    EXPECT_EQ(SmBiosTable(SmBiosTable::Version30).properties.entryPointAddress, at(0xF0000));
}

TEST_F(SmBiosImage, FirstAnchorAnywhereInTheAreaIsTaken) {
    put21(kTable);
    // A false "_SM_" at the unaligned 0xF0003, claiming length 16, comes before the real one at
    // 0xF0100.
    image.put(0xF0003, Bytes{'_', 'S', 'M', '_', 0, 16});
    write();
    // The scan stops at that first anchor and never reaches 0xF0100, so both calls fail; Auto
    // reduces the reason to "table not found".
    EXPECT_EQ(messageOf([] { SmBiosTable table(SmBiosTable::Auto); }), "SmBiosTable: table not found");
    EXPECT_EQ(messageOf([] { SmBiosTable table(SmBiosTable::Version21); }),
              "SmBiosTable: incomplete entry point structure with size 16 detected at adress 0xf0003");
}

TEST_F(SmBiosImage, ScanEndsBeforeTheLastByteOfTheArea) {
    put21(kTable);
    write();
    // The table object is only used to call the probe. Each probe reads the file again, so the
    // anchor written afterwards is seen.
    SmBiosTable table(SmBiosTable::Auto);
    const auto* first = static_cast<const unsigned char*>(at(0xF0000));
    const auto* last = static_cast<const unsigned char*>(at(0xFFFFF));
    image.put(0xFFFFA, std::string("_SM3_"));
    write();
    // "_SM3_" at 0xFFFFA fills 0xFFFFA to 0xFFFFE and ends before last. Moved one byte on, it
    // would need 0xFFFFF itself, and it is not found.
    EXPECT_EQ(table.probeEntryPointViaAnchorScan(first, last, {'_', 'S', 'M', '3', '_'}), at(0xFFFFA));
    image.put(0xFFFFA, std::string("x_SM3_"));
    write();
    EXPECT_EQ(table.probeEntryPointViaAnchorScan(first, last, {'_', 'S', 'M', '3', '_'}), nullptr);
    // The only 3.0 anchor touches the last byte, so the 3.0 search finds nothing.
    EXPECT_EQ(messageOf([] { SmBiosTable t(SmBiosTable::Version30); }), "SmBiosTable: cannot locate entry point structure");
}

TEST_F(SmBiosImage, Version21EntryPointChecks) {
    struct Case {
        const char* what;
        void (*change)(Bytes&);
        const char* message;  // nullptr: accepted
    };
    // Offset 4 holds the checksum, 5 the length and 16 the intermediate "_DMI_" anchor. A length
    // of 30 passes and 29 fails. Flipping bit 0 of byte 30 leaves the sum at 1, so with the
    // default length byte 30 is inside the summed range.
    const std::vector<Case> cases = {
        {"length 30", [](Bytes& ep) { ep[5] = 30; }, nullptr},
        {"length 29", [](Bytes& ep) { ep[5] = 29; },
         "SmBiosTable: incomplete entry point structure with size 29 detected at adress 0xf0100"},
        {"bad sum", [](Bytes& ep) { ep[30] ^= 1; },
         "SmBiosTable: invalid checksum 1 for entry point structure at address 0xf0100"},
        {"no _DMI_", [](Bytes& ep) { ep[16] = 'X'; },
         "SmBiosTable: missing intermediate anchor for entry point structure at address 0xf0100"},
        {"_DMI_ at 17", [](Bytes& ep) { ep.insert(ep.begin() + 16, ' '); ep.pop_back(); },
         "SmBiosTable: wrong intermediate anchor offset 17 for entry point structure at address 0xf0100"},
    };
    for (const auto& c : cases) {
        Bytes ep = entryPoint21(0x80000, static_cast<uint16_t>(kTable.size()), 4);
        c.change(ep);
        // Outside the bad-sum case the checksum is made valid again over ep[5] bytes: with ep[4]
        // at 0 and the rest summing to s, ep[4] = -s mod 256 brings the total to 0.
        if (std::string(c.what) != "bad sum") {
            ep[4] = 0;
            unsigned char sum = 0;
            for (size_t i = 0; i < ep[5]; ++i) sum = static_cast<unsigned char>(sum + ep[i]);
            ep[4] = static_cast<unsigned char>(-sum);
        }
        image.put(0xF0100, ep);
        image.put(0x80000, kTable);
        write();
        if (c.message) {
            EXPECT_EQ(messageOf([] { SmBiosTable t(SmBiosTable::Version21); }), c.message) << c.what;
            // Auto hides each of these reasons behind one message.
            EXPECT_EQ(messageOf([] { SmBiosTable t(SmBiosTable::Auto); }), "SmBiosTable: table not found") << c.what;
        } else {
            EXPECT_EQ(SmBiosTable(SmBiosTable::Auto).data, kTable) << c.what;
        }
    }
}

TEST_F(SmBiosImage, Version30EntryPointAndWalkChecks) {
    struct Case {
        const char* what;
        Bytes area;
        uint32_t maximumSize;
        uint8_t entryPointLength;
        const char* message;
    };
    const Bytes noStrings = smbiosStructure(4, 1, {0, 0});
    // ep[6] is the 3.0 entry point length, and 23 is refused. A record that cannot hold its 4-byte
    // header is reported at its start, 0 or 8. The other failures give the offset of the record's
    // length byte, one past its start: noStrings takes 8 bytes, so the record after it reports 9.
    const std::vector<Case> cases = {
        {"length 23", kTable, 200, 23,
         "SmBiosTable: invalid entry point structure size 23 detected at adress 0xf0200"},
        {"area of 3 bytes", kTable, 3, 24, "SmBiosTable: address 0x90000 offset 0: incomplete record"},
        {"record size 3", Bytes{1, 3, 0, 0, 0, 0, 0, 0}, 8, 24,
         "SmBiosTable: address 0x90000 offset 1: invalid record size 3"},
        {"no end of table", concat({noStrings, Bytes{0, 0, 0}}), 11, 24,
         "SmBiosTable: address 0x90000 offset 8: incomplete record"},
        {"formatted area to the end", concat({noStrings, Bytes{5, 9, 0, 0, 0, 0, 0, 0}}), 16, 24,
         "SmBiosTable: address 0x90000 offset 9: unterminated record"},
        {"no double NUL", concat({noStrings, Bytes{5, 4, 0, 1, 'a', 0, 'b', 0}}), 16, 24,
         "SmBiosTable: address 0x90000 offset 9: unterminated record"},
    };
    for (const auto& c : cases) {
        Bytes ep = entryPoint30(0x90000, c.maximumSize);
        ep[6] = c.entryPointLength;
        testsupport::fixChecksums(ep);
        image.put(0xF0200, ep);
        image.put(0x90000, c.area);
        write();
        EXPECT_EQ(messageOf([] { SmBiosTable t(SmBiosTable::Version30); }), c.message) << c.what;
    }
    Bytes ep = entryPoint30(0x90000, 200);
    // No fixChecksums here, so flipping 0x10 in byte 9 leaves the sum at 16.
    ep[9] ^= 0x10;
    image.put(0xF0200, ep);
    write();
    EXPECT_EQ(messageOf([] { SmBiosTable t(SmBiosTable::Version30); }),
              "SmBiosTable: invalid checksum 16 for entry point structure at address 0xf0200");
}

TEST_F(SmBiosImage, UnsupportedVersionsAndMissingMemory) {
    // No dev/mem exists, yet the message names the version, so the version is checked before
    // /dev/mem is opened.
    EXPECT_EQ(messageOf([] { SmBiosTable t(static_cast<SmBiosTable::Version>(5)); }),
              "SmBiosTable: unsupported version 5");
    EXPECT_THROW(SmBiosTable(static_cast<SmBiosTable::Version>(5)), error::RuntimeError);
    // No memory device at all.
    EXPECT_EQ(messageOf([] { SmBiosTable t(SmBiosTable::Auto); }), "SmBiosTable: table not found");
    // Without dev/mem, Auto gives its general message, while an explicit version shows the failed
    // open.
    EXPECT_EQ(messageOf([] { SmBiosTable t(SmBiosTable::Version21); }), "open(/dev/mem, O_RDONLY) = -1");
}

TEST_F(SmBiosImage, EntryPointFromTheEfiSystemTable) {
    put21(kTable);
    write();
    SmBiosTable table(SmBiosTable::Auto);
    // Writes the systab text under the test root, where probeEntryPointViaUefi reads it.
    const auto systab = [&](const std::string& text) { root.write("sys/firmware/efi/systab", text); };
    struct Case {
        std::string text;
        uint64_t address;
    };
    // The first line whose key is exactly SMBIOS decides. Blanks, CR, a 0X prefix and decimal
    // (983296 is 0xF0100) are accepted. Zero, a bare 0x, a sign, trailing junk, a value over 64
    // bits, a different key case or suffix, a line without '=' and an empty file all give null.
    // 0xABCDEF comes back even though nothing lies there, so the probe does not check the address.
    const std::vector<Case> cases = {
        {"ACPI20=0x7fb7e014\nSMBIOS3=0x7f8e5000\nSMBIOS=0xf0100\nSMBIOS=0xf0200\n", 0xF0100},
        {"  SMBIOS = 0XABCDEF \r\n", 0xABCDEF},
        {"SMBIOS=983296\n", 0xF0100},
        {"SMBIOS=0\n", 0},
        {"SMBIOS=0x\n", 0},
        {"SMBIOS=-5\n", 0},
        {"SMBIOS=12ab\n", 0},
        {"SMBIOS=0x1ffffffffffffffff\n", 0},
        {"smbios=0xf0100\nSMBIOSX=0xf0100\nno equals sign\n", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        systab(c.text);
        EXPECT_EQ(table.probeEntryPointViaUefi(), at(c.address)) << c.text;
    }
}

TEST_F(SmBiosImage, EfiEntryPointServesBothFormats) {
    // The scan area holds a 2.1 entry point, but the EFI file names a 3.0
    // one: the 2.1 probe fails on that address and the 3.0 probe takes it.
    put21(kTable);
    put30(kTable, static_cast<uint32_t>(kTable.size()), 0xE0000);
    write();
    root.write("sys/firmware/efi/systab", "SMBIOS=0xe0000\n");
    // The address from the EFI file wins over the 2.1 entry point that the scan would find.
    const SmBiosTable table(SmBiosTable::Auto);
    EXPECT_EQ(table.version, SmBiosTable::Version30);
    EXPECT_EQ(table.properties.entryPointAddress, at(0xE0000));
}

TEST_F(SmBiosImage, EntriesAndTheirFields) {
    put21(kTable);
    write();
    const SmBiosTable table(SmBiosTable::Auto);
    auto it = table.begin();
    const SmBiosTableEntry bios = *it;
    EXPECT_EQ(bios.getType(), 0);
    // Fixed length 10 is the 4-byte header plus six field bytes.
    EXPECT_EQ(bios.getFixedLength(), 10);
    EXPECT_EQ(bios.getHandle(), 0x0000);
    EXPECT_EQ(bios.getStringsCount(), 3u);
    EXPECT_EQ(bios.getAllStrings(), std::vector<std::string>({"Vendor", "1.0", "01/02/2003"}));
    // getString is zero-based: index 2 is the third string and index 3 is out of range.
    EXPECT_EQ(bios.getString(2), "01/02/2003");
    // The total counts the fixed length plus string bytes up to the last string's final character,
    // leaving out the two closing NULs: 10 + 7 ("Vendor" and its NUL) + 4 + 10 = 31.
    EXPECT_EQ(bios.getTotalLength(), 10u + 7 + 4 + 10);
    EXPECT_EQ(messageOf([&] { bios.getString(3); }), "SmBiosTableEntry::getString(3): index out of bounds");
    // getField<T> reads inside the fixed length: 9 is the last byte, 0x7f, and 10 is out of
    // bounds.
    EXPECT_EQ(bios.getField<unsigned char>(9), 0x7f);
    EXPECT_EQ(messageOf([&] { bios.getField<unsigned char>(10); }),
              "SmBiosTableEntry::getByte(10): out of upper bound 10");
    // getField(offset, length) needs offset + length within 10: (0, 10) is the whole area, (10, 0)
    // is empty and (9, 2) ends at 11. ~0ul + 2 wraps to 1, yet it is still refused.
    EXPECT_EQ(bios.getField(0, 10), Bytes(kTable.begin(), kTable.begin() + 10));
    EXPECT_EQ(bios.getField(10, 0), Bytes{});
    EXPECT_EQ(messageOf([&] { bios.getField(9, 2); }), "SmBiosTableEntry::getField(9, 2): out of upper bound 10");
    EXPECT_EQ(messageOf([&] { bios.getField(~0ul, 2); }),
              "SmBiosTableEntry::getField(18446744073709551615, 2): out of upper bound 10");

    ++it;
    ++it;
    // Type 32 has fixed length 11 and no strings, so its total is just 11 and any string index
    // fails.
    const SmBiosTableEntry noStrings = *it;
    EXPECT_EQ(noStrings.getType(), 32);
    EXPECT_EQ(noStrings.getHandle(), 0x2000);
    EXPECT_EQ(noStrings.getStringsCount(), 0u);
    EXPECT_TRUE(noStrings.getAllStrings().empty());
    EXPECT_EQ(noStrings.getTotalLength(), 11u);
    EXPECT_EQ(messageOf([&] { noStrings.getString(0); }), "SmBiosTableEntry::getString(0): index out of bounds");
    // Post-increment hands back the old position, then moves on to the end-of-table structure,
    // type 127.
    auto atEnd = it++;
    EXPECT_EQ(atEnd->getType(), 32);
    EXPECT_EQ(it->getType(), 127);

    // An entry at the table's end holds nothing: lengths and counts are 0, and the handle read at
    // offset + 2 needs bytes beyond the buffer.
    const SmBiosTableEntry end(table, kTable.size());
    EXPECT_EQ(end.getTotalLength(), 0u);
    EXPECT_EQ(end.getStringsCount(), 0u);
    EXPECT_EQ(messageOf([&] { end.getHandle(); }),
              "MemoryDevice::readLittleEndian() out of bounds at pos " + std::to_string(kTable.size() + 2) +
                  " size 2 buffer size " + std::to_string(kTable.size()));
    EXPECT_THROW(end.getType(), error::RuntimeError);
    EXPECT_THROW(end.getField<unsigned char>(0), error::RuntimeError);
}

TEST_F(SmBiosImage, IterationVisitsEveryStructureUpToTheDataSize) {
    // Structures after the end-of-table one are walked; a length byte of 0
    // is accepted and its string set starts at the type byte.
    const Bytes table = concat({kTable, smbiosStructure(2, 7, {}, {"after"}), Bytes{9, 0, 'A', 'B', 0, 0}});
    // Appends a type 2 structure after end-of-table, then a type 9 of length 0 whose strings begin
    // at its type byte.
    put21(table);
    write();
    const SmBiosTable t(SmBiosTable::Auto);
    std::vector<int> types;
    std::vector<unsigned long> lengths;
    auto it = t.begin();
    for (; it != t.end(); ++it) {
        types.push_back(it->getType());
        lengths.push_back((*it).getTotalLength());
    }
    EXPECT_EQ(types, std::vector<int>({0, 1, 32, 127, 2, 9}));
    // Type 2 totals 4 + 5 ("after") = 9. Type 9 totals 4, because with length 0 its string bytes
    // 09 00 'A' 'B' count from its start.
    EXPECT_EQ(lengths, std::vector<unsigned long>({31, 17, 11, 4, 9, 4}));
    // Stepping past end throws, naming a position two past the data size.
    EXPECT_EQ(messageOf([&] { ++it; }), "SmBiosTableEntry::SmBiosTableEntry(): invalid table entry at: " +
                                            std::to_string(table.size() + 2));
}

TEST_F(SmBiosImage, IteratorCopiesKeepTheirOwnEntry) {
    put21(kTable);
    write();
    SmBiosTable table(SmBiosTable::Auto);
    // A copy keeps its own entry, so moving one iterator never changes what another points at; the
    // non-const iterator converts to the const one.
    SmBiosTableIterator<false> first = table.begin();
    SmBiosTableIterator<false> copy = first;
    SmBiosTableIterator<true> constCopy = first;
    ++first;
    EXPECT_EQ(first->getType(), 1);
    EXPECT_EQ(copy->getType(), 0);
    EXPECT_EQ(constCopy->getType(), 0);
    copy = first;
    ++first;
    EXPECT_EQ(copy->getType(), 1);
    EXPECT_EQ(first->getType(), 32);
    auto old = copy++;
    EXPECT_EQ(old->getType(), 1);
    EXPECT_TRUE(copy == first);
    // Equality compares positions: copy and first both stand at type 32.
    EXPECT_FALSE(old == copy);
    static_assert(std::is_same_v<std::iterator_traits<SmBiosTableIterator<true>>::iterator_category,
                                 std::forward_iterator_tag>);
}

TEST_F(SmBiosImage, MalformedStructuresAreRefused) {
    struct Case {
        Bytes table;
        const char* message;
    };
    // ok holds the header, two field bytes and two NULs, so each broken structure starts at 8.
    const Bytes ok = smbiosStructure(4, 1, {0, 0});  // 8 bytes
    // With 3 bytes left, no 4-byte header fits. A length of 9 runs past the 8 remaining bytes.
    // Strings without a closing double NUL, or a formatted area that fills the rest, leave no
    // terminator.
    const std::vector<Case> cases = {
        {concat({ok, Bytes{1, 4, 0}}), "SmBiosTableEntry::SmBiosTableEntry(): invalid table entry at: 8"},
        {concat({ok, Bytes{1, 9, 0, 0, 0, 0, 0, 0}}), "SmBiosTableEntry::SmBiosTableEntry(): incomplete table entry at: 8"},
        {concat({ok, Bytes{1, 4, 0, 0, 'a', 0, 'b', 0}}),
         "SmBiosTableEntry::SmBiosTableEntry(): unterminated table after pos: 8"},
        {concat({ok, Bytes{1, 6, 0, 0, 0, 0}}), "SmBiosTableEntry::SmBiosTableEntry(): unterminated table after pos: 8"},
    };
    for (const auto& c : cases) {
        // The table sits at the unaligned 0x80001. The error arises when ++ builds the second
        // entry, not at begin.
        put21(c.table, 0x80001);
        write();
        const SmBiosTable table(SmBiosTable::Auto);
        auto it = table.begin();
        EXPECT_EQ(messageOf([&] { ++it; }), c.message);
    }
    // An empty table: begin is end.
    put21({}, 0x80001);
    // With a zero-length table, begin already equals end.
    write();
    const SmBiosTable empty(SmBiosTable::Auto);
    EXPECT_TRUE(empty.begin() == empty.end());
}

TEST_F(SmBiosImage, Dumps) {
    // One type 0 structure with fixed length 4 and "ab" (8 bytes) plus end-of-table (6 bytes) make
    // the 14 bytes in the dump.
    const Bytes table = concat({smbiosStructure(0, 0, {}, {"ab"}), smbiosEndOfTable()});
    put21(table);
    write();
    const SmBiosTable t(SmBiosTable::Auto);
    std::ostringstream os;
    os << t;
    // The raw bytes print in hex without leading zeros, each followed by '|'.
    EXPECT_EQ(os.str(),
              "smbios table conforms to version: 0x15\n"
              "smbios table entry point is located at: 0xf0100\n"
              "smbios table is located at: 0x80000\n"
              "smbios table has 4 entries\n"
              "smbios table occupies 14 bytes\n"
              "0|4|0|0|61|62|0|0|7f|4|ff|fe|0|0|\n");
    std::ostringstream entries;
    for (auto it = t.begin(); it != t.end(); ++it) entries << *it;
    // Each entry dump shows only its total length in bytes, so the closing NULs are left out;
    // handle bytes ff fe read little-endian as 0xfeff.
    EXPECT_EQ(entries.str(),
              "smbios table entry has type: 0; handle: 0; fixed length: 4; total length: 6; number of strings:  1\n"
              "0|4|0|0|61|62|\n"
              "smbios table entry has type: 0x7f; handle: 0xfeff; fixed length: 4; total length: 4; number of "
              "strings:  0\n"
              "7f|4|ff|fe|\n");
}
