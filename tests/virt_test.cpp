// Hypervisor and cloud detection on a played processor and a fake tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dravik.h"
#include "seam.h"
#include "testsupport.h"
#include "virt.h"
#include "virtmachine.h"

namespace {

using testing::ElementsAre;
using testsupport::FakeCpuid;
using testsupport::leafOf;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr std::uint32_t kBase = testsupport::kHypervisorBase;
using Machine = testsupport::VirtMachine;

// cpuid returns EAX and writes exactly 12 signature bytes, with the fake padding the nine-byte
// text with zeros. Byte 12 keeps its 'x', so the caller must end the string itself. The fake
// records each leaf asked for.
TEST(Cpuid, SignatureBytesAndEax) {
    FakeCpuid cpu;
    cpu.leaves[kBase] = leafOf(0x40000001, "KVMKVMKVM");
    char buf[13];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(cpuid(kBase, buf), 0x40000001u);
    EXPECT_EQ(std::string(buf, 13), std::string("KVMKVMKVM\0\0\0x", 13));
    EXPECT_THAT(cpu.read, ElementsAre(kBase));
}

// cpu_sig collects signatures into a set, so the order of reading does not matter and the empty
// text of an absent hypervisor is a member. From kBase a count of 0x101 or 0x105 leads to kBase +
// 0x100, while 0x100, 0x10000 and 0x40000001 stop there. At kBase + 0x100, 0x201 leads on to kBase
// + 0x200, but 0x1ff and 0xc0001000 stop.
TEST(CpuSig, LeafWalk) {
    struct Case {
        const char* name;
        std::map<std::uint32_t, dravik::CpuidRegs> leaves;
        std::set<std::string> sigs;
        std::vector<std::uint32_t> read;
    };
    const Case cases[] = {
        {"absolute count walks nothing", {{kBase, leafOf(0x40000001, "KVMKVMKVM")}}, {"KVMKVMKVM"}, {kBase}},
        {"count 0x100 walks nothing", {{kBase, leafOf(0x100, "A")}}, {"A"}, {kBase}},
        {"count above 0xffff walks nothing", {{kBase, leafOf(0x10000, "A")}}, {"A"}, {kBase}},
        {"count 0x105 reads one more leaf",
         {{kBase, leafOf(0x105, "Microsoft Hv")}, {kBase + 0x100, leafOf(0x1ff, "KVMKVMKVM")}},
         {"KVMKVMKVM", "Microsoft Hv"},
         {kBase, kBase + 0x100}},
        {"each leaf's count extends the walk",
         {{kBase, leafOf(0x101, "A")}, {kBase + 0x100, leafOf(0x201, "B")}, {kBase + 0x200, leafOf(0, "")}},
         {"", "A", "B"},
         {kBase, kBase + 0x100, kBase + 0x200}},
        {"no hypervisor gives the empty text", {}, {""}, {kBase}},
        {"bytes are not filtered", {{kBase, leafOf(0, "\x01\xff" "ab")}}, {"\x01\xff" "ab"}, {kBase}},
        {"count that wraps stops the walk",
         {{kBase, leafOf(0x101, "A")}, {kBase + 0x100, leafOf(0xc0001000, "B")}},
         {"A", "B"},
         {kBase, kBase + 0x100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCpuid cpu;
        cpu.leaves = c.leaves;
        EXPECT_EQ(cpu_sig(), c.sigs);
        EXPECT_EQ(cpu.read, c.read);
    }
}

TEST(CpuSig, WalkEndsAtTheLastHypervisorLeaf) {
    // Every leaf claims more leaves beyond it: the walk still ends inside
    // the hypervisor range.
    FakeCpuid cpu;
    cpu.leaves[kBase] = leafOf(0x200, "A");
    // Every leaf without its own entry answers with others, so every leaf claims more leaves.
    cpu.answerOthers = true;
    cpu.others = leafOf(0x7fffffff, "B");
    EXPECT_EQ(cpu_sig(), (std::set<std::string>{"A", "B"}));
    ASSERT_FALSE(cpu.read.empty());
    EXPECT_EQ(cpu.read.back(), 0x4fffff00u);
    // After kBase itself, every 0x100 step from 0x40000100 through 0x4fffff00 is read: (0x4fffff00
    // - 0x40000100) / 0x100 = 1048574, plus one for kBase and one for the first step, gives
    // 1048576 reads.
    EXPECT_EQ(cpu.read.size(), 1u + (0x4fffff00u - 0x40000100u) / 0x100 + 1);
}

// One probe setup: the CPUID leaves to play, the files to create under the fake root, and the code
// and name expected.
struct VirtCase {
    const char* name;
    std::map<std::uint32_t, dravik::CpuidRegs> leaves;
    std::map<std::string, std::string> files;   // relative to the root
    int code;
    const char* virtName;
};

// The Azure marker beats any CPUID answer, and VMware beats KVM whichever leaf holds it. /proc/xen
// and a "xen" line in /sys/hypervisor/type beat the Hyper-V fallback, and the type file is
// compared case-sensitively. Xen 4.1 and 1.0 give XENHVM, while 4.2, 5.0 and 0.1 give XEN when no
// firmware says otherwise. A Xen signature found at kBase + 0x100 ignores the version leaf.
TEST(CheckForVirt, ProbesInOrder) {
    const VirtCase cases[] = {
        {"bare metal", {}, {}, 0, "None"},
        {"azure marker before everything",
         {{kBase, leafOf(0x40000001, "KVMKVMKVM")}},
         {{"etc/tarvo/azure", ""}, {"proc/xen/capabilities", ""}},
         4,
         "MSHV"},
        {"KVM", {{kBase, leafOf(0x40000001, "KVMKVMKVM")}}, {{"proc/xen/capabilities", ""}}, 10, "KVM"},
        {"VMware before KVM",
         {{kBase, leafOf(0x101, "KVMKVMKVM")}, {kBase + 0x100, leafOf(0, "VMwareVMware")}},
         {},
         1,
         "VMWare"},
        {"Hyper-V falls back to MSHV", {{kBase, leafOf(0x4000000b, "Microsoft Hv")}}, {}, 4, "MSHV"},
        {"/proc/xen before the fallback",
         {{kBase, leafOf(0x4000000b, "Microsoft Hv")}},
         {{"proc/xen/capabilities", ""}},
         2,
         "XEN"},
        {"xen in /sys/hypervisor/type", {}, {{"sys/hypervisor/type", "none\nxen\n"}}, 2, "XEN"},
        {"Xen in /sys/hypervisor/type is not xen",
         {{kBase, leafOf(0x4000000b, "Microsoft Hv")}},
         {{"sys/hypervisor/type", "Xen\n"}},
         4,
         "MSHV"},
        {"Xen 4.1", {{kBase, leafOf(0x40000002, "XenVMMXenVMM")}, {kBase + 1, leafOf(0x00040001, "")}}, {}, 3,
         "XENHVM"},
        {"Xen 1.0", {{kBase, leafOf(0x40000002, "XenVMMXenVMM")}, {kBase + 1, leafOf(0x00010000, "")}}, {}, 3,
         "XENHVM"},
        {"Xen 4.2 without firmware strings",
         {{kBase, leafOf(0x40000002, "XenVMMXenVMM")}, {kBase + 1, leafOf(0x00040002, "")}},
         {},
         2,
         "XEN"},
        {"Xen 5.0 without firmware strings",
         {{kBase, leafOf(0x40000005, "XenVMMXenVMM")}, {kBase + 1, leafOf(0x00050000, "")}},
         {},
         2,
         "XEN"},
        {"Xen 0.1 without firmware strings",
         {{kBase, leafOf(0x40000005, "XenVMMXenVMM")}, {kBase + 1, leafOf(0x00000001, "")}},
         {},
         2,
         "XEN"},
        {"Xen announcing too few leaves skips the version",
         {{kBase, leafOf(0x40000001, "XenVMMXenVMM")}, {kBase + 1, leafOf(0x00040001, "")}},
         {},
         2,
         "XEN"},
        {"Xen behind Hyper-V skips the version",
         {{kBase, leafOf(0x105, "Microsoft Hv")},
          {kBase + 0x100, leafOf(0, "XenVMMXenVMM")},
          {kBase + 1, leafOf(0x00040001, "")}},
         {},
         2,
         "XEN"},
    };
    for (const VirtCase& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.cpu.leaves = c.leaves;
        for (const auto& f : c.files) m.root.write(f.first, f.second);
        CaptureStderr();
        EXPECT_EQ(check_for_virt(false), c.code);
        // Stderr is dropped because, with no /dev/mem in the tree, the firmware step may print its
        // read error.
        GetCapturedStderr();
        // A fresh tool maps the code to its name: 0 None, 1 VMWare, 2 XEN, 3 XENHVM, 4 MSHV, 10
        // KVM.
        CDravik tool(0, CPCI());
        CaptureStderr();
        EXPECT_EQ(tool.scanVirtualizationMethod(), 0);
        GetCapturedStderr();
        EXPECT_EQ(tool.virtMethod, c.virtName);
    }
}

// Verbose runs print one CSIG line per signature in set order, so KVMKVMKVM comes before Microsoft
// Hv although the latter sits at kBase; KVM then decides.
TEST(CheckForVirt, VerboseSignatureLines) {
    Machine m;
    m.cpu.leaves[kBase] = leafOf(0x105, "Microsoft Hv");
    m.cpu.leaves[kBase + 0x100] = leafOf(0, "KVMKVMKVM");
    CaptureStderr();
    EXPECT_EQ(check_for_virt(true), 10);
    EXPECT_EQ(GetCapturedStderr(), "CSIG KVMKVMKVM\nCSIG Microsoft Hv\n");

    // Only a non-zero verbosity turns them on through the tool object.
    CDravik tool(3, CPCI());
    CaptureStderr();
    EXPECT_EQ(tool.scanVirtualizationMethod(), 0);
    EXPECT_EQ(GetCapturedStderr(), "CSIG KVMKVMKVM\nCSIG Microsoft Hv\n");

    // The Azure marker answers before any line is printed.
    m.root.write("etc/tarvo/azure", "");
    CaptureStderr();
    EXPECT_EQ(check_for_virt(true), 4);
    EXPECT_EQ(GetCapturedStderr(), "");
}

// The azure marker wins over amazon when both are present.
TEST(CheckForSubvirt, MarkerFiles) {
    struct Case {
        std::vector<std::string> markers;
        int code;
        const char* name;
    };
    const Case cases[] = {
        {{"azure", "amazon"}, 2, "Azure"},
        {{"azure"}, 2, "Azure"},
        {{"amazon"}, 1, "EC2"},
        {{}, 0, "None"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        for (const std::string& f : c.markers) m.root.write("etc/tarvo/" + f, "");
        CaptureStderr();
        EXPECT_EQ(check_for_subvirt(false), c.code);
        GetCapturedStderr();
        CDravik tool(0, CPCI());
        CaptureStderr();
        EXPECT_EQ(tool.scanVirtualizationSubMethod(), 0);
        GetCapturedStderr();
        EXPECT_EQ(tool.virtSubMethod, c.name);
    }
}

// ---- the whole program on this machine ----

bool kvmGuest() {
    // Zeroed, so the 12 bytes cpuid writes are followed by a terminator.
    char buf[13] = {};
    // With no port set, the leaf is asked of this machine's processor instead of a FakeCpuid.
    dravik::setCpuidPort(nullptr);
    cpuid(kBase, buf);
    return std::string(buf) == "KVMKVMKVM";
}

// Only a KVM guest gets its -x answer checked, and systemd-detect-virt must agree. -y is checked
// only where /etc/tarvo is absent, so no marker can exist.
TEST(VirtProgram, ThisMachine) {
    testsupport::RunResult x = testsupport::runDravik({"-x"});
    EXPECT_EQ(x.status, 0);
    if (kvmGuest()) {
        EXPECT_EQ(x.out, "KVM\n");
        // A second opinion on what this machine is.
        EXPECT_EQ(testsupport::sh("systemd-detect-virt --vm").out, "kvm\n");
    }
    if (access("/etc/tarvo", F_OK) != 0) {
        testsupport::RunResult y = testsupport::runDravik({"-y"});
        EXPECT_EQ(y.status, 0);
        EXPECT_EQ(y.out, "None\n");
    }
}

// The script runs -y with only the amazon marker (EC2), then adds azure and runs -x -y. The marker
// gives MSHV and then Azure, and -x prints first because the action order puts it before -y.
TEST(VirtProgram, MarkerFilesInPrivateMountNamespace) {
    REQUIRE_MOUNT_NAMESPACE();
    testsupport::TempDir scratch;
    // An overlay over /etc in a private mount namespace takes the marker
    // files; the real /etc is never written.
    const std::string script =
        "mkdir -p \"$1/upper\" \"$1/work\" && "
        "mount -t overlay overlay -o lowerdir=/etc,upperdir=\"$1/upper\",workdir=\"$1/work\" /etc && "
        "rm -rf /etc/tarvo && mkdir /etc/tarvo && "
        "touch /etc/tarvo/amazon && \"$0\" -y && "
        "touch /etc/tarvo/azure && \"$0\" -x -y";
    // $0 is the binary and $1 the scratch directory that holds the upper and work directories of
    // the overlay.
    testsupport::RunResult r = testsupport::run(
        {"/usr/bin/unshare", "-m", "--propagation", "private", "sh", "-c", script, DRAVIK_BINARY, scratch.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "EC2\nMSHV\nAzure\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
