// The whole program asked to use a partition with -d.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "loopdevice.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

using testsupport::partitionQuestion;

class PartitionQuestion : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = testsupport::loopDevicesUnavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        if (testsupport::partxProgram().empty()) GTEST_SKIP() << "partx is not installed";
        image = dir.path() + "/disk.img";
        testsupport::writeMbrImage(image, 4u << 20, {{2048, 4096}});
    }

    // A block-device node at `path` for the device `of` is.
    static void copyNode(const std::string& of, const std::string& path) {
        struct stat st;
        ASSERT_EQ(stat(of.c_str(), &st), 0) << of;
        ASSERT_EQ(mknod(path.c_str(), S_IFBLK | 0600, st.st_rdev), 0) << path;
    }

    // Asks for a write of 777777 to `name`, answering "no"; with `mounts`
    // (shell lines) in a private mount namespace prepared by them.
    static testsupport::RunResult refuseWrite(const std::string& name, const std::string& cwd = "",
                                              const std::string& mounts = "") {
        if (mounts.empty()) return testsupport::runDravik({"-w", "777777", "-d", name}, "no\n", cwd);
        return testsupport::run({"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                                 "set -e; " + mounts + "; exec \"$0\" -w 777777 -d \"$1\"", DRAVIK_BINARY, name},
                                "no\n");
    }

    testsupport::TempDir dir;
    std::string image;
};

TEST_F(PartitionQuestion, OnlyAnAnswerBeginningWithYesGoesOn) {
    testsupport::LoopDevice loop(image, true);
    ASSERT_TRUE(loop.ok()) << loop.error();
    const std::string part = loop.partition(1);
    struct Case {
        const char* input;
        int status;
    };
    const Case cases[] = {
        {"yes\n", 0}, {"yes, really\n", 0}, {"y\n", 1}, {"no\n", 1}, {"Yes\n", 1}, {"", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        testsupport::RunResult r = testsupport::runDravik({"-d", part}, c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, partitionQuestion(part));
        EXPECT_EQ(r.out, "");
    }
}

// Once the question is answered, a file system on the partition is no
// reason to refuse the serial.
TEST_F(PartitionQuestion, AnsweredYesTheSerialIsWritten) {
    testsupport::LoopDevice loop(image, true);
    ASSERT_TRUE(loop.ok()) << loop.error();
    const std::string part = loop.partition(1);
    testsupport::RunResult made = testsupport::sh("mkfs.ext4 -q -F '" + part + "'");
    ASSERT_EQ(made.status, 0) << made.err;
    testsupport::RunResult r = testsupport::runDravik({"-w", "1234", "-d", part}, "yes\n");
    EXPECT_EQ(r.status, 0);
    // The firmware notes of the write follow the question on its line.
    ASSERT_EQ(r.err.substr(0, partitionQuestion(part).size()), partitionQuestion(part));
    EXPECT_EQ(testsupport::withoutDmiNotes(r.err.substr(partitionQuestion(part).size())), "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(testsupport::readFile(image).substr(2048 * 512 + 512, 6), std::string("\x04\x00", 2) + "1234");
}

// The question's "yes" holds for the partition it was asked about, and for
// no other device. A partition that got no question (lsblk fails here, a
// stand-in bound over it), or that the name leads to only once "yes" was
// answered for another, is looked at like any target: refused for the file
// system it holds, written when it holds nothing. The name is a link that
// is re-pointed from the partition asked about to the one opened while the
// question waits; the answer comes through a FIFO that the shell holds
// open.
TEST_F(PartitionQuestion, OnlyThePartitionAnsweredForGoesUnlookedAt) {
    REQUIRE_PROGRAM("mkfs.ext4");
    REQUIRE_MOUNT_NAMESPACE();
    const std::string failing = dir.write("lsblk", "#!/bin/sh\nexit 1\n");
    fs::permissions(failing, fs::perms::owner_all);
    const std::string disk = dir.path() + "/two.img";
    constexpr std::uint32_t kEmpty = 2048, kExt4 = 6144;  // where the two partitions start
    struct Case {
        const char* what;
        bool lsblkFails;
        std::uint32_t asked, opened;  // the partitions the link leads to at the question and at the open
        bool questioned;
        bool written;
    };
    const Case cases[] = {
        {"lsblk fails, a file system", true, kExt4, kExt4, false, false},
        {"lsblk fails, nothing on it", true, kEmpty, kEmpty, false, true},
        {"yes for an empty partition, the file system opened", false, kEmpty, kExt4, true, false},
        {"yes for the file system itself", false, kExt4, kExt4, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::writeMbrImage(disk, 8u << 20, {{kEmpty, 4096}, {kExt4, 8192}});
        testsupport::LoopDevice loop(disk, true);
        ASSERT_TRUE(loop.ok()) << loop.error();
        auto partition = [&loop](std::uint32_t start) { return loop.partition(start == kEmpty ? 1 : 2); };
        testsupport::RunResult made = testsupport::sh("mkfs.ext4 -q -F '" + partition(kExt4) + "'");
        ASSERT_EQ(made.status, 0) << made.err;
        std::string expected = testsupport::readFile(disk);
        testsupport::TempDir run;
        const std::string link = run.path() + "/disk";

        testsupport::RunResult r = testsupport::writeThroughRepointedLink(
            run.path(), partition(c.asked), partition(c.opened), c.lsblkFails ? failing : "");
        EXPECT_EQ(r.out, c.written ? "status=0\n" : "status=255\n") << r.err;
        std::string err = testsupport::readFile(run.path() + "/err");
        if (c.questioned) {
            ASSERT_EQ(err.substr(0, partitionQuestion(link).size()), partitionQuestion(link));
            err.erase(0, partitionQuestion(link).size());
        }
        EXPECT_EQ(testsupport::withoutDmiNotes(err),
                  c.written ? "" : "Refusing to write serial: " + link + " holds the signature ext4 at 0x438\n"
                                   "Nothing was written; wipefs " + link + " shows what it holds\n");
        if (c.written) expected.replace((c.opened + 1) * 512, 10, std::string("\x08\x00", 2) + "12345678");
        EXPECT_TRUE(testsupport::readFile(disk) == expected) << "the disk is not as it should be";
    }
}

TEST_F(PartitionQuestion, EveryNameOfThePartitionIsQuestioned) {
    testsupport::LoopDevice loop(image, true);
    ASSERT_TRUE(loop.ok()) << loop.error();
    const std::string part = loop.partition(1);
    const std::string leaf = fs::path(part).filename();
    const std::string link = dir.path() + "/by-uuid";
    fs::create_symlink(part, link);
    const std::string relativeLink = dir.path() + "/relative";
    fs::create_symlink(fs::relative(part, dir.path()), relativeLink);
    const std::string copy = dir.path() + "/copy";
    copyNode(part, copy);
    struct Case {
        std::string name;
        std::string cwd;
    };
    const Case cases[] = {
        {link, ""},
        {relativeLink, ""},
        {leaf, "/dev"},
        {"./" + leaf, "/dev"},
        {"//dev//" + leaf, ""},
        {"/dev/./" + leaf, ""},
        {"/dev/../dev/" + leaf, ""},
        {copy, ""},  // a node of its own for the same device
    };
    const std::string before = testsupport::readFile(image);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " in " + (c.cwd.empty() ? "." : c.cwd));
        testsupport::RunResult r = refuseWrite(c.name, c.cwd);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, partitionQuestion(c.name));  // the name as given
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(testsupport::readFile(image) == before) << "the partition was written";
}

// The partition under a name lsblk does not use: through a bind mount of
// /dev (a chroot's /dev), and as a device-mapper device (a partition
// mapping), which this kernel lacks: a private /dev holds a node with the
// loop partition's numbers as dm-0, the mapper link lsblk names it by and a
// volume-group link, and a stand-in lsblk answers as it would.
TEST_F(PartitionQuestion, NamesOutsideTheDeviceDirectoryAreQuestioned) {
    REQUIRE_MOUNT_NAMESPACE();
    testsupport::LoopDevice loop(image, true);
    ASSERT_TRUE(loop.ok()) << loop.error();
    const std::string part = loop.partition(1);
    struct stat st;
    ASSERT_EQ(stat(part.c_str(), &st), 0);
    const std::string numbers = std::to_string(major(st.st_rdev)) + " " + std::to_string(minor(st.st_rdev));

    const std::string target = dir.path() + "/target/dev";
    fs::create_directories(target);
    const std::string bindDev = "mount --bind /dev " + target;

    const std::string lsblk = dir.write("lsblk", "#!/bin/sh\necho 'NAME=\"/dev/mapper/vg0-data\" TYPE=\"part\"'\n");
    fs::permissions(lsblk, fs::perms::owner_all);
    const std::string mapperDev = testsupport::ownDevLines() + "mknod /dev/dm-0 b " + numbers +
                                  "; mkdir /dev/mapper /dev/vg0; ln -s ../dm-0 /dev/mapper/vg0-data; "
                                  "ln -s ../dm-0 /dev/vg0/data; mount --bind " + lsblk + " /usr/bin/lsblk";
    struct Case {
        std::string name;
        std::string mounts;
    };
    const Case cases[] = {
        {target + "/" + fs::path(part).filename().string(), bindDev},
        {"/dev/dm-0", mapperDev},
        {"/dev/vg0/data", mapperDev},
        {"/dev/mapper/vg0-data", mapperDev},
    };
    const std::string before = testsupport::readFile(image);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::RunResult r = refuseWrite(c.name, "", c.mounts);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, partitionQuestion(c.name));
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(testsupport::readFile(image) == before) << "the partition was written";
}

TEST_F(PartitionQuestion, SigtermWhileWaitingForTheAnswerEndsTheRun) {
    testsupport::LoopDevice loop(image, true);
    ASSERT_TRUE(loop.ok()) << loop.error();
    // The answer comes from a FIFO that this shell holds open, so the
    // program waits for it until the signal comes.
    const std::string script =
        "cd '" + dir.path() + "' && mkfifo answer && : >err && exec 3<>answer\n"
        "'" DRAVIK_BINARY "' -d '" + loop.partition(1) + "' <answer 2>err &\n"
        "p=$!\n"
        "i=0\n"
        "until grep -q 'yes/no' err; do\n"
        "  i=$((i+1)); [ $i -gt 500 ] && break; sleep 0.01\n"
        "done\n"
        "kill -TERM $p\n"
        "i=0\n"
        "until [ ! -e /proc/$p ] || [ \"$(cut -d' ' -f3 /proc/$p/stat)\" = Z ]; do\n"
        "  i=$((i+1)); [ $i -gt 500 ] && break; sleep 0.01\n"
        "done\n"
        "exec 3>&-\n"  // an answer still awaited ends with the end of input
        "wait $p\n"
        "echo status=$?\n";
    testsupport::RunResult r = testsupport::sh(script);
    EXPECT_EQ(r.out, "status=143\n");
}

TEST_F(PartitionQuestion, DiskAndFileAreNotQuestioned) {
    // End of input would decline a question: status 0 shows none was asked.
    testsupport::LoopDevice loop(image, true);
    ASSERT_TRUE(loop.ok()) << loop.error();
    const std::string diskLink = dir.path() + "/disk";
    fs::create_symlink(loop.device(), diskLink);
    const std::string fileLink = dir.path() + "/file";
    fs::create_symlink(image, fileLink);
    const std::string diskCopy = dir.path() + "/copy";
    copyNode(loop.device(), diskCopy);
    for (const std::string& name : {loop.device(), diskLink, diskCopy, fileLink, dir.path() + "/missing"}) {
        SCOPED_TRACE(name);
        testsupport::RunResult r = testsupport::runDravik({"--device", name});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
