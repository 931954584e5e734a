// The status LED request: a real FIFO under a fake root stands in for the
// LED daemon's pipe; the daemon start is a recorded shell command.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "deviceio_fake.h"
#include "dravik.h"
#include "led.h"
#include "seam.h"
#include "testsupport.h"

namespace {

using Log = std::vector<std::string>;
using testsupport::FakeDeviceIo;

// The exact lines the hook records for the daemon start, wrapped as "system(...)". kNohupStart is
// expected when usr/bin/nohup exists under the fake root, and kPlainStart when it does not.
const std::string kNohupStart = "system(/usr/bin/nohup /opt/tarvo/bin/kovrin > /dev/null &)";
const std::string kPlainStart = "system(/opt/tarvo/bin/kovrin > /dev/null &)";

// A fake machine whose daemon pipe exists; the test may hold its read end.
struct LedMachine {
    // Set as the seam root in the constructor, so every path the code under test opens lands
    // inside this temporary tree.
    testsupport::TempDir root;
    std::string fifo;
    // Stays -1 until startReading; the tests treat an open read end as a running daemon.
    int reader = -1;

    // setRoot comes first so the code sees this tree. Writing run/kovrin/.keep creates the
    // directory that mkfifo needs, because mkfifo makes no parent directories. A failed mkfifo
    // throws and ends the test.
    LedMachine() {
        vesm::seam::setRoot(root.path());
        root.write("run/kovrin/.keep", "");
        fifo = root.path() + "/run/kovrin/kovrin.fifo";
        if (mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    }
    // Resetting the root to "" keeps later tests from seeing this deleted tree.
    ~LedMachine() {
        if (reader >= 0) close(reader);
        vesm::seam::setRoot("");
    }
    // O_NONBLOCK keeps this open from waiting for a writer, and it makes later reads return at
    // once when the pipe is empty.
    void startReading() { reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK); }
    // Everything the daemon would have received so far.
    std::string received() {
        std::string bytes;
        char buf[256];
        ssize_t n;
        while (reader >= 0 && (n = read(reader, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
        return bytes;
    }
};

// Marks the model as already scanned, so setStatusLed uses the given string instead of running
// model detection; verbosity is 0.
std::unique_ptr<CDravik> toolFor(const std::string& model) {
    auto tool = std::make_unique<CDravik>(0);
    tool->modelScanned = true;
    tool->model = model;
    return tool;
}

TEST(Led, DaemonReadingGetsTheOneByte) {
    // Code 0 checks that a zero byte is still sent as one byte rather than nothing.
    for (unsigned char code : {0, 7, 9}) {
        SCOPED_TRACE(static_cast<int>(code));
        LedMachine m;
        m.startReading();
        FakeDeviceIo io;
        testing::internal::CaptureStderr();
        EXPECT_EQ(toolFor("VM")->setStatusLed(code), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(m.received(), std::string(1, static_cast<char>(code)));
        // With a reader already present, the first open succeeds, so no start command runs and
        // there is no wait.
        EXPECT_EQ(io.log, Log());  // nothing started, no wait
    }
}

TEST(Led, ModelsWithoutLedAreLeftAlone) {
    struct Case {
        const char* model;
        bool written;
    };
    // Only exact "Q715" and "Q830b" get no byte; "q715" and "Q715b" do, so the match is
    // case-sensitive and whole-string. The result is 0 either way.
    const Case cases[] = {{"Q715", false}, {"Q830b", false}, {"Q715b", true}, {"q715", true}, {"Q950", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        LedMachine m;
        m.startReading();
        FakeDeviceIo io;
        EXPECT_EQ(toolFor(c.model)->setStatusLed(5), 0);
        EXPECT_EQ(m.received(), c.written ? "\x05" : "");
        EXPECT_EQ(io.log, Log());
    }
}

TEST(Led, DaemonStartAndOneRetry) {
    struct Case {
        const char* what;
        bool haveNohup;
        bool daemonComesUp;
        std::string command;
        int result;
        const char* err;
    };
    const Case cases[] = {
        {"nohup, daemon starts", true, true, kNohupStart, 0, ""},
        {"no nohup, daemon starts", false, true, kPlainStart, 0, ""},
        {"daemon never reads", true, false, kNohupStart, -1, "could not open fifo\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LedMachine m;
        if (c.haveNohup) m.root.write("usr/bin/nohup", "");
        FakeDeviceIo io;
        // The start command "starts the daemon": it opens the pipe to read.
        vesm::seam::setCommandHook([&](const std::string& line) {
            io.log.push_back("system(" + line + ")");
            if (c.daemonComesUp) m.startReading();
            return std::string("true");
        });
        testing::internal::CaptureStderr();
        EXPECT_EQ(toolFor("VM")->setStatusLed(8), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        // In all three cases there is exactly one start and one sleep: a second failure is not
        // retried again.
        EXPECT_EQ(io.log, Log({c.command, "sleep(1000000)"}));
        EXPECT_EQ(m.received(), c.daemonComesUp ? "\x08" : "");
    }
}

// No run/kovrin directory and no nohup under the root, so the plain start runs, the retry still
// finds no pipe, and the result is -1.
TEST(Led, MissingPipeDirectory) {
    testsupport::TempDir root;
    vesm::seam::setRoot(root.path());
    FakeDeviceIo io;
    testing::internal::CaptureStderr();
    EXPECT_EQ(toolFor("VM")->setStatusLed(1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "could not open fifo\n");
    EXPECT_EQ(io.log, Log({kPlainStart, "sleep(1000000)"}));
}

TEST(Led, SigintDuringTheDaemonWaitEndsQuietly) {
    LedMachine m;
    FakeDeviceIo io;
    // A sleep that returns false stands for an interrupted wait; the call then gives -1 without
    // the "could not open fifo" message.
    io.onSleep = [](unsigned long) { return false; };
    testing::internal::CaptureStderr();
    EXPECT_EQ(toolFor("VM")->setStatusLed(1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Led, FullPipeIsAFailedWrite) {
    LedMachine m;
    m.startReading();
    // Fills the pipe from a second writer so the LED byte has no room.
    int filler = open(m.fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    char block[4096] = {};
    while (write(filler, block, sizeof block) > 0) {
    }
    // Writes of 4096 bytes are atomic and fail once less than that is free, so single bytes fill
    // the rest.
    while (write(filler, block, 1) > 0) {
    }
    FakeDeviceIo io;
    testing::internal::CaptureStderr();
    EXPECT_EQ(toolFor("VM")->setStatusLed(3), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "could not write to fifo\n");
    close(filler);
}

TEST(Led, ReaderGoneIsAFailedWriteNotADeadProcess) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // A pipe with no read end: writing gives EPIPE, and SIGPIPE at its default disposition would
    // end the test process, so writeLedCode must survive it and return -1.
    close(p[0]);
    signal(SIGPIPE, SIG_DFL);  // a write without reader would kill the process
    testing::internal::CaptureStderr();
    EXPECT_EQ(dravik::writeLedCode(p[1], 7), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "could not write to fifo\n");
    close(p[1]);
    // The process's own SIGPIPE disposition is back as it was.
    struct sigaction now = {};
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
