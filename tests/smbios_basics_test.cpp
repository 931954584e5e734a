// Exceptions, trimming, physical-memory access and the UUID of the SMBIOS reader.
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "physmem.h"
#include "seam.h"
#include "smbioserror.h"
#include "smbiosmemory.h"
#include "smbiosutils.h"
#include "smbiosuuid.h"
#include "testsupport.h"

using namespace vesm::smbios;
using memory::MemoryDevice;
using memory::MemoryMapping;
using testsupport::Bytes;
using testing::EndsWith;
using testing::MatchesRegex;

namespace {

using testsupport::messageOf;

// Turns a physical address into the pointer type the memory readers take; the pointer is only
// passed on and never dereferenced here.
const void* at(uint64_t address) { return reinterpret_cast<const void*>(address); }

}  // namespace

// Every constructor form keeps at most 1022 characters: a formatted 1500-character text, or a
// 1023- or 1024-character string or exception text, is cut to exactly 1022, while a 1022-character
// text comes back whole.
TEST(SmBiosError, MessagesAreCutAt1022Characters) {
    const std::string x1022(1022, 'x');
    EXPECT_EQ(error::RuntimeError("%s", std::string(1500, 'x').c_str()).what(), x1022);
    EXPECT_EQ(error::LogicError(x1022).what(), x1022);
    EXPECT_EQ(error::RuntimeError(x1022 + "y").what(), x1022);
    EXPECT_EQ(error::LogicError(std::runtime_error(x1022 + "yz")).what(), x1022);
}

TEST(SmBiosError, TextsAndFormats) {
    EXPECT_STREQ(error::RuntimeError(std::string()).what(), "");
    // what() is compared as a C string, so only the part before the embedded NUL, "ab", is
    // checked.
    EXPECT_STREQ(error::LogicError(std::string("ab\0cd", 5)).what(), "ab");
    // Building from another standard exception takes over that exception's what() text.
    EXPECT_STREQ(error::RuntimeError(std::logic_error("other")).what(), "other");
    EXPECT_STREQ(error::LogicError("SmBiosDecoder::decode(%d): unknown decode target", 42).what(),
                 "SmBiosDecoder::decode(42): unknown decode target");
    // Handlers take std::exception; a copy keeps its own text.
    error::RuntimeError original("pos %zu size %zu", size_t{3}, size_t{4});
    // The copy is read through std::exception, the type handlers catch. The pointer comparison
    // below shows its text lives in its own buffer rather than in the original's.
    error::RuntimeError copy = original;
    const std::exception& base = copy;
    EXPECT_STREQ(base.what(), "pos 3 size 4");
    EXPECT_NE(base.what(), original.what());
}

// The trimmed set is the six C whitespace characters. Bytes above 0x7F, such as 0xA0 and 0xFF, are
// kept on both sides, and an all-blank or empty input becomes empty.
TEST(SmBiosUtils, Trimming) {
    struct Case {
        std::string in, left, right, both;
    };
    const std::vector<Case> cases = {
        {" \tSMBIOS\r\n", "SMBIOS\r\n", " \tSMBIOS", "SMBIOS"},
        {"a b", "a b", "a b", "a b"},
        {"  a  ", "a  ", "  a", "a"},
        {" \t\n\v\f\r", "", "", ""},
        {"", "", "", ""},
        {"\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0"},
        {"\xff ", "\xff ", "\xff", "\xff"},
    };
    for (const auto& c : cases) {
        std::string l = c.in, r = c.in, b = c.in;
        // strltrim returns a reference to the string it changed; the other two are checked only by
        // their effect.
        EXPECT_EQ(&utils::strltrim(l), &l);
        utils::strrtrim(r);
        utils::strtrim(b);
        EXPECT_EQ(l, c.left) << c.in;
        EXPECT_EQ(r, c.right) << c.in;
        EXPECT_EQ(b, c.both) << c.in;
    }
}

// The call chooses the byte order, not the host: 0x34 0x12 reads as 0x1234 little-endian and
// 0x3412 big-endian. The 8-byte case needs a 64-bit unsigned long, and its top byte 0x88 shows
// there is no sign extension. In the last case below, 18446744073709551615 + 2 wraps to 1, which a
// plain sum check against size 2 would pass.
TEST(SmBiosMemory, ByteOrderReadsAndBounds) {
    const Bytes two = {0x34, 0x12};
    EXPECT_EQ(MemoryDevice::readLittleEndian<unsigned short>(two, 0), 0x1234);
    EXPECT_EQ(MemoryDevice::readBigEndian<unsigned short>(two, 0), 0x3412);
    Bytes buf(28, 0);
    buf[24] = 0x78, buf[25] = 0x56, buf[26] = 0x34, buf[27] = 0x12;
    EXPECT_EQ(MemoryDevice::readLittleEndian<unsigned int>(buf, 24), 0x12345678u);
    EXPECT_EQ(MemoryDevice::readBigEndian<unsigned int>(buf, 24), 0x78563412u);
    const Bytes eight = {1, 2, 3, 4, 5, 6, 7, 0x88};
    EXPECT_EQ(MemoryDevice::readLittleEndian<unsigned long>(eight, 0), 0x8807060504030201ul);

    // The buffer is now 27 bytes long, so a 4-byte read at 24 needs index 27, one past the end.
    buf.pop_back();
    EXPECT_EQ(messageOf([&] { MemoryDevice::readLittleEndian<unsigned int>(buf, 24); }),
              "MemoryDevice::readLittleEndian() out of bounds at pos 24 size 4 buffer size 27");
    EXPECT_EQ(messageOf([&] { MemoryDevice::readBigEndian<unsigned short>(two, 1); }),
              "MemoryDevice::readBigEndian() out of bounds at pos 1 size 2 buffer size 2");
    // A position near the top of the range must not wrap around the check.
    EXPECT_EQ(messageOf([&] { MemoryDevice::readLittleEndian<unsigned short>(two, ~0ul); }),
              "MemoryDevice::readLittleEndian() out of bounds at pos 18446744073709551615 size 2 buffer size 2");
}

// Each test gets a 1 MiB image whose bytes at 0xF0000 count from 0 to 255. It is written as
// dev/mem under a fresh temporary root passed to seam::setRoot, the root under which the reader
// opens /dev/mem.
class SmBiosMemoryImage : public ::testing::Test {
protected:
    void SetUp() override {
        vesm::seam::setRoot(root.path());
        testsupport::PhysMemImage image(0x100000);
        Bytes pattern(0x100);
        for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<unsigned char>(i);
        image.put(0xF0000, pattern);
        image.write(root.path() + "/dev/mem");
    }
    testsupport::TempDir root;
};

TEST_F(SmBiosMemoryImage, CopiesRangesAtAnyAlignment) {
    EXPECT_EQ(MemoryDevice::getPageSize(), MemoryDevice::getPageSize());
    // The pattern byte at 0xF0000 + i is i, so 31 bytes read from the unaligned 0xF0010 must be 16
    // through 46.
    EXPECT_EQ(MemoryDevice::readPhysicalAddress(at(0xF0010), 31), Bytes({16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                                                                          27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37,
                                                                          38, 39, 40, 41, 42, 43, 44, 45, 46}));
    // 0xF0000 + 65535 ends at 0xFFFFF, the file's last byte, so this read spans many pages without
    // leaving the file.
    EXPECT_EQ(MemoryDevice::readPhysicalAddress(at(0xF0000), 65535).size(), 65535u);
    // The last byte of the file is readable, so the size check is not off by one.
    EXPECT_EQ(MemoryDevice::readPhysicalAddress(at(0xFFFFF), 1), Bytes{0});
    // At an unaligned address a zero-length read returns nothing. The page-aligned case in the
    // next test fails instead.
    EXPECT_TRUE(MemoryDevice::readPhysicalAddress(at(0xF0011), 0).empty());
}

// The mapping covers 0xF0010 through 0xF002F. A read must start inside and end at or before
// 0xF002F, so a 0-byte read at the end passes, while 0xF000F (one byte before) and 0xF0020 + 16 =
// 0xF0030 (one byte past) are refused.
TEST_F(SmBiosMemoryImage, MappingReadsOnlyInsideItsRange) {
    MemoryMapping mapping(at(0xF0010), 31);
    EXPECT_EQ(mapping.read(at(0xF0010 + 31), 0), Bytes{});
    EXPECT_EQ(mapping.read(at(0xF0020), 2), Bytes({32, 33}));
    EXPECT_EQ(messageOf([&] { mapping.read(at(0xF000F), 1); }), "MemoryMapping::read(0xf000f, 1): invalid address/length");
    EXPECT_EQ(messageOf([&] { mapping.read(at(0xF0020), 16); }),
              "MemoryMapping::read(0xf0020, 16): invalid address/length");
}

TEST_F(SmBiosMemoryImage, RefusesWhatCannotBeMapped) {
    // Page-aligned empty range: the platform refuses a mapping of length 0.
    const std::string empty = messageOf([] { MemoryDevice::readPhysicalAddress(at(0xF0000), 0); });
    // 983040 is 0xF0000; the address sits at the start of its page, so the mapping length is 0 + 0
    // = 0.
    EXPECT_THAT(empty, MatchesRegex("mmap\\(NULL, 0, PROT_READ, MAP_PRIVATE, [0-9]+, 983040\\) = MAP_FAILED"));
    // Past the end of the image file: refused instead of dying of SIGBUS.
    const std::string beyond = messageOf([] { MemoryDevice::readPhysicalAddress(at(0xFFFF0), 17); });
    // 0xFFFF0 lies 4080 bytes into the page at 0xFF000 (1044480), so the mapping asks for 4080 +
    // 17 = 4097 bytes, past the end of the 1 MiB file.
    EXPECT_THAT(beyond, MatchesRegex("mmap\\(NULL, 4097, PROT_READ, MAP_PRIVATE, [0-9]+, 1044480\\) = MAP_FAILED"));
    // A range that wraps around the address space.
    EXPECT_THAT(messageOf([] { MemoryDevice::readPhysicalAddress(at(~0ull - 3), 8); }), EndsWith("= MAP_FAILED"));
    // Every failed mapping closed its descriptor.
    const int probe = open("/dev/null", O_RDONLY);
    // POSIX open returns the lowest free descriptor, so if the 64 failed reads left none open, the
    // second /dev/null open gets probe + 1.
    for (int i = 0; i < 64; ++i) messageOf([] { MemoryDevice::readPhysicalAddress(at(0xFFFF0), 17); });
    const int again = open("/dev/null", O_RDONLY);
    EXPECT_EQ(again, probe + 1);
    close(probe);
    close(again);
}

// With no dev/mem under the root, the failure is the open call itself.
TEST(SmBiosMemory, MissingDeviceGivesTheOpenMessage) {
    testsupport::TempDir root;
    vesm::seam::setRoot(root.path());
    EXPECT_EQ(messageOf([] { MemoryDevice::readPhysicalAddress(at(0xF0000), 16); }),
              "open(/dev/mem, O_RDONLY) = -1");
}

TEST(SmBiosUuid, TextForm) {
    Bytes bytes;
    for (int i = 0; i < 16; ++i) bytes.push_back(static_cast<unsigned char>(i * 0x11));
    SmBiosUuid uuid(bytes);
    // The bytes print in stored order as uppercase hex in 4-2-2-2-6 groups, with no reordering of
    // the first groups.
    EXPECT_EQ(uuid.str(), "00112233-4455-6677-8899-AABBCCDDEEFF");
    EXPECT_EQ(uuid.node.size(), 6u);
    EXPECT_EQ(SmBiosUuid(Bytes(16, 0)).str(), "00000000-0000-0000-0000-000000000000");
    // With 10 bytes, node is empty and the text ends in a bare dash.
    EXPECT_EQ(SmBiosUuid(Bytes(10, 0xab)).str(), "ABABABAB-ABAB-ABAB-ABAB-");
    bytes.push_back(0x01);
    // A seventeenth byte goes into node, which takes every byte after the tenth.
    EXPECT_EQ(SmBiosUuid(bytes).str(), "00112233-4455-6677-8899-AABBCCDDEEFF01");

    std::ostringstream os;
    // Integers printed after the UUID come out in decimal again (255, not FF), while the fill
    // character stays '0', as the next check records.
    os << 7 << " " << uuid << " " << 255 << " " << 5;
    EXPECT_EQ(os.str(), "7 00112233-4455-6677-8899-AABBCCDDEEFF 255 5");
    EXPECT_EQ(os.fill(), '0');
}

TEST(SmBiosUuid, ShortInputsAreRefused) {
    // The constructor reads 4 bytes at 0, then 2 at 4, 2 at 6 and 2 at 8. Each size fails at the
    // first read that does not fit, and 10 bytes, as in TextForm, is the least accepted.
    const std::vector<std::pair<size_t, std::string>> cases = {
        {0, "MemoryDevice::readBigEndian() out of bounds at pos 0 size 4 buffer size 0"},
        {3, "MemoryDevice::readBigEndian() out of bounds at pos 0 size 4 buffer size 3"},
        {5, "MemoryDevice::readBigEndian() out of bounds at pos 4 size 2 buffer size 5"},
        {7, "MemoryDevice::readBigEndian() out of bounds at pos 6 size 2 buffer size 7"},
        {8, "SmBiosUuid::SmBiosUuid(): out of bounds at pos 8 size 2 buffer size 8"},
        {9, "SmBiosUuid::SmBiosUuid(): out of bounds at pos 8 size 2 buffer size 9"},
    };
    // size is captured through a named copy, because structured bindings cannot be captured by a
    // lambda before C++20.
    for (const auto& [size, message] : cases)
        EXPECT_EQ(messageOf([size = size] { SmBiosUuid uuid(Bytes(size, 1)); }), message) << size;
}
