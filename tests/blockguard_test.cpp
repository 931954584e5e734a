// What a record at byte 512 would overwrite, on made-up first sectors.
#include "blockguard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "loopdevice.h"
#include "seam.h"
#include "testsupport.h"

namespace {

using testsupport::TempDir;

// The longest record: 180 bytes of text behind its length, so bytes 512 to
// 693 of the target.
constexpr std::size_t kLongestRecord = 182;

std::string withLe(std::string bytes, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
}

// Two sectors of filler with a boot sector's text and next-stage number.
std::string bootSector(std::size_t textAt, std::size_t numberAt, std::size_t width, std::uint64_t sector) {
    std::string bytes = withLe(std::string(2048, '\x33'), numberAt, sector, width);
    return bytes.replace(textAt, 5, "GRUB ");
}

class BlockGuard : public ::testing::Test {
protected:
    // The guard runs no outside command; should it ever, none answers.
    void SetUp() override {
        vesm::seam::setCommandHook([](const std::string&) { return std::string("false"); });
    }
    void TearDown() override {
        vesm::seam::setCommandHook(nullptr);
        vesm::seam::setRoot("");
    }

    dravik::BlockRefusal guard(const std::string& path) {
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd, 0) << path;
        dravik::BlockRefusal refusal = dravik::blockInTheWay(fd, path, kLongestRecord);
        close(fd);
        return refusal;
    }

    // An image whose first sector lists the given partitions.
    std::string mbr(const std::vector<testsupport::MbrPartition>& partitions) {
        const std::string path = dir.path() + "/mbr.img";
        testsupport::writeMbrImage(path, 1u << 20, partitions);
        return path;
    }

    // A 256 MiB image holding a whole-disk BSD disklabel (struct disklabel,
    // little-endian) in its second sector, and no MBR. It lists
    // `partitions` as 4.2BSD file systems; its checksum makes the XOR of
    // all its 16-bit words zero.
    std::string bsdDisk(const std::vector<testsupport::MbrPartition>& partitions) {
        constexpr std::uint32_t kMagic = 0x82564557;
        std::string label(148 + 16 * partitions.size(), '\0');
        label = withLe(label, 0, kMagic, 4);               // d_magic
        label = withLe(label, 40, 512, 4);                 // d_secsize
        label = withLe(label, 60, 256u << 11, 4);          // d_secperunit
        label = withLe(label, 132, kMagic, 4);             // d_magic2
        label = withLe(label, 138, partitions.size(), 2);  // d_npartitions
        for (std::size_t i = 0; i < partitions.size(); ++i) {
            label = withLe(label, 148 + 16 * i, partitions[i].sectors, 4);  // p_size
            label = withLe(label, 152 + 16 * i, partitions[i].start, 4);    // p_offset
            label[160 + 16 * i] = 7;                                        // p_fstype
        }
        std::uint16_t sum = 0;
        for (std::size_t i = 0; i + 1 < label.size(); i += 2)
            sum ^= static_cast<std::uint16_t>(static_cast<unsigned char>(label[i]) |
                                              static_cast<unsigned char>(label[i + 1]) << 8);
        label = withLe(label, 136, sum, 2);  // d_checksum
        const std::string path = dir.write("bsd.img", std::string(512, '\0') + label);
        EXPECT_EQ(truncate(path.c_str(), 256 << 20), 0);
        return path;
    }

    TempDir dir;
};

TEST_F(BlockGuard, FirstSectorsDecide) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string holds;  // "" when the record may be written
    };
    const Case cases[] = {
        {"nothing", std::string(2048, '\0'), ""},
        {"an empty file", "", ""},
        {"a file ending inside the record", std::string(600, '\0'), ""},
        {"GPT header", std::string(512, '\x11') + "EFI PART" + std::string(1000, '\x22'),
         "a GPT partition table header"},
        {"GRUB 2, core image at sector 1", bootSector(0x180, 0x5c, 8, 1), "a boot loader in its second sector"},
        {"GRUB 2, core image at sector 34", bootSector(0x180, 0x5c, 8, 34), ""},
        // Only all eight bytes make sector 1.
        {"GRUB 2, a high byte set", bootSector(0x180, 0x5c, 8, 1 | (1ull << 56)), ""},
        {"GRUB Legacy, stage 1.5 at sector 1", bootSector(0x17f, 0x44, 4, 1), "a boot loader in its second sector"},
        {"GRUB Legacy, next stage at sector 2, sector 1 zeros",
         withLe(std::string(2048, '\0'), 0x44, 2, 4).replace(0x17f, 5, "GRUB "), ""},
        {"GRUB text without the GRUB boot sector's place", bootSector(0x100, 0x44, 4, 1), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("disk.img", c.bytes);
        dravik::BlockRefusal refusal = guard(path);
        EXPECT_EQ(refusal.reason, c.holds.empty() ? "" : path + " holds " + c.holds);
        EXPECT_EQ(refusal.advice, "");
    }
}

// A partition whose first byte the record reaches is refused, one behind
// the record's last byte is not.
TEST_F(BlockGuard, PartitionsUnderTheRecord) {
    struct Case {
        std::vector<testsupport::MbrPartition> partitions;
        std::string holds;
    };
    const Case cases[] = {
        {{{1, 2047}}, "partition 1 starting at sector 1"},
        {{{2048, 2048}, {1, 2047}}, "partition 2 starting at sector 1"},
        {{{2, 2046}}, ""},
        {{{63, 1985}}, ""},
        {{{2048, 2048}}, ""},
        // A table may list one from sector 0 on, its own sector.
        {{{0, 2048}}, "partition 1 starting at sector 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holds);
        const std::string path = mbr(c.partitions);
        EXPECT_EQ(guard(path).reason, c.holds.empty() ? "" : path + " holds " + c.holds);
    }
}

// libblkid's safe probe passes over a BSD disklabel of the whole disk;
// its partition list shows it. The label refuses like any signature, and
// its partitions count as a dos table's do.
TEST_F(BlockGuard, BsdDisklabel) {
    struct Case {
        std::vector<testsupport::MbrPartition> partitions;
        std::string holds;
        bool advice;
    };
    const Case cases[] = {
        {{{16, (256u << 11) - 16}}, "the signature bsd at 0x200", true},
        {{{0, 256u << 11}}, "partition 1 starting at sector 0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holds);
        const std::string path = bsdDisk(c.partitions);
        dravik::BlockRefusal refusal = guard(path);
        EXPECT_EQ(refusal.reason, path + " holds " + c.holds);
        EXPECT_EQ(refusal.advice, c.advice ? "Nothing was written; wipefs " + path + " shows what it holds" : "");
    }
}

// Only the partition whose question was answered is written without asking
// libblkid. It is told by the number of the device open, whatever the
// machine's tree says of that number: a loop disk whose table lists a
// partition at sector 1 is refused unless it is the confirmed device, and
// an image file is never one.
TEST_F(BlockGuard, OnlyTheConfirmedDeviceGoesUnprobed) {
    SKIP_WITH_REASON(testsupport::loopDevicesUnavailable());
    const std::string image = mbr({{1, 2047}});
    testsupport::LoopDevice loop(image);
    ASSERT_TRUE(loop.ok()) << loop.error();
    struct stat disk, file;
    ASSERT_EQ(stat(loop.device().c_str(), &disk), 0);
    ASSERT_EQ(stat(image.c_str(), &file), 0);
    TempDir machine;
    machine.write("sys/dev/block/" + std::to_string(major(disk.st_rdev)) + ":" + std::to_string(minor(disk.st_rdev)) +
                      "/partition",
                  "1\n");
    vesm::seam::setRoot(machine.path());
    struct Case {
        std::string path;
        std::optional<dev_t> confirmed;
        bool written;
    };
    const Case cases[] = {
        {loop.device(), std::nullopt, false},
        {loop.device(), makedev(major(disk.st_rdev), minor(disk.st_rdev) + 1), false},
        {loop.device(), disk.st_rdev, true},
        {image, file.st_rdev, false},
        {image, file.st_dev, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.confirmed ? " confirmed " + std::to_string(*c.confirmed) : ""));
        int fd = open(c.path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const dravik::BlockRefusal refusal = dravik::blockInTheWay(fd, c.path, kLongestRecord, c.confirmed);
        close(fd);
        EXPECT_EQ(refusal.reason, c.written ? "" : c.path + " holds partition 1 starting at sector 1");
    }
}

}  // namespace
