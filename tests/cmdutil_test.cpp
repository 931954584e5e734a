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

// The process id a command line wrote to `file` with `echo $!`.
std::string pidIn(const std::string& file) {
    std::string pid = testsupport::readFile(file);
    if (!pid.empty() && pid.back() == '\n') pid.pop_back();
    return pid;
}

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
        const std::string pid = pidIn(sleeper);
        ASSERT_FALSE(pid.empty());
        const bool ended = ends(pid);
        EXPECT_TRUE(ended) << "the command's child " << pid << " lives on";
        if (!ended) kill(std::stoi(pid), SIGKILL);
        dravik::clearInterrupt();
    }
}

void doNothing(int) {}

// The terminal stops are ignored for the commands alone: after one has run,
// the tool's own dispositions of them are what they were (a handler for one,
// the default for the other here).
TEST(CommandInterrupt, TerminalStopsAreTheToolsOwnAgainAfterACommand) {
    dravik::catchInterrupts();
    struct sigaction handled = {}, byDefault = {}, saved[2];
    handled.sa_handler = doNothing;
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGTTIN, &handled, &saved[0]);
    sigaction(SIGTTOU, &byDefault, &saved[1]);
    for (const Runner& runner : kRunners) {
        SCOPED_TRACE(runner.name);
        EXPECT_TRUE(runner.run("true"));
        struct sigaction ttin, ttou;
        sigaction(SIGTTIN, nullptr, &ttin);
        sigaction(SIGTTOU, nullptr, &ttou);
        EXPECT_TRUE(ttin.sa_handler == doNothing);
        EXPECT_TRUE(ttou.sa_handler == SIG_DFL);
    }
    sigaction(SIGTTIN, &saved[0], nullptr);
    sigaction(SIGTTOU, &saved[1], nullptr);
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
        const std::string pid = pidIn(daemon);
        ASSERT_FALSE(pid.empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string stat = testsupport::readFile("/proc/" + pid + "/stat");
        const std::string::size_type close = stat.rfind(')');
        EXPECT_TRUE(close != std::string::npos && stat.compare(close, 4, ") S ") == 0) << "daemon " << pid << ": " << stat;
        kill(std::stoi(pid), SIGKILL);
    }
}

// Runs `body` in a forked child whose seccomp filter answers each of
// `syscalls` with errno `err`. The child's wait status: exit status 0 when
// `body` returned true; a child that hangs ends by SIGALRM after 10 s.
int inFilteredChild(const std::vector<long>& syscalls, int err, const std::function<bool()>& body) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        alarm(10);
        // Loads the call's number, then one comparison per call: a match
        // jumps to the refusal at the end.
        std::vector<struct sock_filter> filter = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr))};
        const std::size_t n = syscalls.size();
        for (std::size_t i = 0; i < n; ++i)
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(syscalls[i]),
                                      static_cast<__u8>(n - i), 0));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<__u32>(err)));
        struct sock_fprog program = {static_cast<unsigned short>(filter.size()), filter.data()};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(2);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

std::string describe(int status) {
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return "it hung";
    return "status " + std::to_string(status);
}

// Once an interrupt is recorded no command starts: the hook never sees the
// line and no shell is spawned. The child refuses every way to make a
// process, so a spawn shows as an error other than EINTR.
TEST(CommandInterrupt, NothingStartsOnceInterrupted) {
    const int status = inFilteredChild(
#ifdef SYS_fork
        {SYS_clone, SYS_clone3, SYS_fork, SYS_vfork},
#else
        {SYS_clone, SYS_clone3},
#endif
        EPERM, [] {
            // The filter bites: a command is refused its shell.
            if (vesm::seam::system("true") != -1 || errno != EPERM) return false;
            dravik::catchInterrupts();
            dravik::noteInterrupt(SIGINT);
            std::vector<std::string> seen;
            vesm::seam::setCommandHook([&seen](const std::string& line) {
                seen.push_back(line);
                return line;
            });
            bool refused = true;
            std::string out;
            for (std::string* output : {&out, static_cast<std::string*>(nullptr)}) {
                errno = 0;
                refused = vesm::seam::run("true", output) == -1 && errno == EINTR && refused;
            }
            return refused && seen.empty();
        });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);

    // Forgotten, the interrupt no longer stands in the way.
    dravik::catchInterrupts();
    dravik::noteInterrupt(SIGINT);
    dravik::clearInterrupt();
    for (const Runner& runner : kRunners) EXPECT_TRUE(runner.run("true")) << runner.name;
}

// Where the kernel gives no process descriptor to wait on (an older kernel,
// a seccomp filter), the wait for a command still ends with the command.
// Runs in a child whose filter refuses pidfd_open.
TEST(CommandInterrupt, WaitWithoutProcessDescriptorEndsWithTheCommand) {
    const int status = inFilteredChild({SYS_pidfd_open}, ENOSYS, [] {
        if (syscall(SYS_pidfd_open, getpid(), 0) >= 0 || errno != ENOSYS) return false;
        dravik::catchInterrupts();
        // The shell ends a while after its output did, so only a wait that
        // looks again notices.
        return vesm::seam::system("sleep 0.1") == 0 &&
               commandOutput("echo out; exec >&-; sleep 0.1") == Lines{"out"};
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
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
