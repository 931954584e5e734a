// The path root and the command hook that tests use to fake a machine.
#include <gtest/gtest.h>

#include "seam.h"

namespace {

// An empty root leaves absolute paths alone. A set root prefixes them without a doubled slash, and
// relative names are never prefixed.
TEST(Seam, PathsResolveUnderTheRoot) {
    EXPECT_EQ(vesm::seam::path("/proc/cpuinfo"), "/proc/cpuinfo");
    vesm::seam::setRoot("/tmp/fake/");
    EXPECT_EQ(vesm::seam::path("/proc/cpuinfo"), "/tmp/fake/proc/cpuinfo");
    EXPECT_EQ(vesm::seam::path("relative/name"), "relative/name");
    vesm::seam::setRoot("");
    EXPECT_EQ(vesm::seam::path("/proc/cpuinfo"), "/proc/cpuinfo");
}

// The hook gets the original line, and the line it returns is what runs, so exit 7 gives status 7.
// With a null hook, command returns the line as given.
TEST(Seam, CommandHookSeesAndReplacesCommandLines) {
    std::vector<std::string> seen;
    vesm::seam::setCommandHook([&](const std::string& line) {
        seen.push_back(line);
        return std::string("exit 7");
    });
    int status = vesm::seam::system("/sbin/modprobe pcspkr");
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(seen, std::vector<std::string>{"/sbin/modprobe pcspkr"});
    vesm::seam::setCommandHook(nullptr);
    EXPECT_EQ(vesm::seam::command("true"), "true");
}

}  // namespace
