// The whole program listing MAC addresses on this machine.
//
// Process 1's network namespace file is closed to the tool here, so the
// listing runs in a pid namespace of its own, where the tool may open it
// (its process 1 stays in the host's network namespace). A private /run
// hides the named namespaces that other tests make meanwhile.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunResult;

const char kPrivateRun[] = "mount -t tmpfs tmpfs /run && exec \"$0\" \"$@\"";

// Runs `argv` in a private mount namespace with an empty /run, and in a pid
// namespace of its own when `ownPid`.
RunResult runWithPrivateRun(bool ownPid, std::vector<std::string> argv) {
    std::vector<std::string> cmd{"/usr/bin/unshare", "-m"};
    if (ownPid) cmd.insert(cmd.end(), {"-p", "-f", "--mount-proc"});
    cmd.insert(cmd.end(), {"/bin/sh", "-c", kPrivateRun});
    cmd.insert(cmd.end(), argv.begin(), argv.end());
    return testsupport::run(cmd);
}

std::vector<std::string> dravik(std::vector<std::string> args) {
    args.insert(args.begin(), DRAVIK_BINARY);
    return args;
}

std::string mountOfSys() {
    std::istringstream lines(testsupport::readFile("/proc/self/mountinfo"));
    for (std::string line; std::getline(lines, line);)
        if (line.find(" /sys ") != std::string::npos) return line;
    return "";
}

// The n-th blank-separated word of a command's output.
std::string word(const std::string& command, size_t n) {
    std::istringstream words(testsupport::sh(command).out);
    std::string w;
    for (size_t i = 0; i <= n && (words >> w); ++i) {
    }
    return w;
}

TEST(MacInfoProgram, CurrentAddressOfEth0) {
    REQUIRE_MOUNT_NAMESPACE();
    std::string address = word("ip -br link show dev eth0", 2);
    ASSERT_EQ(address.size(), 17u);
    std::string hostSys = mountOfSys();

    RunResult r = runWithPrivateRun(true, dravik({"-M"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("ETH0 = " + address + "\n"), std::string::npos) << r.out;
    // lo and the ifb links are virtual.
    EXPECT_EQ(r.out.find("LO = "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("IFB"), std::string::npos) << r.out;

    EXPECT_EQ(mountOfSys(), hostSys);
    EXPECT_TRUE(fs::exists("/sys/class/net/eth0"));
}

TEST(MacInfoProgram, PermanentAddressOfEth0) {
    REQUIRE_MOUNT_NAMESPACE();
    REQUIRE_PROGRAM("ethtool");
    std::string address = word("ethtool -P eth0", 2);  // "Permanent address: ..."
    ASSERT_EQ(address.size(), 17u);

    // Standard error is not compared: a link that another test deletes
    // between the listing and its request would rightly show up there.
    RunResult r = runWithPrivateRun(true, dravik({"-M", "-P"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("ETH0 = " + address + "\n"), std::string::npos) << r.out;
}

TEST(MacInfoProgram, RemountStepsInOrder) {
    REQUIRE_MOUNT_NAMESPACE();
    REQUIRE_PROGRAM("strace");
    testsupport::TempDir dir;
    std::string trace = dir.path() + "/trace";
    // The leak checker of a sanitizer build cannot run under ptrace.
    RunResult r = runWithPrivateRun(
        true, {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-qq", "-o", trace, "-e", "trace=setns,unshare,mount,umount2", DRAVIK_BINARY, "-M"});
    ASSERT_EQ(r.status, 0) << r.err;

    // Each step as one word, with its result; once for the default namespace
    // in the list and once for the return to it.
    const std::pair<std::regex, const char*> steps[] = {
        {std::regex(R"(^setns\(\d+, CLONE_NEWNET\))"), "setns"},
        {std::regex(R"(^unshare\(CLONE_NEWNS\))"), "unshare"},
        {std::regex(R"(^mount\("", "/", [^,]+, MS_REC\|MS_SLAVE, NULL\))"), "slave"},
        {std::regex(R"(^umount2\("/sys", MNT_DETACH\))"), "umount"},
        {std::regex(R"(^mount\("default", "/sys", "sysfs", 0, NULL\))"), "sysfs"},
    };
    std::string seen;
    std::istringstream lines(testsupport::readFile(trace));
    for (std::string line; std::getline(lines, line);) {
        std::string step = line;
        for (const auto& [pattern, name] : steps)
            if (std::regex_search(line, pattern)) step = name;
        bool ok = std::regex_search(line, std::regex(R"(= 0$)"));
        seen += step + (ok ? "" : " FAILED") + "\n";
    }
    EXPECT_EQ(seen, "setns\nunshare\nslave\numount\nsysfs\nsetns\nunshare\nslave\numount\nsysfs\n");
}

TEST(MacInfoProgram, DefaultNamespaceClosedOutsideOwnPidNamespace) {
    REQUIRE_MOUNT_NAMESPACE();
    int fd = open("/proc/1/ns/net", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        GTEST_SKIP() << "process 1's network namespace is open to this machine's root";
    }
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-M"}, {"-M", "-P"}}) {
        SCOPED_TRACE(args.back());
        RunResult r = runWithPrivateRun(false, dravik(args));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: cannot switch to namespace default\n");
    }
}

}  // namespace
