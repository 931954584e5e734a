// The whole program and its outside commands, on a fake appliance (Q950d,
// whose buzzer is switched by ipmitool) inside a private mount namespace,
// with stand-in commands that sleep, talk or read:
// - an interrupt ends the command, its children and the run at once, as it
//   does at any other moment, and nothing more of the interrupted action is
//   printed;
// - run from a terminal, a command never stops on it, whether it writes to
//   the terminal under `stty tostop` or reads from it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "physmem.h"
#include "testsupport.h"

namespace {

// Shell lines that make the fake appliance: a /dev of its own (null, ipmi0
// and tty0 are null devices, mem the appliance's firmware), the machine's
// firmware directory hidden, and /usr/bin showing the stand-ins of dir/bin
// first, and /etc the files of dir/etc first, when the test wrote any.
// Every stand-in not written by the test is an ipmitool that only logs its
// arguments to dir/calls. T names the directory in the lines that follow.
std::string applianceLines(const testsupport::TempDir& dir) {
    testsupport::writeSystemFirmware(dir.path() + "/mem", "Vesmarin", "Sorvenal Firewall Q950d");
    if (testsupport::readFile(dir.path() + "/bin/ipmitool").empty())
        dir.write("bin/ipmitool", "#!/bin/sh\necho \"$*\" >>'" + dir.path() + "/calls'\n");
    return "set -e\n"
           "T='" + dir.path() + "'\n"
           "mount --make-rprivate /\n"
           + testsupport::ownDevLines() +
           "mknod /dev/ipmi0 c 1 3\n"
           "mknod /dev/tty0 c 1 3\n"
           + testsupport::ownFirmwareLines(dir.path() + "/mem") +
           "chmod +x \"$T\"/bin/*\n"
           "mount -t overlay overlay -o \"lowerdir=$T/bin:/usr/bin\" /usr/bin\n"
           "if [ -d \"$T/etc\" ]; then mount -t overlay overlay -o \"lowerdir=$T/etc:/etc\" /etc; fi\n"
           "set +e\n";
}

// A stand-in that hangs as a dying disk or controller does: it writes its
// sleeping child's process id to dir/sleeper, then waits for it.
std::string sleeping(const testsupport::TempDir& dir) {
    return "sleep 5 & echo $! >'" + dir.path() + "/sleeper'\nwait\n";
}

struct Interrupted {
    std::string status;    // "status=N" as the shell reports it
    long milliseconds;     // from the first signal to the end of the run (or a huge number)
    bool lingering;        // the command's sleeping child outlived the run
    std::string out, err;  // of dravik
    std::string shellErr;
};

// Runs dravik with `args` on the fake appliance. Once a sleeping stand-in
// has written dir/sleeper, the `signals` go to dravik alone, one after the
// other.
Interrupted interruptDuringCommand(const testsupport::TempDir& dir, const std::string& args,
                                   const std::vector<std::string>& signals) {
    std::string kills;
    for (const std::string& sig : signals) kills += "kill -" + sig + " $p\n";
    const std::string script =
        applianceLines(dir) +
        "'" DRAVIK_BINARY "' " + args + " >\"$T/out\" 2>\"$T/err\" &\n"
        "p=$!\n"
        "i=0\n"
        "until [ -s \"$T/sleeper\" ]; do\n"
        "  i=$((i+1)); [ $i -gt 500 ] && break; sleep 0.01\n"
        "done\n"
        "start=$(date +%s%N)\n" +
        kills +
        "wait $p\n"
        "echo status=$?\n"
        "echo $(( ($(date +%s%N) - start) / 1000000 ))\n"
        "s=$(cat \"$T/sleeper\" 2>/dev/null)\n"
        "i=0\n"
        "while [ -n \"$s\" ] && [ -e /proc/$s ] && [ \"$(cut -d' ' -f3 /proc/$s/stat 2>/dev/null)\" != Z ]; do\n"
        "  i=$((i+1)); if [ $i -gt 100 ]; then echo lingering; kill -KILL $s; break; fi; sleep 0.01\n"
        "done\n";
    testsupport::RunResult r = testsupport::run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script});
    Interrupted result{};
    const std::string::size_type statusEnd = r.out.find('\n');
    result.status = r.out.substr(0, statusEnd == std::string::npos ? r.out.size() : statusEnd + 1);
    result.milliseconds = statusEnd == std::string::npos ? 1L << 30 : std::atol(r.out.c_str() + statusEnd + 1);
    result.lingering = r.out.find("lingering") != std::string::npos;
    result.out = testsupport::readFile(dir.path() + "/out");
    result.err = testsupport::readFile(dir.path() + "/err");
    result.shellErr = r.err;
    return result;
}

const char* const kIpmiOn = "raw 0x1c 0x0a 0x02 0x00 0x01\n";
const char* const kIpmiOff = "raw 0x1c 0x0a 0x02 0x00 0x00\n";

TEST(InterruptProgram, SignalDuringIpmitoolEndsTheRunAtOnceAndSilences) {
    REQUIRE_MOUNT_NAMESPACE();
    struct Case {
        std::vector<std::string> signals;
        const char* status;  // as a shell reports an end by the signal
    };
    const Case cases[] = {
        {{"INT"}, "status=0\n"},
        {{"TERM"}, "status=143\n"},
        {{"HUP"}, "status=129\n"},
        // A SIGINT after a termination signal changes nothing.
        {{"TERM", "INT"}, "status=143\n"},
        {{"HUP", "INT"}, "status=129\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.signals));
        testsupport::TempDir dir;
        // Logs every call; the first "on" hangs.
        dir.write("bin/ipmitool",
                  "#!/bin/sh\n"
                  "echo \"$*\" >>'" + dir.path() + "/calls'\n"
                  "if [ \"$6\" = 0x01 ] && [ ! -e '" + dir.path() + "/sleeper' ]; then\n" +
                  sleeping(dir) + "fi\n");
        Interrupted r = interruptDuringCommand(dir, "-a 1", k.signals);
        EXPECT_EQ(r.status, k.status) << r.shellErr << r.err;
        EXPECT_LT(r.milliseconds, 1000);
        EXPECT_FALSE(r.lingering);
        // One beep begun, then only the silencing.
        EXPECT_EQ(testsupport::readFile(dir.path() + "/calls"), std::string(kIpmiOn) + kIpmiOff);
        EXPECT_EQ(r.out, "");
    }
}

TEST(InterruptProgram, SigtermDuringLsblkEndsTheRunAtOnce) {
    REQUIRE_MOUNT_NAMESPACE();
    testsupport::TempDir dir;
    dir.write("bin/lsblk", "#!/bin/sh\n" + sleeping(dir));
    Interrupted r = interruptDuringCommand(dir, "-s", {"TERM"});
    EXPECT_EQ(r.status, "status=143\n") << r.shellErr << r.err;
    EXPECT_LT(r.milliseconds, 1000);
    EXPECT_FALSE(r.lingering);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// The report looks for the root disk before its serial lines. Interrupted
// there, it prints nothing more: no empty serial that a caller could take
// for the machine's, and none of the lines after it, the identity files'
// included.
TEST(InterruptProgram, InterruptedReportPrintsNothingMore) {
    REQUIRE_MOUNT_NAMESPACE();
    struct Case {
        const char* sig;
        const char* status;
    };
    for (const Case& k : {Case{"INT", "status=0\n"}, Case{"TERM", "status=143\n"}}) {
        SCOPED_TRACE(k.sig);
        testsupport::TempDir dir;
        dir.write("bin/lsblk", "#!/bin/sh\n" + sleeping(dir));
        for (const char* file : {"sfserial", "sfmodel", "poolserial", "poolmodel"})
            dir.write(std::string("etc/vesmarin/") + file, "X1\n");
        Interrupted r = interruptDuringCommand(dir, "-e", {k.sig});
        EXPECT_EQ(r.status, k.status) << r.shellErr << r.err;
        EXPECT_LT(r.milliseconds, 1000);
        // What came before the lookup stays.
        EXPECT_EQ(r.out.compare(0, 15, "MODEL = Q950d\nD"), 0) << r.out;
        for (const char* key : {"\nSN", "\nSNTAG", "\nSFSN", "\nSFMODEL", "\nPOOLSN", "\nPOOLMODEL", "\nWIFI",
                                "\nVELLICORN", "\nENCRYPTED", "\n[macperm]"})
            EXPECT_EQ(r.out.find(key), std::string::npos) << key << " in\n" << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// Runs `args` as the foreground job of a pseudo-terminal of its own (a new
// devpts instance), after `stty STTY` there, on the fake appliance; a pid
// namespace of its own ends whatever is left once the run is over. What
// the terminal showed, with "status=N" after the run, or nothing of that
// when the run did not end within 10 s.
std::string onTerminal(const testsupport::TempDir& dir, const std::string& stty, const std::string& args) {
    const std::string script =
        applianceLines(dir) +
        "mkdir /dev/pts && mount -t devpts -o newinstance,ptmxmode=0666 ownpts /dev/pts || exit 1\n"
        "ln -s pts/ptmx /dev/ptmx\n"
        "timeout -s KILL 10 script -qec \"stty " + stty + "; '" DRAVIK_BINARY "' " + args +
        "; echo status=\\$?\" /dev/null >\"$T/terminal\" 2>&1\n";
    testsupport::RunResult r = testsupport::run(
        {"/usr/bin/unshare", "-m", "-p", "-f", "--kill-child", "--mount-proc", "/bin/sh", "-c", script});
    EXPECT_EQ(r.err, "");
    std::string shown = testsupport::readFile(dir.path() + "/terminal");
    // The terminal ends its lines with a carriage return.
    for (std::string::size_type at; (at = shown.find('\r')) != std::string::npos;) shown.erase(at, 1);
    return shown;
}

#define REQUIRE_TERMINAL()                  \
    do {                                    \
        REQUIRE_MOUNT_NAMESPACE();          \
        REQUIRE_PROGRAM("script");          \
        REQUIRE_PROGRAM("timeout");         \
    } while (0)

// ipmitool writes on both its streams, which its command line sends to the
// terminal. Under `stty tostop` a write from outside the foreground group
// would stop it; it passes, and the beeps run to their end.
TEST(TerminalProgram, CommandWritingToTheTerminalRunsThrough) {
    REQUIRE_TERMINAL();
    testsupport::TempDir dir;
    dir.write("bin/ipmitool",
              "#!/bin/sh\n"
              "echo \"$*\" >>'" + dir.path() + "/calls'\n"
              "for f in /proc/$$/fd/*; do\n"
              "  [ \"$(readlink \"$f\")\" = /dev/ipmi0 ] && echo \"$f\" >>'" + dir.path() + "/inherited'\n"
              "done\n"
              "echo \"switched $6\"\n"
              "echo \"noted $6\" >&2\n");
    const std::string shown = onTerminal(dir, "tostop", "-a 1");
    std::string beep;
    for (const char* part : {"switched 0x01\n", "noted 0x01\n", "switched 0x00\n", "noted 0x00\n"}) beep += part;
    EXPECT_EQ(shown, beep + beep + beep + "status=0\n");
    std::string calls;
    for (int i = 0; i < 3; ++i) calls += std::string(kIpmiOn) + kIpmiOff;
    EXPECT_EQ(testsupport::readFile(dir.path() + "/calls"), calls);
    // The tool's own descriptor of the IPMI device stays with the tool.
    EXPECT_EQ(testsupport::readFile(dir.path() + "/inherited"), "");
}

// lsblk reading the terminal (as nothing that the tool runs should): the
// read fails at once instead of stopping the command, and the run ends.
TEST(TerminalProgram, CommandReadingTheTerminalDoesNotStopTheRun) {
    REQUIRE_TERMINAL();
    testsupport::TempDir dir;
    dir.write("bin/lsblk",
              "#!/bin/sh\n"
              "if read line; then echo read >'" + dir.path() + "/read'; else echo failed >'" + dir.path() +
                  "/read'; fi\n");
    const std::string shown = onTerminal(dir, "-tostop", "-s");
    EXPECT_EQ(shown, "root disk autodetection failed: can not read serial!\nnone\nstatus=255\n");
    EXPECT_EQ(testsupport::readFile(dir.path() + "/read"), "failed\n");
}

}  // namespace
