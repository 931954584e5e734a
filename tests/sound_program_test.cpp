// The whole program on the PC speaker, watched with strace: the console tone
// requests of -a, and SIGINT, SIGTERM and SIGHUP in the middle of a pattern.
// The console is a node of the test's own, never this machine's.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

// Skips unless strace and a private mount namespace (with a console of its
// own) are usable here.
#define REQUIRE_CONSOLE_AND_STRACE() \
    do {                             \
        REQUIRE_PROGRAM("strace");   \
        REQUIRE_MOUNT_NAMESPACE();   \
    } while (0)

// Runs a shell script in a private mount namespace whose /sbin holds a
// stand-in modprobe running `body` (by default nothing): the program still
// asks for the speaker module, but no module is ever loaded into this
// machine's kernel. Its /dev is a tmpfs whose console is a null device:
// strace still shows every tone request, and none reaches this machine's
// console.
testsupport::RunResult withStandInModprobe(const std::string& script, const std::string& body = "") {
    const std::string prelude =
        "set -e\n"
        "mount --make-rprivate /\n"
        "mount -t tmpfs tmpfs /sbin\n"
        + testsupport::ownDevLines() +
        "mknod /dev/tty0 c 1 3\n"
        "printf '#!/bin/sh\\n%s\\n' '" + body + "' > /sbin/modprobe\n"
        "chmod +x /sbin/modprobe\n"
        "set +e\n";
    return testsupport::run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", prelude + script});
}

// The console requests in a raw strace log: "tone:<arg>" or "silence:<arg>".
std::vector<std::string> consoleRequests(const std::string& log) {
    std::vector<std::string> out;
    std::regex re("ioctl\\(0x[0-9a-f]+, (0x4b30|0x4b2f), (0x[0-9a-f]+|0)\\)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it) {
        out.push_back(std::string((*it)[1] == "0x4b30" ? "tone:" : "silence:") + (*it)[2].str());
    }
    return out;
}

using testsupport::kNoLeakCheck;

std::string traced(const testsupport::TempDir& dir, const std::string& args, const std::string& what) {
    // One log per process (-ff), so a call is never split across lines by
    // the background module load running at the same time.
    std::string log = dir.path() + "/strace";
    testsupport::RunResult r = withStandInModprobe(kNoLeakCheck + "strace -f -ff -o " + log + " -e trace=" + what +
                                                   " -e raw=ioctl " + DRAVIK_BINARY + " " + args + " >" +
                                                   dir.path() + "/output 2>&1; echo $?");
    EXPECT_EQ(r.out, "0\n") << args;
    return testsupport::sh("cat " + log + ".*").out;
}

TEST(SoundProgram, TonesOfEachPattern) {
    REQUIRE_CONSOLE_AND_STRACE();
    const std::string c = "tone:0x640474", e = "tone:0x640389", g = "tone:0x6402f9";
    struct Case {
        const char* args;
        std::vector<std::string> requests;
    };
    const Case cases[] = {
        {"-a 1", {c, e, g, c, e, g, c, e, g}},
        {"-a 2", {g, "tone:0x12c0326"}},
        {"-a 3", {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args);
        testsupport::TempDir dir;
        std::string log = traced(dir, k.args, "ioctl,execve");
        EXPECT_EQ(consoleRequests(log), k.requests);
        // The speaker module is asked for every time (in the background).
        EXPECT_NE(log.find("modprobe pcspkr"), std::string::npos);
    }
}

TEST(SoundProgram, SpeakerModuleLoadKeepsOffStandardOutput) {
    REQUIRE_MOUNT_NAMESPACE();
    // A stand-in modprobe that complains on its error output and lingers, as
    // a failing or slow module load does. Whatever it does, the answer must
    // come alone and at once: a reader of the tool's output waits for
    // whoever still holds it open. Nor does it get the tool's console: it
    // notes every descriptor of it that it holds.
    const std::string answer = testsupport::runDravik({"-x"}).out;
    for (const char* sound : {"-a 1", "-a 3"}) {
        SCOPED_TRACE(sound);
        testsupport::TempDir dir;
        const std::string script =
            "start=$(date +%s)\n"
            "out=$('" DRAVIK_BINARY "' " + std::string(sound) + " -x 2>" + dir.path() + "/errors | cat)\n"
            "printf '%s\\n' \"$out\"\n"
            "[ $(($(date +%s) - start)) -lt 3 ] || echo waited\n"
            "i=0; until [ -e " + dir.path() + "/looked ] || [ $i -gt 300 ]; do i=$((i+1)); sleep 0.01; done\n";
        const std::string held = dir.path() + "/console";
        testsupport::RunResult r = withStandInModprobe(
            script, "for f in /proc/$$/fd/*; do [ \"$(readlink \"$f\")\" != /dev/tty0 ] || echo \"$f\" >>" + held +
                        "; done; touch " + dir.path() + "/looked; echo \"modprobe: FATAL: Module pcspkr not found\" >&2; sleep 5");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, answer);
        EXPECT_EQ(testsupport::readFile(held), "");
    }
}

TEST(SoundProgram, PatternZeroTouchesNothing) {
    REQUIRE_CONSOLE_AND_STRACE();
    testsupport::TempDir dir;
    std::string log = traced(dir, "-a 0", "open,openat,ioctl,execve");
    EXPECT_EQ(log.find("tty0"), std::string::npos);
    EXPECT_EQ(log.find("modprobe"), std::string::npos);
    EXPECT_EQ(consoleRequests(log), std::vector<std::string>());
}

// The shell's status line and the strace log of `-a 1` interrupted by `sig`
// ("INT", "TERM", ...) right after its first tone.
struct Interrupted {
    std::string status;
    std::string log;
};

Interrupted interruptedAfterFirstTone(const testsupport::TempDir& dir, const std::string& sig) {
    std::string log = dir.path() + "/strace.log";
    // The signal goes to the traced dravik (strace's only child); strace
    // ends as its tracee did.
    std::string script =
        kNoLeakCheck + "strace -o " + log + " -e trace=ioctl -e raw=ioctl " + DRAVIK_BINARY +
        " -a 1 >" + dir.path() + "/output 2>&1 &\n"
        "sp=$!\n"
        "i=0\n"
        "until grep -qs 0x4b30 " + log + "; do\n"
        "  i=$((i+1)); [ $i -gt 500 ] && break; sleep 0.01\n"
        "done\n"
        "kill -" + sig + " $(cat /proc/$sp/task/$sp/children)\n"
        "wait $sp\n"
        "echo status=$?\n";
    testsupport::RunResult r = withStandInModprobe(script);
    return {r.out, testsupport::readFile(log)};
}

TEST(SoundProgram, SigintSilencesAndEndsWithStatus0) {
    REQUIRE_CONSOLE_AND_STRACE();
    testsupport::TempDir dir;
    Interrupted r = interruptedAfterFirstTone(dir, "INT");
    EXPECT_EQ(r.status, "status=0\n");
    std::vector<std::string> requests = consoleRequests(r.log);
    ASSERT_FALSE(requests.empty());
    EXPECT_LT(requests.size(), 10u);  // fewer than the nine tones, plus the silence
    EXPECT_EQ(requests.front(), "tone:0x640474");
    EXPECT_EQ(requests.back(), "silence:0");
}

TEST(SoundProgram, TerminationSignalsSilenceAndEndByTheSignal) {
    REQUIRE_CONSOLE_AND_STRACE();
    struct Case {
        const char* sig;
        const char* status;  // as a shell reports an end by the signal
    };
    for (const Case& k : {Case{"TERM", "status=143\n"}, Case{"HUP", "status=129\n"}}) {
        SCOPED_TRACE(k.sig);
        testsupport::TempDir dir;
        Interrupted r = interruptedAfterFirstTone(dir, k.sig);
        EXPECT_EQ(r.status, k.status);
        const std::string name = std::string("SIG") + k.sig;
        const std::string::size_type arrived = r.log.find("--- " + name + " ");
        ASSERT_NE(arrived, std::string::npos) << r.log;
        const std::vector<std::string> before = consoleRequests(r.log.substr(0, arrived));
        ASSERT_FALSE(before.empty()) << r.log;
        EXPECT_EQ(before.front(), "tone:0x640474");
        // Once the signal arrived: no more tones, only the silence.
        EXPECT_EQ(consoleRequests(r.log.substr(arrived)), std::vector<std::string>{"silence:0"}) << r.log;
        EXPECT_NE(r.log.find("+++ killed by " + name + " +++"), std::string::npos) << r.log;
    }
}

}  // namespace
