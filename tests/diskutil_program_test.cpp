// The whole program asked to use a partition with -d.
#include <gtest/gtest.h>

#include <string>

#include "loopdevice.h"
#include "testsupport.h"

namespace {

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
    const std::string question = "WARNING: " + part +
                                 " does not look like a disk drive, but like a partition. Proceeding may damage "
                                 "this partition seriously.\nDo you really want to proceed? [yes/no] ";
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
        EXPECT_EQ(r.err, question);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(PartitionQuestion, DiskIsNotQuestioned) {
    // End of input would decline a question: status 0 shows none was asked.
    testsupport::LoopDevice loop(image, true);
    ASSERT_TRUE(loop.ok()) << loop.error();
    testsupport::RunResult r = testsupport::runDravik({"--device", loop.device()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
}

}  // namespace
