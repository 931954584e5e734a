// Running shell commands and quoting their arguments.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cmdutil.h"
#include "interrupt.h"
#include "seam.h"
#include "testsupport.h"

namespace {

using vesm::cmdutil::commandOutput;
using vesm::cmdutil::escapeArg;
using Lines = std::vector<std::string>;

TEST(CommandOutput, LinesAsWritten) {
    struct Case {
        const char* command;
        Lines lines;
    };
    const Case cases[] = {
        {"printf 'a\\nb'", {"a", "b"}},                       // last line without newline
        {"printf '\\n\\n'", {"", ""}},
        {"true", {}},
        {"printf 'x \\r\\n'", {"x \r"}},                     // nothing but the newline is trimmed
        {"printf 'a\\000b\\nc\\n'", {"a", "c"}},              // cut at a NUL, next line intact
        {"echo one; echo two; exit 3", {"one", "two"}},      // exit code is not looked at
        {"head -c 5000 /dev/zero | tr '\\0' x", {std::string(5000, 'x')}},
        {"echo lost; kill -9 $$", {}},                       // a killed shell gives nothing
        {"echo lost; kill -TERM $$", {}},
        {"/nonexistent/dravik-program 2>&-", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(commandOutput(c.command), c.lines);
    }
}

TEST(CommandOutput, ShellReapedElsewhereStillGivesItsLines) {
    // With SIGCHLD ignored the kernel reaps the shell itself, so waiting for
    // it fails with ECHILD; the output itself is complete.
    auto old = std::signal(SIGCHLD, SIG_IGN);
    EXPECT_EQ(commandOutput("echo a; echo b"), (Lines{"a", "b"}));
    std::signal(SIGCHLD, old);
}

TEST(CommandOutput, GoesThroughTheCommandSeam) {
    std::vector<std::string> seen;
    vesm::seam::setCommandHook([&](const std::string& line) {
        seen.push_back(line);
        return std::string("echo replaced");
    });
    EXPECT_EQ(commandOutput("echo original"), Lines{"replaced"});
    vesm::seam::setCommandHook(nullptr);
    EXPECT_EQ(seen, Lines{"echo original"});
}

// Both ways the tool runs a command line; true when it ran and ended normally.
struct Runner {
    const char* name;
    std::function<bool(const std::string&)> run;
};
const Runner kRunners[] = {
    {"commandOutput", [](const std::string& line) { return !commandOutput(line + "; echo end").empty(); }},
    {"system", [](const std::string& line) { return vesm::seam::system(line) == 0; }},
};

// True once process `pid` is gone or a zombie, waiting up to a second.
bool ends(const std::string& pid) {
    for (int i = 0; i < 100; ++i) {
        std::string stat = testsupport::readFile("/proc/" + pid + "/stat");
        std::string::size_type close = stat.rfind(')');
        if (stat.empty() || (close != std::string::npos && stat.compare(close, 4, ") Z ") == 0)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(CommandInterrupt, SignalEndsTheCommandAndItsChildrenAtOnce) {
    dravik::catchInterrupts();
    for (const Runner& runner : kRunners) {
        SCOPED_TRACE(runner.name);
        testsupport::TempDir dir;
        const std::string sleeper = dir.path() + "/sleeper";
        // The shell signals this process, then waits for its sleeping child.
        const std::string line = "echo early; sleep 5 & echo $! >" + sleeper + "; kill -TERM $PPID; wait";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(runner.run(line));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 2000);
        EXPECT_EQ(dravik::interruptSignal(), SIGTERM);
        std::string pid = testsupport::readFile(sleeper);
        if (!pid.empty() && pid.back() == '\n') pid.pop_back();
        ASSERT_FALSE(pid.empty());
        const bool ended = ends(pid);
        EXPECT_TRUE(ended) << "the command's child " << pid << " lives on";
        if (!ended) kill(std::stoi(pid), SIGKILL);
        dravik::clearInterrupt();
    }
}

TEST(CommandInterrupt, NothingStartsOnceInterrupted) {
    dravik::catchInterrupts();
    dravik::noteInterrupt(SIGINT);
    testsupport::TempDir dir;
    for (const Runner& runner : kRunners) {
        SCOPED_TRACE(runner.name);
        const std::string marker = dir.path() + "/" + runner.name;
        EXPECT_FALSE(runner.run("touch " + marker));
        EXPECT_NE(access(marker.c_str(), F_OK), 0);
    }
    // Forgotten, the interrupt no longer stands in the way.
    dravik::clearInterrupt();
    for (const Runner& runner : kRunners) EXPECT_TRUE(runner.run("true")) << runner.name;
}

// A command line that starts a daemon in the background (the LED's does)
// has ended once its shell has: the daemon, still in the shell's process
// group, lives on.
TEST(CommandInterrupt, BackgroundDaemonOutlivesItsCommandLine) {
    dravik::catchInterrupts();
    for (const Runner& runner : kRunners) {
        SCOPED_TRACE(runner.name);
        testsupport::TempDir dir;
        const std::string daemon = dir.path() + "/daemon";
        EXPECT_TRUE(runner.run("sleep 30 >" + dir.path() + "/log 2>&1 & echo $! >" + daemon));
        std::string pid = testsupport::readFile(daemon);
        if (!pid.empty() && pid.back() == '\n') pid.pop_back();
        ASSERT_FALSE(pid.empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string stat = testsupport::readFile("/proc/" + pid + "/stat");
        const std::string::size_type close = stat.rfind(')');
        EXPECT_TRUE(close != std::string::npos && stat.compare(close, 4, ") S ") == 0) << "daemon " << pid << ": " << stat;
        kill(std::stoi(pid), SIGKILL);
    }
}

// Where the kernel gives no process descriptor to wait on (an older kernel,
// a seccomp filter), the wait for a command still ends with the command.
// Runs in a child whose filter refuses pidfd_open, and which a hanging wait
// makes end by SIGALRM.
TEST(CommandInterrupt, WaitWithoutProcessDescriptorEndsWithTheCommand) {
    std::fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(10);
        struct sock_filter refusePidfd[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog program = {static_cast<unsigned short>(std::size(refusePidfd)), refusePidfd};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(2);
        if (syscall(SYS_pidfd_open, getpid(), 0) >= 0 || errno != ENOSYS) _exit(3);
        dravik::catchInterrupts();
        // The shell ends a while after its output did, so only a wait that
        // looks again notices.
        const bool ran = vesm::seam::system("sleep 0.1") == 0 &&
                         commandOutput("echo out; exec >&-; sleep 0.1") == Lines{"out"};
        _exit(ran ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? "the wait hung" : "status " + std::to_string(status));
}

TEST(EscapeArg, Quoting) {
    EXPECT_EQ(escapeArg(""), "''");
    EXPECT_EQ(escapeArg("/dev/sda"), "'/dev/sda'");
    EXPECT_EQ(escapeArg("ab'c"), "'ab'\"'\"'c'");
    EXPECT_EQ(escapeArg("''"), "''\"'\"''\"'\"''");
}

TEST(EscapeArg, ShellReadsTheArgumentBackAndRunsNothingElse) {
    testsupport::TempDir dir;
    const std::string marker = dir.path() + "/ran";
    const std::string texts[] = {
        "a b  c",
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "x; touch " + marker,
        "'; touch " + marker + "; '",
        "\"; touch " + marker + "; \"",
        "back\\slash\\",
        "$HOME ${HOME} $1 * ?",
        "| touch " + marker + " &",
        "\t-n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(commandOutput("printf '%s\\n' " + escapeArg(text)), Lines{text});
        EXPECT_NE(access(marker.c_str(), F_OK), 0);
    }
}

}  // namespace
