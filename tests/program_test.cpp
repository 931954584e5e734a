// The whole program: exit statuses, stream texts and process set-up.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "seam.h"
#include "startup.h"
#include "testsupport.h"

namespace {

using testsupport::runDravik;

// With no options the program exits 0 without writing to either stream.
TEST(Program, NoOptionPrintsNothing) {
    testsupport::RunResult r = runDravik({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// Fewer than four characters, non-digits and a leading minus each fail with status 255 and two
// lines on stderr, the second reporting the option failure.
TEST(Program, RefusedSerialNumbers) {
    struct Case {
        const char* serial;
        const char* err;
    };
    const Case cases[] = {
        {"123", "Enter a at least 4 digit serial number!\nError processing options\n"},
        {"abcd", "abcd is not a valid serial number\nError processing options\n"},
        {"-1234", "-1234 is not a valid serial number\nError processing options\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        testsupport::RunResult r = runDravik({"-m", "-w", c.serial});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

// Only -q and --bogus get a message, in getopt's usual wording after the binary's path, and the
// run still ends with status 0.
TEST(Program, UnrecognisedOptionsAreReportedAndIgnored) {
    testsupport::RunResult r = runDravik({"-q", "--bogus", "-p", "stray", "--force"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(DRAVIK_BINARY) + ": invalid option -- 'q'\n" + DRAVIK_BINARY +
                         ": unrecognized option '--bogus'\n");
}

TEST(Program, InheritedSignalStateIsReset) {
    // An ignored SIGTERM and a blocked SIGUSR1 inherited from the parent
    // must both take their default action again.
    for (int sig : {SIGTERM, SIGUSR1}) {
        // The signal state is changed in a child, so the test process keeps its own.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(SIGTERM, SIG_IGN);
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGUSR1);
            sigprocmask(SIG_BLOCK, &set, nullptr);
            dravik::resetSignals();
            // After the reset, the signal's default action ends the child, so WIFSIGNALED holds.
            // The _exit below is reached only if the signal stayed ignored or blocked.
            raise(sig);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << sig;
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), sig);
        }
    }
}

// fcntl with F_GETFD fails on a closed descriptor, so the child checks that the opened one and its
// copies at 57 and 3 are gone while 0 to 2 stay open.
TEST(Program, InheritedDescriptorsAreClosed) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = open("/dev/null", O_RDONLY);
        int high = dup2(fd, 57);
        int first = dup2(fd, 3);  // the one most often inherited
        dravik::closeInheritedDescriptors();
        bool closed = fcntl(fd, F_GETFD) == -1 && fcntl(high, F_GETFD) == -1 && fcntl(first, F_GETFD) == -1;
        bool stdKept = fcntl(0, F_GETFD) != -1 && fcntl(1, F_GETFD) != -1 && fcntl(2, F_GETFD) != -1;
        // _exit ends the child without running the exit handlers and stream flushes it shares with
        // the test process; the status carries the result.
        _exit(closed && stdKept ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Program, OnlyListedDescriptorsAreClosed) {
    // The listing decides: a descriptor it leaves out stays open, and
    // entries that read as 0 to 2 are never closed.
    testsupport::TempDir root;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int listed = open("/dev/null", O_RDONLY);
        int unlisted = open("/dev/null", O_RDONLY);
        // The fake listing holds the listed descriptor's number, 1, 2 and a name that is no
        // number, and it leaves the unlisted one out.
        for (const std::string& entry : {std::to_string(listed), std::string("1"), std::string("2"),
                                         std::string("junk")})
            root.write("proc/self/fd/" + entry, "");
        // The root is set only in the child, so closeInheritedDescriptors reads the fake
        // proc/self/fd while the parent's root stays as it was.
        vesm::seam::setRoot(root.path());
        dravik::closeInheritedDescriptors();
        bool ok = fcntl(listed, F_GETFD) == -1 && fcntl(unlisted, F_GETFD) != -1 && fcntl(1, F_GETFD) != -1 &&
                  fcntl(2, F_GETFD) != -1;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
