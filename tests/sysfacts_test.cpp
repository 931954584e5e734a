// Processor, kernel and BIOS facts read from a fake /proc and /sys.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "dravik.h"
#include "seam.h"
#include "testsupport.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Each case builds its own Tool, so no field set by one run reaches the next; the constructor body
// points the seam root at the temporary directory, so /proc and /sys paths resolve inside it.
struct Tool {
    testsupport::TempDir root;
    CDravik tool{0, CPCI()};
    Tool() { vesm::seam::setRoot(root.path()); }
};

// The value is cut from a fixed column, the length of the key with its tab, colon and space, and
// the serial key still matches mid-line. So "model name serial number\t: x" cut after 13
// characters gives "rial number\t: x", and cut after 16 for the serial key gives "l number\t: x".
// The last matching line wins even when its value is empty, and an empty model fails.
TEST(CpuModel, LinesOfProcCpuinfo) {
    struct Case {
        const char* name;
        const char* cpuinfo;
        int result;
        const char* model;
        const char* serial;
        const char* err;
    };
    const Case cases[] = {
        {"last model name wins",
         "processor\t: 0\nmodel name\t: Intel(R) Atom(TM) C3558\n\nprocessor\t: 1\n"
         "model name\t: AMD EPYC 7B12\nflags\t\t: fpu\n",
         0, "AMD EPYC 7B12", "", ""},
        {"serial number line", "model name\t: ARMv8\nserial number\t: 00000000c0ffee\n", 0, "ARMv8",
         "00000000c0ffee", ""},
        {"one line matching both", "model name serial number\t: x\n", 0, "rial number\t: x", "l number\t: x", ""},
        {"value column empty", "model name\t: \n", -1, "", "", "Could not detect CPU model\n"},
        {"line shorter than the value column", "model name\nserial number\n", -1, "", "",
         "Could not detect CPU model\n"},
        {"empty value after a good one", "model name\t: A\nmodel name\t: \n", -1, "", "",
         "Could not detect CPU model\n"},
        {"no matching line", "processor\t: 0\n", -1, "", "", "Could not detect CPU model\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tool t;
        t.root.write("proc/cpuinfo", c.cpuinfo);
        CaptureStderr();
        // Every -1 case prints the same single error line, and a success prints nothing at
        // verbosity 0.
        EXPECT_EQ(t.tool.detectCPUModel(), c.result);
        EXPECT_EQ(GetCapturedStderr(), c.err);
        EXPECT_EQ(t.tool.cpuModel, c.model);
        EXPECT_EQ(t.tool.cpuSerial, c.serial);
    }
}

// At verbosity 1 both Found lines are printed before the outcome is judged, even with empty
// fields, so a failure shows them ahead of the error line.
TEST(CpuModel, VerboseLinesAndKeptFields) {
    Tool t;
    t.tool.verbosity = 1;
    t.root.write("proc/cpuinfo", "processor\t: 0\n");
    CaptureStderr();
    EXPECT_EQ(t.tool.detectCPUModel(), -1);
    EXPECT_EQ(GetCapturedStderr(), "Found CPU \nFound Serial \nCould not detect CPU model\n");

    // Fields are only ever overwritten by a matching line.
    t.tool.cpuSerial = "earlier";
    // Only the model key is present, so the serial keeps the value set above and the Found line
    // shows it.
    t.root.write("proc/cpuinfo", "model name\t: Xeon\n");
    CaptureStderr();
    EXPECT_EQ(t.tool.detectCPUModel(), 0);
    EXPECT_EQ(GetCapturedStderr(), "Found CPU Xeon\nFound Serial earlier\n");
    EXPECT_EQ(t.tool.cpuSerial, "earlier");
}

// With no /proc/cpuinfo in the tree neither Found line appears, unlike a file without matches, and
// the stored model is left as it was.
TEST(CpuModel, MissingFileChangesNothing) {
    Tool t;
    t.tool.verbosity = 1;
    t.tool.cpuModel = "kept";
    CaptureStderr();
    EXPECT_EQ(t.tool.detectCPUModel(), -1);
    EXPECT_EQ(GetCapturedStderr(), "Could not detect CPU model\n");
    EXPECT_EQ(t.tool.cpuModel, "kept");
}

// The release is the text after "Linux version " on the first line holding it, cut before its
// second dot: "6.1.0-13-amd64 ..." gives "6.1". With one dot the text up to the line end is kept
// ("5.10 custom"), and with none "6" is kept; a line without the full marker, or an empty release,
// fails.
TEST(KernelVersion, LinesOfProcVersion) {
    struct Case {
        const char* name;
        const char* version;
        int result;
        const char* kernel;
        const char* err;
    };
    const Case cases[] = {
        {"debian release",
         "Linux version 6.1.0-13-amd64 (debian-kernel@lists.debian.org) (gcc-12 (Debian 12.2.0-14) "
         "12.2.0) #1 SMP PREEMPT_DYNAMIC Debian 6.1.55-1 (2023-09-29)\n",
         0, "6.1", ""},
        {"three-part release", "Linux version 5.10.0-8-amd64 (x) #1\n", 0, "5.10", ""},
        {"single dot in the line", "Linux version 5.10 custom\n", 0, "5.10 custom", ""},
        {"no dot at all", "Linux version 6\n", 0, "6", ""},
        {"only the first marked line", "booted\nLinux version 4.19.0 a\nLinux version 6.1.0 b\n", 0,
         "4.19", ""},
        {"no marked line", "Linux 6.1.0\n", -1, "", "Could not detect kernel version\n"},
        {"empty release", "Linux version \n", -1, "", "Could not detect kernel version\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tool t;
        t.root.write("proc/version", c.version);
        CaptureStderr();
        EXPECT_EQ(t.tool.detectKernelVersion(), c.result);
        EXPECT_EQ(GetCapturedStderr(), c.err);
        EXPECT_EQ(t.tool.kernelVersion, c.kernel);
    }
}

// At verbosity 2 a missing file prints only the error line, and a found release prints one Found
// line.
TEST(KernelVersion, VerboseLineMissingFileAndKeptValue) {
    Tool t;
    t.tool.verbosity = 2;
    CaptureStderr();
    EXPECT_EQ(t.tool.detectKernelVersion(), -1);
    EXPECT_EQ(GetCapturedStderr(), "Could not detect kernel version\n");

    t.root.write("proc/version", "Linux version 6.1.0-13-amd64 #1\n");
    CaptureStderr();
    EXPECT_EQ(t.tool.detectKernelVersion(), 0);
    EXPECT_EQ(GetCapturedStderr(), "Found kernel 6.1\n");

    // A later file without the marker leaves the earlier answer standing.
    t.root.write("proc/version", "garbage\n");
    CaptureStderr();
    // The return follows the stored kernelVersion rather than this file: a fresh tool given a file
    // without the marker fails, but here "6.1" is still stored.
    EXPECT_EQ(t.tool.detectKernelVersion(), 0);
    EXPECT_EQ(GetCapturedStderr(), "Found kernel 6.1\n");
}

// Each present file is appended after its label exactly as stored, with no trimming and no line
// end added, so "5.12" runs straight into "Bios Release: ". An empty file still gives its label,
// an absent one drops its line, and only a missing bios_version fails, leaving biosInfo at
// "before". No case writes to stderr.
TEST(BiosVersion, LabelledFilesAsStored) {
    struct Case {
        const char* name;
        const char* vendor;   // nullptr: file absent
        const char* version;
        const char* release;
        const char* date;
        int result;
        const char* text;
    };
    const Case cases[] = {
        {"all four", "SeaBIOS\n", "1.16.2-debian-1.16.2-1\n", "0.0\n", "04/01/2014\n", 0,
         "Bios Manufacturer: SeaBIOS\nBios Version: 1.16.2-debian-1.16.2-1\nBios Release: 0.0\n"
         "Bios Date: 04/01/2014\n"},
        {"no release", "AMI\n", "5.12\n", nullptr, "01/02/2020\n", 0,
         "Bios Manufacturer: AMI\nBios Version: 5.12\nBios Date: 01/02/2020\n"},
        {"only the version", nullptr, "5.12\n", nullptr, nullptr, 0, "Bios Version: 5.12\n"},
        {"untrimmed, no final line end", "  AMI \r\n", "5.12", "", "x\n", 0,
         "Bios Manufacturer:   AMI \r\nBios Version: 5.12Bios Release: Bios Date: x\n"},
        {"no version", "AMI\n", nullptr, "1.0\n", "01/02/2020\n", -1, "before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tool t;
        t.tool.biosInfo = "before";
        const char* files[] = {c.vendor, c.version, c.release, c.date};
        const char* names[] = {"bios_vendor", "bios_version", "bios_release", "bios_date"};
        for (int i = 0; i < 4; ++i)
            if (files[i]) t.root.write(std::string("sys/class/dmi/id/") + names[i], files[i]);
        CaptureStderr();
        EXPECT_EQ(t.tool.scanBiosVersion(), c.result);
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_EQ(t.tool.biosInfo, c.text);
    }
}

// Runs only where the real /sys has no DMI identity file; the failed -b action prints "unknown" on
// stdout, and the test expects exit status 255.
TEST(BiosVersion, WholeProgramWithoutDmiSaysUnknown) {
    if (access("/sys/class/dmi/id/bios_version", F_OK) == 0)
        GTEST_SKIP() << "this machine has DMI identity files";
    testsupport::RunResult r = testsupport::runDravik({"-b"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "unknown\n");
    EXPECT_EQ(r.err, "");
}

// The expected output ends in a blank line because the newline stored in bios_date ends biosInfo,
// and the action's print adds another.
TEST(BiosVersion, WholeProgramOnFakeDmiFiles) {
    REQUIRE_MOUNT_NAMESPACE();
    // A tmpfs over /sys/class in a private mount namespace holds the files;
    // the real /sys is never touched.
    const std::string script =
        "mount -t tmpfs none /sys/class && mkdir -p /sys/class/dmi/id && cd /sys/class/dmi/id && "
        "printf 'Vendor Inc.\\n' > bios_vendor && printf '2.4.1\\n' > bios_version && "
        "printf '2.4\\n' > bios_release && printf '03/15/2024\\n' > bios_date && exec \"$0\" -b";
    // sh -c takes DRAVIK_BINARY as $0, which the final exec in the script runs with -b inside the
    // namespace.
    testsupport::RunResult r =
        testsupport::run({"/usr/bin/unshare", "-m", "--propagation", "private", "sh", "-c", script, DRAVIK_BINARY});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Bios Manufacturer: Vendor Inc.\nBios Version: 2.4.1\nBios Release: 2.4\n"
              "Bios Date: 03/15/2024\n\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
