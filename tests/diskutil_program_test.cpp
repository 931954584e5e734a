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

TEST_F(PartitionQuestion, SigtermWhileWaitingForTheAnswerEndsTheRun) {
    testsupport::LoopDevice loop(image, true);
    ASSERT_TRUE(loop.ok()) << loop.error();
    // The answer comes from a FIFO that this shell holds open, so the
    // program waits for it until the signal comes.
    const std::string script =
        "cd '" + dir.path() + "' && mkfifo answer && exec 3<>answer\n"
        "'" DRAVIK_BINARY "' -d '" + loop.partition(1) + "' <answer 2>err &\n"
        "p=$!\n"
        "i=0\n"
        "until grep -q 'yes/no' err 2>/dev/null; do\n"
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
    for (const std::string& name : {loop.device(), diskLink, fileLink}) {
        SCOPED_TRACE(name);
        testsupport::RunResult r = testsupport::runDravik({"--device", name});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
