// The action sequence on a stand-in tool object: order, outputs, failures.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "actions.h"
#include "interrupt.h"
#include "options.h"
#include "seam.h"
#include "serial.h"

namespace {

// Records every call and answers with scripted results (0 unless set).
struct FakeTool {
    // Every call in the order it was made, with its arguments, for the tests to compare against
    // whole sequences.
    std::vector<std::string> calls;
    // Scripted return values keyed by the bare method name, so one entry covers every argument
    // form of that method.
    std::map<std::string, int> results;

    // The values that runActions prints from the tool after each successful scan, matching the
    // expected standard output below.
    std::string model = "Q950";
    std::string devMapSub = "2C-4S10";
    // Filled only by scanSerial, so a printed serial proves that the scan ran first.
    CSerial serialInfo;
    std::string biosInfo = "Bios Manufacturer: X\n";
    std::string virtMethod = "KVM";
    std::string virtSubMethod = "None";
    // With isEncrypted, these give the final "1\n0\n" of the full run.
    bool isVellicorn = true;
    bool isEncrypted = false;

    // Logs the call, then returns its scripted result or 0 when none is set.
    int answer(const std::string& call) {
        calls.push_back(call);
        // Looks up the text before '(': "writeSerial(5678,img)" is looked up as "writeSerial".
        // With no '(' the whole name is used, because substr up to npos takes everything.
        auto it = results.find(call.substr(0, call.find('(')));
        return it == results.end() ? 0 : it->second;
    }
    int scanModel() { return answer("scanModel"); }
    int scanSerial(const std::string& d) {
        serialInfo.fullString = "TVSN;1234";
        serialInfo.sn = "1234";
        return answer("scanSerial(" + d + ")");
    }
    int report() { return answer("report"); }
    void macAddrInfo(bool p) { answer(p ? "macAddrInfo(perm)" : "macAddrInfo"); }
    int writeSerial(const std::string& s, const std::string& d, std::optional<dev_t>) { return answer("writeSerial(" + s + "," + d + ")"); }
    int playSound(int p) { return answer("playSound(" + std::to_string(p) + ")"); }
    int setStatusLed(unsigned char c) { return answer("setStatusLed(" + std::to_string(c) + ")"); }
    int scanBiosVersion() { return answer("scanBiosVersion"); }
    int scanVirtualizationMethod() { return answer("scanVirtualizationMethod"); }
    int scanVirtualizationSubMethod() { return answer("scanVirtualizationSubMethod"); }
    // Always returns five lines whatever the argument, so sorted and unsorted runs print the same
    // text.
    std::string signature(bool sorted) {
        answer(sorted ? "signature(sorted)" : "signature");
        return "a\nb\nc\nd\ne\n";
    }
};

struct Outcome {
    int result;
    std::string out;
};

// Clears any interrupt left by an earlier test so that runActions starts from no signal. It
// captures stdout so the printed answers can be compared.
Outcome runWith(const COptions& o, FakeTool& tool) {
    dravik::clearInterrupt();
    testing::internal::CaptureStdout();
    int r = dravik::runActions(o, tool);
    return {r, testing::internal::GetCapturedStdout()};
}

// Switches on every action with concrete arguments, so each row of the table runs exactly once.
COptions all() {
    COptions o;
    o.applModel = o.applModel2 = o.origSerial = o.report = o.macAddress = true;
    o.parsedSerial = o.writeSerial = true;
    o.serial = "5678";
    o.device = "img";
    o.sound = 2;
    o.led = 7;
    o.biosVersion = o.virt = o.subVirt = o.signature = o.signatureSorted = true;
    o.vellicorn = o.encrypted = true;
    return o;
}

TEST(Actions, AllRowsRunOnceInTableOrder) {
    FakeTool tool;
    Outcome r = runWith(all(), tool);
    EXPECT_EQ(r.result, 0);
    // Four scanModel calls: -m and -c first, then one each for the vellicorn and encrypted rows at
    // the end. origSerial passes the device ("img"), while parsedSerial passes an empty one.
    EXPECT_EQ(tool.calls, (std::vector<std::string>{
                              "scanModel", "scanModel", "scanSerial(img)", "report", "macAddrInfo",
                              "scanSerial()", "writeSerial(5678,img)", "playSound(2)", "setStatusLed(7)",
                              "scanBiosVersion", "scanVirtualizationMethod", "scanVirtualizationSubMethod",
                              "signature", "signature(sorted)", "scanModel", "scanModel"}));
    // report and macAddrInfo print nothing through the fake. The BIOS text and each signature are
    // followed by one extra newline, and the final "1\n0\n" comes from isVellicorn true and
    // isEncrypted false.
    EXPECT_EQ(r.out,
              "Q950\n"             // -m
              "Q950\n2C-4S10\n"    // -c
              "TVSN;1234\n"        // -r
              "1234\n"             // -s
              "Bios Manufacturer: X\n\n"
              "KVM\nNone\n"
              "a\nb\nc\nd\ne\n\n"
              "a\nb\nc\nd\ne\n\n"
              "1\n0\n");
}

TEST(Actions, NoActionRunsNothing) {
    FakeTool tool;
    Outcome r = runWith(COptions(), tool);
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(tool.calls.empty());
    EXPECT_EQ(r.out, "");
}

// A failing row ends the sequence: what it prints, and that nothing after it runs.
TEST(Actions, FailingRowsEndTheSequence) {
    // failing is the scripted name, set switches on the one row under test, printed is what that
    // row still prints on failure, and lastCall is the only call expected.
    struct Case {
        const char* failing;
        void (*set)(COptions&);
        const char* printed;
        const char* lastCall;
    };
    const Case cases[] = {
        {"scanModel", [](COptions& o) { o.applModel = true; }, "", "scanModel"},
        {"scanModel", [](COptions& o) { o.applModel2 = true; }, "", "scanModel"},
        {"scanSerial", [](COptions& o) { o.origSerial = true; }, "none\n", "scanSerial(img)"},
        {"scanSerial", [](COptions& o) { o.parsedSerial = true; }, "none\n", "scanSerial()"},
        {"writeSerial", [](COptions& o) { o.writeSerial = true; }, "", "writeSerial(5678,img)"},
        {"scanBiosVersion", [](COptions& o) { o.biosVersion = true; }, "unknown\n", "scanBiosVersion"},
        {"scanVirtualizationMethod", [](COptions& o) { o.virt = true; }, "unknown\n", "scanVirtualizationMethod"},
        {"scanVirtualizationSubMethod", [](COptions& o) { o.subVirt = true; }, "unknown\n",
         "scanVirtualizationSubMethod"},
        {"scanModel", [](COptions& o) { o.vellicorn = true; }, "", "scanModel"},
        {"scanModel", [](COptions& o) { o.encrypted = true; }, "", "scanModel"},
    };
    // Each case starts from fresh options and a fresh tool, so one case's script can't reach the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastCall);
        COptions o;
        o.serial = "5678";
        o.device = "img";
        c.set(o);
        // Later rows that must not run (-o comes before -t and -E).
        if (!o.vellicorn && !o.encrypted) o.signatureSorted = true;
        // Always adds a later row (the encrypted check) whose scanModel would show up in calls if
        // the failure did not stop the run.
        o.encrypted = true;
        FakeTool tool;
        // -1 stands for a failure, and runActions is expected to return it unchanged.
        tool.results[c.failing] = -1;
        Outcome r = runWith(o, tool);
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.out, c.printed);
        // The failing call is both the first and the last one: the row under test ran and nothing
        // after it did.
        EXPECT_EQ(tool.calls, std::vector<std::string>{c.lastCall});
    }
}

// Failures of these rows leave the result at 0 and let later rows run. Only the last call is
// checked, which shows that the virt row still came after them.
TEST(Actions, FailuresOfReportSoundAndLedAreIgnored) {
    COptions o;
    o.report = o.macAddress = true;
    o.sound = 1;
    o.led = 0;
    o.virt = true;
    FakeTool tool;
    tool.results["report"] = -1;
    tool.results["playSound"] = -1;
    tool.results["setStatusLed"] = -1;
    Outcome r = runWith(o, tool);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "KVM\n");
    EXPECT_EQ(tool.calls.back(), "scanVirtualizationMethod");
}

// The BIOS row prints "unknown" on failure and returns -1, so the virt row behind it never asks
// the tool.
TEST(Actions, BiosFailureStopsBeforeVirtualization) {
    COptions o;
    o.biosVersion = o.virt = true;
    FakeTool tool;
    tool.results["scanBiosVersion"] = -1;
    Outcome r = runWith(o, tool);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.out, "unknown\n");
    EXPECT_EQ(tool.calls, std::vector<std::string>{"scanBiosVersion"});
}

// A negative sound pattern makes no playSound call at all. permanentMac turns macAddrInfo into its
// permanent form, and the parsed serial is read with an empty device even though one is set.
TEST(Actions, ParsedSerialIgnoresDeviceAndSoundNeedsPositivePattern) {
    COptions o;
    o.parsedSerial = true;
    o.device = "/dev/sdb";
    o.sound = -3;
    o.permanentMac = true;
    o.macAddress = true;
    FakeTool tool;
    Outcome r = runWith(o, tool);
    EXPECT_EQ(r.out, "1234\n");
    // macAddrInfo comes before scanSerial() because of the table order, not the order in which the
    // options were set.
    EXPECT_EQ(tool.calls, (std::vector<std::string>{"macAddrInfo(perm)", "scanSerial()"}));
}

TEST(Actions, InterruptStopsWithoutPrintingTheInterruptedAnswer) {
    struct Interrupting : FakeTool {
        // Notes SIGINT (2) during the call, then answers normally. This hides FakeTool's method,
        // which is not virtual, so it only takes effect while the tool is used as Interrupting.
        int scanBiosVersion() {
            dravik::noteInterrupt(2);
            return answer("scanBiosVersion");
        }
    };
    COptions o;
    o.virt = o.biosVersion = true;
    o.applModel = true;
    Interrupting tool;
    // Runs by hand rather than through runWith, whose FakeTool& parameter would make FakeTool's
    // scanBiosVersion the one called.
    dravik::clearInterrupt();
    testing::internal::CaptureStdout();
    int r = dravik::runActions(o, tool);
    std::string out = testing::internal::GetCapturedStdout();
    // An interrupt yields result 0, not an error, and leaves the signal recorded.
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(dravik::interrupted());
    // The interrupted BIOS answer is not printed, and the virt row never runs.
    EXPECT_EQ(out, "Q950\n");
    EXPECT_EQ(tool.calls, (std::vector<std::string>{"scanModel", "scanBiosVersion"}));
    // Clears the recorded SIGINT so it doesn't carry into later tests.
    dravik::clearInterrupt();
}

TEST(Interrupt, TerminationSignalIsNeverReplacedBySigint) {
    struct Case {
        std::vector<int> arrived;
        int recorded;
    };
    // SIGTERM or SIGHUP replaces a SIGINT before it, and the first of SIGTERM or SIGHUP stays,
    // e.g. {SIGHUP, SIGTERM, SIGINT} keeps SIGHUP. SIGUSR1 is never recorded, so the result is 0.
    const Case cases[] = {
        {{SIGINT}, SIGINT},
        {{SIGINT, SIGTERM}, SIGTERM},
        {{SIGINT, SIGHUP}, SIGHUP},
        {{SIGTERM, SIGINT}, SIGTERM},
        {{SIGHUP, SIGINT}, SIGHUP},
        {{SIGTERM, SIGHUP}, SIGTERM},
        {{SIGHUP, SIGTERM, SIGINT}, SIGHUP},
        {{SIGUSR1}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.arrived));
        dravik::clearInterrupt();
        for (int sig : k.arrived) dravik::noteInterrupt(sig);
        EXPECT_EQ(dravik::interruptSignal(), k.recorded);
    }
    dravik::clearInterrupt();
}

// The stand-in for the signal handler's quiet tool object: records whether
// the waits of its silencing ran in full.
struct QuietTool {
    // Static because finishAfterInterrupt creates the tool itself, leaving the test no instance to
    // inspect.
    static std::vector<std::string> calls;
    QuietTool() { calls.push_back("construct"); }
    int stopSound() {
        // sleepFor returns true only when its wait was not cut short.
        calls.push_back(dravik::sleepFor(1) ? "stopSound, waited" : "stopSound, wait cut short");
        return 0;
    }
};
std::vector<std::string> QuietTool::calls;

TEST(Actions, SilencingAfterInterruptWaitsInFull) {
    QuietTool::calls.clear();
    dravik::noteInterrupt(2);
    // After a SIGINT the finish returns 0 rather than ending the process.
    EXPECT_EQ(dravik::finishAfterInterrupt<QuietTool>(), 0);
    EXPECT_EQ(QuietTool::calls, (std::vector<std::string>{"construct", "stopSound, waited"}));
}

// Meets a further signal (`later`, none when 0) in the middle of its
// silencing, and says on standard output whether the silencing ran in full.
struct SignalledQuietTool {
    // Static for the same reason as QuietTool::calls: the template builds the tool, so the child
    // sets this beforehand.
    static int later;
    int stopSound() {
        // Raised inside the silencing. With catchInterrupts installed in the child, it must be
        // held back rather than cut the wait or the command short.
        if (later != 0) raise(later);
        const bool waited = dravik::sleepFor(1);
        // Checks that a command run through the seam also completes while the signal is pending.
        const bool commandRan = vesm::seam::system("true") == 0;
        std::fputs(waited && commandRan ? "in full" : "cut short", stdout);
        return 0;
    }
};
int SignalledQuietTool::later = 0;

// Runs the end of a run after the interrupt `first` in a child whose
// silencing meets `later`: what it printed, and its wait status.
std::pair<std::string, int> finishInChild(int first, int later) {
    int out[2];
    if (pipe(out) != 0) return {"no pipe", -1};
    // Flushes before forking so output still buffered in the parent is not written a second time
    // by the child.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        // Sends the child's stdout into the pipe for the parent to read.
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        // Installs the handlers so the later raise is caught instead of taking its default action
        // mid-silencing.
        dravik::catchInterrupts();
        dravik::noteInterrupt(first);
        SignalledQuietTool::later = later;
        const int status = dravik::finishAfterInterrupt<SignalledQuietTool>();
        // _exit skips stdio cleanup, so "in full" or "cut short" would be lost without this flush.
        std::fflush(stdout);
        // Reached only when the finish returns. For a termination signal the tests expect the
        // child to die of that signal before this line.
        _exit(status);
    }
    // The parent closes its write end so that read sees end-of-file once the child is gone.
    close(out[1]);
    std::string written;
    char buffer[64];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) written.append(buffer, n);
    close(out[0]);
    int status = -1;
    // Reaps the child. The -1 start stays only if waitpid fails.
    waitpid(pid, &status, 0);
    return {written, status};
}

// A further signal waits until the sound is silenced. Then the run ends as
// the two together would have ended it at any other moment: a SIGTERM or
// SIGHUP takes the place of a SIGINT before it, never of a SIGTERM or
// SIGHUP, and a second SIGINT changes nothing.
TEST(Actions, FurtherSignalWaitsUntilTheSoundIsSilenced) {
    struct Case {
        int first, later;
        // A signal number means the child must end by that signal.
        int endedBy;  // 0: exit status 0
    };
    const Case cases[] = {
        {SIGINT, 0, 0},
        {SIGINT, SIGINT, 0},
        {SIGINT, SIGTERM, SIGTERM},
        {SIGINT, SIGHUP, SIGHUP},
        {SIGTERM, SIGINT, SIGTERM},
        {SIGTERM, SIGHUP, SIGTERM},
        {SIGHUP, SIGTERM, SIGHUP},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.first) + " then " + std::to_string(k.later));
        const auto [out, status] = finishInChild(k.first, k.later);
        // Every case, including one with no further signal, must finish the silencing in full.
        EXPECT_EQ(out, "in full");
        if (k.endedBy == 0)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == k.endedBy) << status;
    }
}

// Silences by writing to standard output, which stays in the stream's
// buffer until someone flushes it.
struct WritingQuietTool {
    // Leaves " silenced" in the stdio buffer; the pipe makes stdout fully buffered.
    int stopSound() {
        std::fputs(" silenced", stdout);
        return 0;
    }
};

// "answer" and " silenced" are both still buffered when the process is to die by signal, so the
// finish must flush before the signal ends it.
TEST(Actions, TerminationEndsByTheSignalAfterSilencingWithOutputFlushed) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        std::fflush(stdout);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::fputs("answer", stdout);
            dravik::noteInterrupt(sig);
            dravik::finishAfterInterrupt<WritingQuietTool>();
            // Reached only if finishAfterInterrupt returns, which the test expects never to happen
            // for SIGTERM or SIGHUP.
            _exit(0);
        }
        close(out[1]);
        std::string written;
        char buffer[64];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) written.append(buffer, n);
        close(out[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(written, "answer silenced");
    }
}

}  // namespace
