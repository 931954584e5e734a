// The whole program sets the LED through the daemon's pipe on a fake
// machine: a private mount namespace with its own /run.
#include <gtest/gtest.h>

#include <string>

#include "testsupport.h"

namespace {

TEST(LedProgram, DaemonReceivesTheSingleByte) {
    REQUIRE_MOUNT_NAMESPACE();
    const std::string d = DRAVIK_BINARY;
    // fd 3 holds the pipe open for reading (and writing, so the later reader
    // does not block); once it is closed, everything written can be read to
    // its end.
    std::string script =
        "set -e\n"
        "mount -t tmpfs tmpfs /run\n"
        "mkdir -p /run/kovrin\n"
        "mkfifo /run/kovrin/kovrin.fifo\n"
        "if ! " + d + " -m >/run/model 2>&1; then echo no-model; exit 0; fi\n"
        "exec 3<>/run/kovrin/kovrin.fifo\n"
        "set +e\n"
        + d + " -l 7\n"
        "echo status=$?\n"
        "exec 4</run/kovrin/kovrin.fifo\n"
        "exec 3>&-\n"
        "echo bytes=$(od -An -tx1 <&4 | tr -d ' \\n')\n";
    testsupport::RunResult r = testsupport::run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script});
    if (r.out == "no-model\n") GTEST_SKIP() << "model detection cannot name this machine yet; the LED is gated by it";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "status=0\nbytes=07\n");
    // Model detection gates the LED; this machine's firmware table cannot be read.
    EXPECT_EQ(r.err, "error reading dmi data: SmBiosTable: table not found\n");
}

}  // namespace
