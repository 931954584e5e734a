// The model answers of the whole program on this machine, a KVM guest whose
// firmware table cannot be read, and on the same machine made to look like
// an encrypted vellicorn appliance inside a private mount namespace.
#include <gtest/gtest.h>

#include <string>

#include "testsupport.h"

namespace {

using testsupport::runDravik;

const char* const dmiErrorPrefix = "error reading dmi data: ";

// Exactly one line, the firmware table's error.
void expectOnlyDmiError(const std::string& err) {
    EXPECT_EQ(err.rfind(dmiErrorPrefix, 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

TEST(ModelProgram, VirtualMachineHasNoPortLayout) {
    testsupport::RunResult r = runDravik({"-c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "VM\n\n");
    expectOnlyDmiError(r.err);
}

TEST(ModelProgram, DetectionRunsOnceForAllModelAnswers) {
    testsupport::RunResult r = runDravik({"-E", "-m", "-t", "-c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "VM\nVM\n\n0\n0\n");
    expectOnlyDmiError(r.err);
}

TEST(ModelProgram, EncryptedVellicornMachine) {
    REQUIRE_MOUNT_NAMESPACE();
    testsupport::TempDir dir;
    // /etc gets an overlay holding the vellicorn marker and the block-device
    // directory a dm-0 whose identity is that of an encrypted mapping; the
    // real tree is never written.
    const std::string script =
        "set -e\n"
        "mount --make-rprivate /\n"
        "T='" + dir.path() + "'\n"
        "mount -t tmpfs tmpfs \"$T\"\n"
        "mkdir -p \"$T/up/tarvo\" \"$T/work\" \"$T/block/dm-0/dm\"\n"
        ": > \"$T/up/tarvo/vellicorn\"\n"
        "printf 'CRYPT-LUKS2-1d5c0f0e' > \"$T/block/dm-0/dm/uuid\"\n"
        "mount -t overlay overlay -o \"lowerdir=/etc,upperdir=$T/up,workdir=$T/work\" /etc\n"
        "mount --bind \"$T/block\" /sys/devices/virtual/block\n"
        "exec '" DRAVIK_BINARY "' -t -E\n";
    testsupport::RunResult r = testsupport::run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\n1\n");
    expectOnlyDmiError(r.err);
}

}  // namespace
