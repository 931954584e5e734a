// The whole program asked to use a partition with -d.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "loopdevice.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

std::string question(const std::string& device) {
    return "WARNING: " + device +
           " does not look like a disk drive, but like a partition. Proceeding may damage "
           "this partition seriously.\nDo you really want to proceed? [yes/no] ";
}

class PartitionQuestion : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = testsupport::loopDevicesUnavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        if (testsupport::partxProgram().empty()) GTEST_SKIP() << "partx is not installed";
        image = dir.path() + "/disk.img";
        testsupport::writeMbrImage(image, 4u << 20, {{2048, 4096}});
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
        EXPECT_EQ(r.err, question(part));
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
    ASSERT_EQ(r.err.substr(0, question(part).size()), question(part));
    EXPECT_EQ(testsupport::withoutDmiNotes(r.err.substr(question(part).size())), "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(testsupport::readFile(image).substr(2048 * 512 + 512, 6), std::string("\x04\x00", 2) + "1234");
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " in " + (c.cwd.empty() ? "." : c.cwd));
        testsupport::RunResult r = testsupport::runDravik({"-d", c.name}, "no\n", c.cwd);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, question(c.name));  // the name as given
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(PartitionQuestion, DiskAndFileAreNotQuestioned) {
    // End of input would decline a question: status 0 shows none was asked.
    testsupport::LoopDevice loop(image, true);
    ASSERT_TRUE(loop.ok()) << loop.error();
    const std::string diskLink = dir.path() + "/disk";
    fs::create_symlink(loop.device(), diskLink);
    const std::string fileLink = dir.path() + "/file";
    fs::create_symlink(image, fileLink);
    for (const std::string& name : {loop.device(), diskLink, fileLink}) {
        SCOPED_TRACE(name);
        testsupport::RunResult r = testsupport::runDravik({"--device", name});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
