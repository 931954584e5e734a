// The whole program writing and reading serial blocks on image files.
#include <gtest/gtest.h>
#include <linux/raid/md_p.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "loopdevice.h"
#include "testsupport.h"

namespace {

using testsupport::readFile;
using testsupport::RunResult;
using testsupport::runDravik;
using testsupport::TempDir;

// The cloud detection behind the write limit reads the firmware tables and
// notes on standard error when it cannot; those lines are its own.
using testsupport::withoutDmiNotes;

// strace, with the leak checker of a sanitizer build off.
const std::string kUnderStrace = testsupport::kNoLeakCheck + "strace ";

// Reads need the model: on a machine where it cannot be detected every read
// fails by design, and there is nothing of the serial block left to test.
#define REQUIRE_MODEL()                                                                       \
    do {                                                                                      \
        RunResult m = runDravik({"-m"});                                                      \
        if (m.status != 0) GTEST_SKIP() << "model detection fails on this machine: " << m.err; \
    } while (0)

std::string blockImage(const TempDir& dir, const std::string& name, const std::string& serial) {
    return dir.write(name, std::string(512, '\0') + static_cast<char>(serial.size()) + '\0' + serial +
                               std::string(3000, '\0'));
}

// The two GRUBs' BIOS boot: GRUB 2 from grub-pc-bin; GRUB Legacy, whose
// package conflicts with it, unpacked into the build tree by the set-up.
enum class Grub { Two, Legacy };

struct GrubLayout {
    const char* name;
    std::string bootSector;  // the boot sector image
    std::size_t sectorOffset;  // where it keeps the sector of its next stage
    std::size_t sectorBytes;
};

GrubLayout grubLayout(Grub grub) {
    if (grub == Grub::Two) return {"GRUB 2", "/usr/lib/grub/i386-pc/boot.img", 0x5c, 8};
    return {"GRUB Legacy", DRAVIK_GRUB_LEGACY "/stage1", 0x44, 4};
}

// Why a GRUB's boot images cannot be had here, or "".
std::string grubUnavailable(Grub grub) {
    const GrubLayout layout = grubLayout(grub);
    if (access(layout.bootSector.c_str(), R_OK) != 0)
        return layout.bootSector + " is missing (" +
               (grub == Grub::Two ? "grub-pc-bin" : "the set-up could not unpack grub-legacy") + ")";
    if (grub == Grub::Two && testsupport::sh("command -v grub-mkimage").status != 0)
        return "grub-mkimage is not installed (grub-pc-bin)";
    return "";
}

// Lays a GRUB's BIOS boot out on `target` as its set-up does: the code of
// its boot sector (the first 440 bytes) over the first sector, keeping the
// partition table, told to load its next stage (GRUB 2's core image, GRUB
// Legacy's ext2 stage 1.5) written from sector `nextSector` on. The error
// output when that fails, else "".
std::string layOutGrub(const TempDir& dir, const std::string& target, std::uint64_t nextSector,
                       Grub grub = Grub::Two) {
    const GrubLayout layout = grubLayout(grub);
    std::string code = readFile(layout.bootSector).substr(0, 440);
    if (code.size() < 440) return layout.bootSector + " is too short";
    for (std::size_t i = 0; i < layout.sectorBytes; ++i)
        code[layout.sectorOffset + i] = static_cast<char>((nextSector >> (8 * i)) & 0xff);
    dir.write("boot.code", code);
    const std::string makeStage =
        grub == Grub::Two ? "grub-mkimage -O i386-pc -p '(hd0,msdos1)/boot/grub' -o \"$1/next.img\" biosdisk part_msdos ext2"
                          : "cp '" DRAVIK_GRUB_LEGACY "/e2fs_stage1_5' \"$1/next.img\"";
    RunResult r = testsupport::run({"/bin/sh", "-c", "set -e\n" + makeStage + R"sh(
        dd if="$1/boot.code" of="$2" conv=notrunc,fsync status=none
        dd if="$1/next.img" of="$2" bs=512 seek="$3" conv=notrunc,fsync status=none)sh",
                                    "sh", dir.path(), target, std::to_string(nextSector)});
    return r.status == 0 ? "" : r.err;
}

TEST(SerialProgram, WriteThenRead) {
    TempDir dir;
    std::string img = dir.write("disk.img", std::string(4096, '\x5a'));
    RunResult w = runDravik({"-w", "1234", "-d", img});
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.out, "");
    EXPECT_EQ(withoutDmiNotes(w.err), "");
    std::string expected = std::string(4096, '\x5a').replace(512, 6, std::string("\x04\x00", 2) + "1234");
    EXPECT_EQ(readFile(img), expected);

    REQUIRE_MODEL();
    RunResult r = runDravik({"-r", "-d", img});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1234\n");
    RunResult v = runDravik({"-v", "-r", "-d", img});
    EXPECT_EQ(v.out, "1234\n");
    EXPECT_NE(v.err.find("Found serial string 1234 on device " + img + "\n"), std::string::npos) << v.err;
}

TEST(SerialProgram, ReadsThatFindNoRecordPrintNone) {
    REQUIRE_MODEL();
    TempDir dir;
    struct Case {
        const char* serial;
        const char* verboseLine;
    };
    const Case cases[] = {
        {"123456789012345678901", "Found serial string 123456789012345678901 on device "},
        {"12_34", "Found no serial string\n"},
        {"", "Found no serial string\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        std::string img = blockImage(dir, "disk.img", c.serial);
        RunResult r = runDravik({"-v", "-r", "-d", img});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "none\n");
        EXPECT_NE(r.err.find(c.verboseLine), std::string::npos) << r.err;
    }
}

// -r runs before -w, whatever the order on the command line; a failed -r
// ends the run before anything is written.
TEST(SerialProgram, ReadRunsBeforeWrite) {
    REQUIRE_MODEL();
    TempDir dir;
    std::string img = blockImage(dir, "disk.img", "1234");
    RunResult r = runDravik({"-w", "5678", "-r", "-d", img});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1234\n");
    EXPECT_EQ(runDravik({"-r", "-d", img}).out, "5678\n");

    std::string empty = dir.write("empty.img", std::string(4096, '\0'));
    r = runDravik({"-w", "5678", "-r", "-d", empty});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "none\n");
    EXPECT_EQ(readFile(empty), std::string(4096, '\0'));
}

// On a full device of the test's own, never this machine's /dev/full.
TEST(SerialProgram, WriteToFullDeviceFails) {
    TempDir dir;
    const std::string full = dir.path() + "/full";
    const std::string why = testsupport::makeCharDevice(full, 1, 7);
    if (!why.empty()) GTEST_SKIP() << why;
    RunResult r = runDravik({"-w", "1234", "-d", full});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(withoutDmiNotes(r.err), "Could not write to " + full + ": No space left on device\n");
    struct stat st;
    EXPECT_TRUE(stat(full.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) << "the node is gone or replaced";
}

// A block that the device does not take for certain is a failed write: the
// answers of fsync are forced with strace. A file made for the block is
// there for certain only once its directory is synchronised too, and is
// taken away again when that fails. EINVAL, from a file or directory that
// cannot be synchronised, leaves nothing to flush.
TEST(SerialProgram, FailedFlushFailsTheWrite) {
    REQUIRE_PROGRAM("strace");
    TempDir dir;
    const std::string img = dir.path() + "/disk.img";
    struct Case {
        const char* error;
        const char* text;  // "" when the block is written
        bool made;  // the target is a new file
        int when;   // the fsync call that fails: the target's, then its directory's
    };
    const Case cases[] = {
        {"EIO", "Input/output error", false, 1},
        {"EROFS", "Read-only file system", false, 1},
        {"EIO", "Input/output error", true, 1},
        {"EIO", "Input/output error", true, 2},
        {"EINVAL", "", false, 1},
        {"EINVAL", "", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.error) + (c.made ? " on a new file, call " + std::to_string(c.when) : ""));
        std::filesystem::remove(img);
        if (!c.made) dir.write("disk.img", std::string(4096, '\0'));
        RunResult r = testsupport::sh(kUnderStrace + "-o '" + dir.path() + "/strace.log' -e trace=fsync -e inject=fsync:error=" +
                                      c.error + ":when=" + std::to_string(c.when) + " " DRAVIK_BINARY " -w 1234 -d '" +
                                      img + "'");
        const bool written = *c.text == '\0';
        EXPECT_EQ(r.status, written ? 0 : 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(withoutDmiNotes(r.err), written ? "" : "Could not write to " + img + ": " + c.text + "\n");
        EXPECT_EQ(std::filesystem::exists(img), written || !c.made);
        if (written) {
            EXPECT_EQ(readFile(img).substr(512, 6), std::string("\x04\x00", 2) + "1234");
        }
    }
}

TEST(SerialProgram, GptDiskIsNotOverwritten) {
    REQUIRE_PROGRAM("sfdisk");
    TempDir dir;
    std::string img = dir.path() + "/gpt.img";
    RunResult made = testsupport::sh("truncate -s 2M '" + img + "' && echo 'label: gpt' | sfdisk -q '" + img + "'");
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string before = readFile(img);
    ASSERT_EQ(before.substr(512, 8), "EFI PART");

    RunResult r = runDravik({"-w", "1234", "-d", img});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(withoutDmiNotes(r.err), "Refusing to write serial: " + img + " holds a GPT partition table header\n");
    EXPECT_EQ(readFile(img), before);
}

// Only a boot image that loads its next stage from the second sector keeps
// the serial out; one loading it from elsewhere leaves the sector free.
TEST(SerialProgram, BootImageDecidesOnTheSecondSector) {
    TempDir dir;
    const std::string img = dir.path() + "/disk.img";
    struct Case {
        Grub grub;
        std::uint64_t nextSector;
        int status;
        std::string err;
    };
    const std::string refusal = "Refusing to write serial: " + img + " holds a boot loader in its second sector\n";
    const Case cases[] = {
        {Grub::Two, 1, 255, refusal},
        {Grub::Two, 34, 0, ""},
        {Grub::Legacy, 1, 255, refusal},
        {Grub::Legacy, 34, 0, ""},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(grubLayout(c.grub).name) + " at " + std::to_string(c.nextSector));
        const std::string why = grubUnavailable(c.grub);
        if (!why.empty()) {
            skipped += " " + why;
            continue;
        }
        testsupport::writeMbrImage(img, 2u << 20, {{2048, 2048}});
        ASSERT_EQ(layOutGrub(dir, img, c.nextSector, c.grub), "");
        std::string expected = readFile(img);
        RunResult r = runDravik({"-w", "12345678", "-d", img});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(withoutDmiNotes(r.err), c.err);
        if (c.status == 0) expected.replace(512, 10, std::string("\x08\x00", 2) + "12345678");
        EXPECT_TRUE(readFile(img) == expected) << "the image is not as expected";
    }
    if (!skipped.empty()) GTEST_SKIP() << "not laid out:" << skipped;
}

// The superblock of an md RAID 1 member of metadata 0.90, laid out as mdadm
// writes it: in the last 64 KiB-aligned 64 KiB of the member, which begins
// at byte `memberStart` of the image and runs to its end.
void writeMd090Member(const std::string& image, std::uint64_t memberStart) {
    const std::uint64_t end = std::filesystem::file_size(image);
    const std::uint64_t at = ((end - memberStart) & ~std::uint64_t(MD_RESERVED_BYTES - 1)) - MD_RESERVED_BYTES;
    mdp_super_t sb;
    std::memset(&sb, 0, sizeof sb);
    sb.md_magic = MD_SB_MAGIC;
    sb.minor_version = 90;
    sb.set_uuid0 = 0x11111111;
    sb.set_uuid1 = 0x22222222;
    sb.set_uuid2 = 0x33333333;
    sb.set_uuid3 = 0x44444444;
    sb.ctime = sb.utime = 1700000000;
    sb.level = 1;
    sb.size = static_cast<std::uint32_t>(at / 1024);  // KiB of data before the superblock
    sb.nr_disks = sb.raid_disks = sb.active_disks = sb.working_disks = 2;
    sb.state = 1;  // clean
    sb.events_lo = 1;
    for (std::uint32_t i = 0; i < 2; ++i) {
        sb.disks[i].number = sb.disks[i].raid_disk = i;
        sb.disks[i].state = 6;  // active, in sync
    }
    sb.this_disk = sb.disks[0];
    const auto* words = reinterpret_cast<const std::uint32_t*>(&sb);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < MD_SB_WORDS; ++i) sum += words[i];
    sb.sb_csum = static_cast<std::uint32_t>(sum) + static_cast<std::uint32_t>(sum >> 32);
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(memberStart + at));
    f.write(reinterpret_cast<const char*>(&sb), sizeof sb);
}

// A file system, volume, RAID member or partition table other than dos
// that starts on the target itself may use byte 512, and so may a partition
// that starts under the record: the serial is refused there, every
// signature named, and the target left as it was. A dos partition table
// alone, partitions from sector 63 on, a RAID member inside the last
// partition or nothing at all take it. A loop device over the image is
// looked at as the image is.
TEST(SerialProgram, WhatTheTargetHoldsDecidesTheWrite) {
    TempDir dir;
    const std::string img = dir.path() + "/disk.img";
    struct Case {
        const char* what;
        const char* program;  // needed to make the case
        std::uint64_t size;
        bool onLoop;  // made on a loop device over the image, /run private (LVM keeps notes there)
        const char* make;  // shell lines making the case on "$1"
        std::string refusal;  // what the target holds, or "" when the serial is written
        std::int64_t mdMember = -1;  // where an md 0.90 member written afterwards begins
        bool throughLoop = false;  // the serial is written to a loop device over the image
    };
    const Case cases[] = {
        {"xfs", "mkfs.xfs", 300u << 20, false, "mkfs.xfs -q \"$1\"", "the signature xfs at 0x0"},
        {"FAT32", "mkfs.vfat", 40u << 20, false, "mkfs.vfat -F 32 \"$1\"", "the signature vfat at 0x52"},
        {"LVM physical volume", "pvcreate", 8u << 20, true,
         "mount -t tmpfs tmpfs /run; LVM_SUPPRESS_FD_WARNINGS=1 pvcreate -q \"$1\"",
         "the signature LVM2_member at 0x218"},
        // ext4 leaves the first sector to a boot sector, here a FAT one.
        {"ext4 and FAT", "mkfs.vfat", 40u << 20, false,
         "mkfs.vfat -F 32 -C \"$1.fat\" 40960; mkfs.ext4 -q -F \"$1\"; "
         "dd if=\"$1.fat\" of=\"$1\" bs=512 count=1 conv=notrunc status=none; rm \"$1.fat\"",
         "the signatures vfat at 0x52, ext4 at 0x438"},
        {"sun label", "sfdisk", 2u << 20, false, "echo 'label: sun' | sfdisk -q \"$1\"", "the signature sun at 0x1fc"},
        {"md 0.90 member, whole disk", "true", 8u << 20, false, "", "the signature linux_raid_member at 0x7f0000", 0},
        {"dos label", "sfdisk", 2u << 20, false, "echo 'start=2048' | sfdisk -q \"$1\"", ""},
        {"partition at sector 63", "sfdisk", 2u << 20, false, "echo 'start=63' | sfdisk -q \"$1\"", ""},
        {"md 0.90 member in the last partition", "sfdisk", 8u << 20, false, "echo 'start=2048' | sfdisk -q \"$1\"",
         "", 2048 * 512},
        {"zeros", "true", 2u << 20, false, "", ""},
        // The record would land in the partition's first sector, here a FAT
        // boot sector.
        {"FAT partition at sector 1", "mkfs.vfat", 8u << 20, false,
         "echo 'start=1, type=c' | sfdisk -q \"$1\"; mkfs.vfat -C \"$1.fat\" 4000; "
         "dd if=\"$1.fat\" of=\"$1\" bs=512 seek=1 conv=notrunc status=none; rm \"$1.fat\"",
         "partition 1 starting at sector 1"},
        // Its first sector holds the table of the logical partitions.
        {"extended partition at sector 1", "sfdisk", 2u << 20, false,
         "printf 'start=1, size=4000, type=5\\nstart=2048, size=1024\\n' | sfdisk -q \"$1\"",
         "partition 1 starting at sector 1"},
        {"xfs, through a loop device", "mkfs.xfs", 300u << 20, false, "mkfs.xfs -q \"$1\"", "the signature xfs at 0x0",
         -1, true},
        {"partition at sector 1, through a loop device", "sfdisk", 2u << 20, false,
         "echo 'start=1' | sfdisk -q \"$1\"", "partition 1 starting at sector 1", -1, true},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (const std::string why = testsupport::programMissing(c.program); !why.empty()) {
            skipped += std::string(" ") + c.what + " (" + why + ")";
            continue;
        }
        if (c.onLoop || c.throughLoop) {
            std::string why = testsupport::loopDevicesUnavailable();
            if (why.empty() && c.onLoop) why = testsupport::mountNamespaceUnavailable();
            if (!why.empty()) {
                skipped += std::string(" ") + c.what + " (" + why + ")";
                continue;
            }
        }
        testsupport::writeMbrImage(img, c.size, {});
        RunResult made;
        if (c.onLoop) {
            testsupport::LoopDevice loop(img);
            ASSERT_TRUE(loop.ok()) << loop.error();
            made = testsupport::run({"/usr/bin/unshare", "-m", "/bin/sh", "-ec", c.make, "sh", loop.device()});
        } else {
            made = testsupport::run({"/bin/sh", "-ec", c.make, "sh", img});
        }
        ASSERT_EQ(made.status, 0) << made.err;
        if (c.mdMember >= 0) writeMd090Member(img, static_cast<std::uint64_t>(c.mdMember));
        // The xfs image is large but sparse: compare copies, not strings.
        ASSERT_EQ(testsupport::sh("cp --sparse=always '" + img + "' '" + img + ".before'").status, 0);

        std::unique_ptr<testsupport::LoopDevice> loop;  // detached before the next case remakes the image
        if (c.throughLoop) {
            loop = std::make_unique<testsupport::LoopDevice>(img);
            ASSERT_TRUE(loop->ok()) << loop->error();
        }
        const std::string target = loop ? loop->device() : img;
        RunResult r = runDravik({"-w", "12345678", "-d", target});
        EXPECT_EQ(r.out, "");
        if (c.refusal.empty()) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(withoutDmiNotes(r.err), "");
            ASSERT_EQ(testsupport::sh("printf '\\010\\000%s' 12345678 | dd of='" + img +
                                      ".before' bs=1 seek=512 conv=notrunc status=none")
                          .status,
                      0);
        } else {
            EXPECT_EQ(r.status, 255);
            std::string expected = "Refusing to write serial: " + target + " holds " + c.refusal + "\n";
            if (c.refusal.find("signature") != std::string::npos)
                expected += "Nothing was written; wipefs " + target + " shows what it holds\n";
            EXPECT_EQ(withoutDmiNotes(r.err), expected);
        }
        RunResult same = testsupport::sh("cmp '" + img + ".before' '" + img + "'");
        EXPECT_EQ(same.status, 0) << same.out << same.err;
    }
    if (!skipped.empty()) GTEST_SKIP() << "not made:" << skipped;
}

// The `nth` system call on a descriptor of `target` in an strace log of the
// calls on `target` alone (-P), written with -y (each descriptor followed by
// its file): its name, and its number among the logged calls of that name,
// as inject=NAME:when= counts them under the same -P; {"", 0} when there is
// none. Counting the target's calls alone keeps the count from depending on
// what else the program reads (a sanitizer's reads of /proc vary).
std::pair<std::string, int> callOn(const std::string& log, const std::string& target, int nth = 1) {
    std::map<std::string, int> seen;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // Only calls: no "--- SIGCHLD ..." or "+++ exited ..." lines.
        const std::string::size_type paren = line.find('(');
        if (line.empty() || !std::islower(static_cast<unsigned char>(line[0])) || paren == std::string::npos) continue;
        const std::string name = line.substr(0, paren);
        const int number = ++seen[name];
        if (line.find("<" + target + ">") != std::string::npos && --nth == 0) return {name, number};
    }
    return {"", 0};
}

// A target that cannot tell what it holds is not written, an image file or
// a block device alike: neither when the tool's own look at it (fstat, the
// read of the first sectors) fails, nor when libblkid cannot take it (its
// own fstat fails) or read it. strace fails one call on the target, or
// every call of its name on it from that one on, counted in a run without
// injection on the same target.
TEST(SerialProgram, UnreadableTargetIsRefused) {
    REQUIRE_PROGRAM("strace");
    TempDir dir;
    const std::string img = dir.path() + "/image.img";
    struct Case {
        const char* calls;  // as strace's -e trace names them
        int nth;      // the first failing one of them on the target
        bool onward;  // and every later call of its name
    };
    const Case cases[] = {
        {"read", 1, true},      // libblkid's reads
        {"pread64", 1, true},   // the tool's own read
        {"%fstat", 1, false},   // the tool's fstat
        {"%fstat", 2, false},   // libblkid's: blkid_probe_set_device fails
    };
    const std::string loopsMissing = testsupport::loopDevicesUnavailable();
    for (bool onLoop : {false, true}) {
        if (onLoop && !loopsMissing.empty()) GTEST_SKIP() << "image files only: " << loopsMissing;
        for (const Case& c : cases) {
            testsupport::writeMbrImage(img, 2u << 20, {});
            std::unique_ptr<testsupport::LoopDevice> loop;
            if (onLoop) {
                loop = std::make_unique<testsupport::LoopDevice>(img);
                ASSERT_TRUE(loop->ok()) << loop->error();
            }
            const std::string target = loop ? loop->device() : img;
            SCOPED_TRACE(target + ", " + c.calls + " " + std::to_string(c.nth) + (c.onward ? " on" : ""));
            // Another serial of the same length: the same calls, and a write
            // of the injected run would show.
            const std::string strace = kUnderStrace + "-P '" + target + "' -y ";
            RunResult counted = testsupport::sh(strace + "-o '" + dir.path() + "/calls' -e trace=" + c.calls +
                                                " " DRAVIK_BINARY " -w 87654321 -d '" + target + "'");
            ASSERT_EQ(counted.status, 0) << counted.err;
            const auto [call, number] = callOn(readFile(dir.path() + "/calls"), target, c.nth);
            if (number == 0) {
                ADD_FAILURE() << "no such call on the target";
                continue;
            }
            const std::string before = readFile(img);

            RunResult r = testsupport::sh(strace + "-o '" + dir.path() + "/injected' -e trace=" + call +
                                          " -e inject=" + call + ":error=EIO:when=" + std::to_string(number) +
                                          (c.onward ? "+" : "") + " " DRAVIK_BINARY " -w 12345678 -d '" + target + "'");
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(withoutDmiNotes(r.err),
                      "Refusing to write serial: could not tell what " + target + " holds: Input/output error\n");
            EXPECT_TRUE(readFile(img) == before) << "the image changed";
        }
    }
}

// The partition question is asked about a name; what is written is the
// device opened once it is answered, and that device decides. Here the name
// is pointed from a loop partition to a whole loop disk with a mac
// partition map while the question waits; the answer comes through a FIFO
// that the shell holds open.
TEST(SerialProgram, NameRepointedDuringThePartitionQuestionIsLookedAtAsOpened) {
    REQUIRE_PROGRAM("parted");
    SKIP_WITH_REASON(testsupport::loopDevicesUnavailable());
    if (testsupport::partxProgram().empty()) GTEST_SKIP() << "partx is not installed";
    TempDir dir;
    const std::string partitioned = dir.path() + "/part.img", mac = dir.path() + "/mac.img";
    testsupport::writeMbrImage(partitioned, 4u << 20, {{2048, 4096}});
    testsupport::writeMbrImage(mac, 4u << 20, {});
    RunResult made = testsupport::sh("parted -s '" + mac + "' mklabel mac");
    ASSERT_EQ(made.status, 0) << made.err;
    testsupport::LoopDevice partLoop(partitioned, true), macLoop(mac);
    ASSERT_TRUE(partLoop.ok()) << partLoop.error();
    ASSERT_TRUE(macLoop.ok()) << macLoop.error();
    const std::string before = readFile(mac), partBefore = readFile(partitioned);
    const std::string link = dir.path() + "/disk";

    RunResult r = testsupport::writeThroughRepointedLink(dir.path(), partLoop.partition(1), macLoop.device());
    EXPECT_EQ(r.out, "status=255\n") << r.err;
    const std::string err = readFile(dir.path() + "/err");
    const std::string question = testsupport::partitionQuestion(link);
    ASSERT_EQ(err.substr(0, question.size()), question);
    // The firmware notes of the write follow the question on its line.
    EXPECT_EQ(withoutDmiNotes(err.substr(question.size())),
              "Refusing to write serial: " + link + " holds partition 1 starting at sector 1\n");
    EXPECT_TRUE(readFile(mac) == before) << "the mac disk changed";
    EXPECT_TRUE(readFile(partitioned) == partBefore) << "the partitioned disk changed";
}

// Shell lines that, in a private mount namespace, leave in /dev only the
// given image files (name in /dev, content) and a null device.
std::string fakeDev(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& devs) {
    std::string script = "set -e\n" + testsupport::ownDevLines();
    for (const auto& d : devs) script += "cp '" + dir.write("dev-" + d.first, d.second) + "' /dev/" + d.first + "; ";
    return script;
}

RunResult inPrivateMounts(const std::string& script) {
    return testsupport::run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script});
}

// Runs dravik with `args` on such a /dev.
RunResult runWithFakeDev(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& devs,
                         const std::string& args) {
    return inPrivateMounts(fakeDev(dir, devs) + "exec '" DRAVIK_BINARY "' " + args);
}

// An interrupt while the guard looks at the target ends the run as at any
// other moment (status 0 after SIGINT, nothing said), with nothing written:
// an image is left as it was, a new one is taken away again. strace sends
// SIGINT at the first read of the target, the guard's (-P: calls on the
// target alone count). The run is in a private mount namespace whose /dev
// holds a null device as the console and whose /sbin a stand-in modprobe,
// for the silencing after the interrupt.
TEST(SerialProgram, InterruptDuringTheGuardWritesNothing) {
    REQUIRE_PROGRAM("strace");
    REQUIRE_MOUNT_NAMESPACE();
    TempDir dir;
    const std::string prelude = "set -e\nmount --make-rprivate /\nmount -t tmpfs tmpfs /sbin\n" +
                                testsupport::ownDevLines() +
                                "mknod /dev/tty0 c 1 3\n"
                                "printf '#!/bin/sh\\n' >/sbin/modprobe\n"
                                "chmod +x /sbin/modprobe\n"
                                "set +e\n";
    const std::string img = dir.path() + "/disk.img", made = dir.path() + "/new.img";
    dir.write("disk.img", std::string(4096, '\x5a'));
    for (const std::string& target : {img, made}) {
        SCOPED_TRACE(target);
        RunResult r = inPrivateMounts(prelude + kUnderStrace + "-o '" + dir.path() + "/calls' -P '" + target +
                                      "' -e trace=pread64 -e inject=pread64:signal=INT:when=1 " DRAVIK_BINARY
                                      " -w 12345678 -d '" + target + "'; echo status=$?");
        EXPECT_EQ(r.out, "status=0\n") << r.err;
        EXPECT_NE(readFile(dir.path() + "/calls").find("--- SIGINT"), std::string::npos) << "no SIGINT was sent";
        EXPECT_EQ(withoutDmiNotes(r.err), "");
    }
    EXPECT_TRUE(readFile(img) == std::string(4096, '\x5a')) << "the image changed";
    EXPECT_FALSE(std::filesystem::exists(made));
}

std::string block(const std::string& serial) {
    return std::string(512, '\0') + static_cast<char>(serial.size()) + '\0' + serial + std::string(512, '\0');
}

// Without a device and without a root disk the fixed device names are read
// in turn; -s always searches, even when -d names a device.
TEST(SerialProgram, FallbackDeviceNames) {
    REQUIRE_MOUNT_NAMESPACE();
    REQUIRE_MODEL();
    TempDir dir;
    std::string img = blockImage(dir, "disk.img", "2222");

    RunResult r = runWithFakeDev(dir, {{"sda", std::string(2048, '\0')}, {"sdb", block("1111")}, {"vda", block("3333")}},
                                 "-v -w 4444 -s -r -d '" + img + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2222\n1111\n");
    EXPECT_NE(r.err.find("Found serial string 2222 on device " + img + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Found no serial string\nFound serial string 1111 on device /dev/sdb\n"
                         "Found serial on device /dev/sdb\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(img).substr(512, 6), std::string("\x04\x00", 2) + "4444");

    r = runWithFakeDev(dir, {{"sda", std::string(2048, '\0')}, {"hdb", block("12_34")}}, "-s");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "none\n");
    EXPECT_NE(r.err.find("root disk autodetection failed: can not read serial!\n"), std::string::npos) << r.err;
}

// Runs dravik with `args` chrooted onto `partition`, mounted on `mountPoint`
// in a private mount namespace with this machine's /dev and /sys and a proc
// of its own; the mounts end with the run.
RunResult runOnRootPartition(const std::string& partition, const std::string& mountPoint,
                             const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/timeout", "60", "/usr/bin/unshare", "-m", "/bin/sh", "-c", R"sh(
        set -e
        mount "$1" "$2"
        cd "$2"
        mount --rbind /dev dev
        mount --rbind /sys sys
        mount -t proc proc proc
        shift 2
        exec chroot . /usr/bin/dravik "$@")sh",
                                     "sh", partition, mountPoint};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run(argv);
}

// Makes an ext4 file system on $4 from the tree $1, laid out as on a
// merged-/usr system, holding dravik ($2), partx ($3) as /usr/bin/partx, sh,
// sed and lsblk as /usr/libexec/lsblk, each with the libraries it loads.
const char* const kMergedUsrRoot = R"sh(
    set -e
    cd "$1"
    mkdir -p usr/bin usr/sbin usr/lib usr/lib64 usr/libexec dev proc sys
    for d in bin sbin lib lib64; do ln -s usr/$d $d; done
    copy() {
        cp -L "$1" "$2"
        for lib in $(ldd "$1" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }'); do
            mkdir -p ".${lib%/*}"
            cp -L "$lib" ".$lib"
        done
    }
    copy "$2" usr/bin/dravik
    copy "$3" usr/bin/partx
    copy /bin/sh usr/bin/sh
    copy "$(command -v sed)" usr/bin/sed
    copy "$(command -v lsblk)" usr/libexec/lsblk
    mkfs.ext4 -q -F -d . "$4")sh";

std::string head(const std::string& path, size_t bytes) {
    std::string data(bytes, '\0');
    std::ifstream f(path, std::ios::binary);
    f.read(data.data(), static_cast<std::streamsize>(bytes));
    data.resize(static_cast<size_t>(f.gcount()));
    return data;
}

// A loop disk whose partition at sector 2048 holds an ext4 "/" of a
// merged-/usr system, where partx is only /usr/bin/partx; run() runs dravik
// chrooted there. lsblk calls any loop disk "loop"; the lsblk of this root
// calls it "disk", as it would a real disk.
class MergedUsrRootDisk : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_MOUNT_NAMESPACE();
        const std::string why = testsupport::loopDevicesUnavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        const std::string partx = testsupport::partxProgram();
        if (partx.empty()) GTEST_SKIP() << "partx is not installed";

        image = dir.path() + "/disk.img";
        testsupport::writeMbrImage(image, 64u << 20, {{2048, (64u << 11) - 2048}});
        loop = std::make_unique<testsupport::LoopDevice>(image, true);
        ASSERT_TRUE(loop->ok()) << loop->error();

        const std::string lsblk = dir.write("tree/usr/bin/lsblk", R"sh(#!/bin/sh
/usr/libexec/lsblk "$@" | sed 's/TYPE="loop"/TYPE="disk"/'
)sh");
        chmod(lsblk.c_str(), 0755);
        RunResult made = testsupport::run(
            {"/bin/sh", "-c", kMergedUsrRoot, "sh", dir.path() + "/tree", DRAVIK_BINARY, partx, loop->partition(1)});
        ASSERT_EQ(made.status, 0) << made.err;
        mountPoint = dir.path() + "/mnt";
        std::filesystem::create_directory(mountPoint);
    }

    RunResult run(const std::vector<std::string>& args) const {
        return runOnRootPartition(loop->partition(1), mountPoint, args);
    }

    TempDir dir;
    std::string image;
    std::string mountPoint;
    std::unique_ptr<testsupport::LoopDevice> loop;  // detached before the image is removed
};

// Without -d the record goes to the second sector of the disk behind "/"
// and is read back from there.
TEST_F(MergedUsrRootDisk, HoldsTheSerial) {
    REQUIRE_MODEL();
    const std::string before = head(image, 1 << 20);
    RunResult w = run({"-w", "1234"});
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.out, "");
    EXPECT_EQ(withoutDmiNotes(w.err), "");
    const std::string after = head(image, 1 << 20);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(512, 6), std::string("\x04\x00", 2) + "1234");
    EXPECT_TRUE(after.substr(0, 512) == before.substr(0, 512) && after.substr(518) == before.substr(518))
        << "bytes outside the record changed";

    RunResult s = run({"-v", "-s"});
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.out, "1234\n");
    EXPECT_NE(s.err.find("Found serial string 1234 on device " + loop->device() + "\n"), std::string::npos) << s.err;
}

// A new image file directly in "/" is made to hold the record.
TEST_F(MergedUsrRootDisk, NewImageInTheRootDirectory) {
    RunResult w = run({"-w", "1234", "-d", "/new.img"});
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.out, "");
    EXPECT_EQ(withoutDmiNotes(w.err), "");
    // Read back through the file system, mounted again in a namespace of its own.
    RunResult r = testsupport::run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", "mount \"$1\" \"$2\" && cat \"$2/new.img\"",
                                    "sh", loop->partition(1), mountPoint});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == std::string(512, '\0') + std::string("\x04\x00", 2) + "1234")
        << "new.img does not hold the record alone (" << r.out.size() << " bytes)";
}

// A disk set up for BIOS boot by either GRUB keeps its next stage in the
// sectors after the boot sector: neither -d nor the root disk lookup gets
// the serial written over it.
TEST_F(MergedUsrRootDisk, GrubNextStageIsLeftAlone) {
    const std::string refusal =
        "Refusing to write serial: " + loop->device() + " holds a boot loader in its second sector\n";
    std::string skipped;
    for (Grub grub : {Grub::Two, Grub::Legacy}) {
        SCOPED_TRACE(grubLayout(grub).name);
        const std::string why = grubUnavailable(grub);
        if (!why.empty()) {
            skipped += " " + why;
            continue;
        }
        // Through the loop device, whose cache would hide a write to the image.
        ASSERT_EQ(layOutGrub(dir, loop->device(), 1, grub), "");
        const std::string before = head(image, 1 << 20);
        for (const RunResult& r : {runDravik({"-w", "12345678", "-d", loop->device()}), run({"-w", "12345678"})}) {
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(withoutDmiNotes(r.err), refusal);
        }
        EXPECT_TRUE(head(image, 1 << 20) == before) << "the first MiB changed";
    }
    if (!skipped.empty()) GTEST_SKIP() << "not laid out:" << skipped;
}

// The report reads the root disk (here the first fallback name) after -r has
// read another device: every serial field it prints comes from its own read.
TEST(SerialProgram, ReportShowsOneDiskOnly) {
    REQUIRE_MOUNT_NAMESPACE();
    REQUIRE_MODEL();
    TempDir dir;
    std::string img = blockImage(dir, "disk.img", "TVSN;S1;2020;v1;Q950;2;OEMX");
    RunResult r = runWithFakeDev(dir, {{"sda", block("TVSN;R1")}}, "-r -d '" + img + "' -e");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out = r.out.substr(0, r.out.find("WIFI = "));
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "TVSN;S1;2020;v1;Q950;2;OEMX\n");
    EXPECT_EQ(out.substr(out.find("SNTAG = ")),
              "SNTAG = TVSN\nSN = R1\nINSTALLDATE = \nINSTALLVERSION = \nINSTALLMODEL = \nHWREV = \nOEMMODEL = \n");
}


// A device file that does not exist is an absent or mistyped disk: the
// write fails and /dev gets no regular file that later reads would take for
// it, whatever path leads there (a link followed by "..", a bind mount of
// /dev, a subdirectory). A dangling link is not followed to make its target.
// Elsewhere a missing image file is made, and taken away again when the
// block cannot be written into it.
TEST(SerialProgram, WriteInventsNoDeviceFile) {
    REQUIRE_MOUNT_NAMESPACE();
    TempDir dir;
    const std::string full = dir.path() + "/full";
    const std::string bound = dir.path() + "/target/dev";
    std::filesystem::create_directories(bound);
    std::filesystem::create_symlink("/dev/shm", dir.path() + "/shmlink");
    std::filesystem::create_symlink("/dev/sdz", dir.path() + "/dangling");
    std::filesystem::create_symlink(dir.path() + "/gone.img", dir.path() + "/dangling-img");
    // The status, then the listing of /dev, /dev/shm and the full file system.
    const std::string untouched = "255\nnull\nshm\nfiller\n";
    auto missing = [](const std::string& device) { return "Could not open " + device + ": No such file or directory\n"; };
    struct Case {
        std::string device;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"/dev/sdb", untouched, missing("/dev/sdb")},
        {"sdb", untouched, missing("sdb")},
        {"//dev/./sdc", untouched, missing("//dev/./sdc")},
        {dir.path() + "/shmlink/../sdz", untouched, missing(dir.path() + "/shmlink/../sdz")},
        {dir.path() + "/shmlink/sdz", untouched, missing(dir.path() + "/shmlink/sdz")},
        {bound + "/sdz", untouched, missing(bound + "/sdz")},
        {dir.path() + "/dangling", untouched, missing(dir.path() + "/dangling")},
        {dir.path() + "/dangling-img", untouched, missing(dir.path() + "/dangling-img")},
        {full + "/new.img", untouched, "Could not write to " + full + "/new.img: No space left on device\n"},
        {dir.path() + "/new.img", "0\nnull\nshm\nfiller\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        // The relative name is read in /dev; a one-page file system is full
        // once it holds a page of filler.
        RunResult r = inPrivateMounts("mkdir -p " + full + "; mount -t tmpfs -o size=4k tmpfs " + full +
                                      "; head -c 4096 /dev/zero > " + full + "/filler; " + fakeDev(dir, {}) +
                                      "mkdir /dev/shm; mount --bind /dev " + bound + "; cd /dev; set +e; '" +
                                      DRAVIK_BINARY + "' -w 7777 -d '" + c.device + "'; echo $?; ls /dev; ls /dev/shm; ls " +
                                      full);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(withoutDmiNotes(r.err), c.err);
    }
    EXPECT_EQ(readFile(dir.path() + "/new.img"), std::string(512, '\0') + std::string("\x04\x00", 2) + "7777");
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/gone.img"));
}

}  // namespace
