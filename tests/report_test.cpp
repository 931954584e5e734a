// The extended report and the hardware signature on a fake machine tree.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dravik.h"
#include "fakecard.h"
#include "fakecpuid.h"
#include "pcifixture.h"
#include "report.h"
#include "seam.h"
#include "testsupport.h"

// A name that the next stat(2) of it turns from a regular file into a
// directory, right after the lookup: the file is swapped between a check by
// name and the open that follows it. Everything else is a plain stat
// (which may run before any test does).
const char* gSwapAfterStat = nullptr;

extern "C" int stat(const char* __restrict path, struct stat* __restrict st) noexcept {
    int r = fstatat(AT_FDCWD, path, st, 0);
    if (gSwapAfterStat != nullptr && std::strcmp(gSwapAfterStat, path) == 0) {
        gSwapAfterStat = nullptr;
        unlink(path);
        mkdir(path, 0700);
    }
    return r;
}

namespace {

const std::string kDir1 = "opt/tarvo/appliances/modules/box/quorlan/";
const std::string kDir2 = "mnt/oldroot/opt/tarvo/appliances/modules/box/quorlan/";

// A tool object on an empty fake machine whose model is already known.
struct ReportTest : testing::Test {
    testsupport::TempDir root;
    CDravik tool{0, testsupport::makePci({{0, 1, 0, 0x0600, 0x8086, 0x1237}})};

    void SetUp() override { vesm::seam::setRoot(root.path()); }

    void known(const std::string& model, const std::string& layout) {
        tool.modelScanned = true;
        tool.model = model;
        tool.devMapSub = layout;
    }

    // The report's lines up to and including "[macperm]".
    std::string report() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        tool.report();
        std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        size_t cut = out.find("[macperm]\n");
        return cut == std::string::npos ? out : out.substr(0, cut + 10);
    }

    static std::string devmapLine(const std::string& text) {
        size_t at = text.find("DEVMAP = ");
        if (at == std::string::npos) return "(no DEVMAP line)";
        return text.substr(at, text.find('\n', at) - at);
    }
};

TEST_F(ReportTest, ApplianceReportWithoutSerialOrIdentityFiles) {
    known("Q950", "2C-4S10-16C");
    tool.isVellicorn = true;
    EXPECT_EQ(report(),
              "MODEL = Q950\n"
              "DEVMAP = \n"
              "DEVMAPSUB = 2C-4S10-16C\n"
              "SN = \n"
              "WIFI = 0\n"
              "VELLICORN = 1\n"
              "ENCRYPTED = 0\n"
              "[macperm]\n");
}

TEST_F(ReportTest, PortMapCandidatesInOrder) {
    struct Case {
        std::vector<std::string> files;
        std::string expected;
    };
    const Case cases[] = {
        {{kDir2 + "Q950-2C-4S10-16C.map"}, "DEVMAP = Q950-2C-4S10-16C.map"},
        {{kDir1 + "Q950-2C-4S10-16C.map", kDir1 + "Q950.map"}, "DEVMAP = Q950-2C-4S10-16C.map"},
        {{kDir2 + "Q950-2C-4S10-16C.map", kDir1 + "Q950.map"}, "DEVMAP = Q950-2C-4S10-16C.map"},
        {{kDir2 + "Q950.map"}, "DEVMAP = Q950.map"},
        {{kDir1 + "Q950-2C.map", kDir1 + "Q950-.map"}, "DEVMAP = "},
        {{kDir1 + "Q950.map/"}, "DEVMAP = Q950.map"},  // a directory counts: only stat is asked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files[0]);
        testsupport::TempDir fresh;
        vesm::seam::setRoot(fresh.path());
        for (const std::string& f : c.files) {
            if (f.back() == '/')
                std::filesystem::create_directories(fresh.path() + "/" + f);
            else
                fresh.write(f, "");
        }
        known("Q950", "2C-4S10-16C");
        EXPECT_EQ(devmapLine(report()), c.expected);
    }
}

TEST_F(ReportTest, FailedDetectionGivesTheShortReport) {
    // Bare hardware, no firmware table, no card: nothing names the model.
    testsupport::FakeCpuid bare;
    testsupport::FakeCard card(std::vector<unsigned char>{});  // no card
    root.write("etc/vesmarin/sfmodel", "SF-200\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int result = tool.report();
    std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, "MODEL = unknown\nSN = \nSFMODEL = SF-200\n");
}

TEST(VesmarinFiles, FirstWordOfEachExistingFile) {
    testsupport::TempDir root;
    vesm::seam::setRoot(root.path());
    root.write("etc/vesmarin/sfserial", "\n\tS123\n");
    root.write("etc/vesmarin/poolserial", "  X12 more words\nnext\n");
    root.write("etc/vesmarin/poolmodel", "");
    std::ostringstream out;
    writeVesmarinFiles(out);
    EXPECT_EQ(out.str(), "SFSN = S123\nPOOLSN = X12\nPOOLMODEL = \n");
}

TEST(VesmarinFiles, OnlyRegularFilesAreRead) {
    testsupport::TempDir root;
    vesm::seam::setRoot(root.path());
    std::filesystem::create_directories(root.path() + "/etc/vesmarin/sfserial");
    ASSERT_EQ(mkfifo((root.path() + "/etc/vesmarin/sfmodel").c_str(), 0600), 0);
    root.write("etc/vesmarin/poolserial", "X12\n");
    alarm(30);  // a FIFO that blocks the read ends the test
    std::ostringstream out;
    writeVesmarinFiles(out);
    alarm(0);
    EXPECT_EQ(out.str(), "POOLSN = X12\n");
}

// A device node is never opened: its open alone could act on the device.
// inotify sees every open of the node.
TEST(VesmarinFiles, DeviceNodesAreNeverOpened) {
    testsupport::TempDir root;
    vesm::seam::setRoot(root.path());
    std::filesystem::create_directories(root.path() + "/etc/vesmarin");
    const std::string node = root.path() + "/etc/vesmarin/sfserial";
    const std::string why = testsupport::makeCharDevice(node, 1, 3);
    if (!why.empty()) GTEST_SKIP() << why;
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, node.c_str(), IN_OPEN), 0);
    std::ostringstream out;
    writeVesmarinFiles(out);
    char events[4096];
    EXPECT_LT(read(watch, events, sizeof events), 0) << "the node was opened";
    close(watch);
    EXPECT_EQ(out.str(), "");
}

TEST(VesmarinFiles, TypeIsThatOfTheFileOpened) {
    testsupport::TempDir root;
    vesm::seam::setRoot(root.path());
    const std::string file = root.write("etc/vesmarin/sfserial", "S1\n");
    gSwapAfterStat = file.c_str();
    std::ostringstream out;
    writeVesmarinFiles(out);
    // The file read is either the regular file or the directory, never a
    // directory that passed for the regular file.
    EXPECT_THAT(out.str(), testing::AnyOf("", "SFSN = S1\n"));
    gSwapAfterStat = nullptr;
    vesm::seam::setRoot("");
}

TEST_F(ReportTest, SignatureHasFiveLinesAndNoRecordFromAnotherDevice) {
    known("VM", "");
    tool.serialInfo.fullString = "TVSN;from-the-d-device";
    tool.cpuSerial = "";
    testing::internal::CaptureStderr();
    std::string text = tool.signature(false);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
    EXPECT_EQ(text.find("from-the-d-device"), std::string::npos);
    EXPECT_EQ(text.substr(0, 12), "VM\n80861237\n");
}

// The serial block of a disk image: the length, low byte first, then the text.
std::string diskWithSerial(const std::string& text) {
    std::string disk(4096, '\0');
    disk[512] = static_cast<char>(text.size() & 0xff);
    disk[513] = static_cast<char>(text.size() >> 8);
    disk.replace(514, text.size(), text);
    return disk;
}

// A KVM guest on EC2 whose first fallback disk holds a full serial record.
struct VirtualMachine {
    testsupport::TempDir root;
    testsupport::FakeCpuid cpu;
    testsupport::FakeCard card{{0x00, 0x0c, 0x29, 0xaa, 0xbb, 0xcc}};
    const std::vector<testsupport::PciFunction> pci = {
        {0, 3, 0, 0x0200, 0x1af4, 0x1041},  // the network card: left out of the signature
        {0, 0, 0, 0x0600, 0x8086, 0x0d57},
        {0, 5, 0, 0x0100, 0x1af4, 0x1044},
    };

    VirtualMachine() {
        vesm::seam::setRoot(root.path());
        cpu.leaves[0x40000000] = testsupport::leafOf(0x40000001, "KVMKVMKVM");
        root.write("etc/tarvo/amazon", "");
        root.write("dev/sda", diskWithSerial("TVSN;4711;2026-01-02;9.1;VM;2;OEM-7"));
        root.write("proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU\nserial number\t: CPU-0815\n");
        root.write("proc/version", "Linux version 6.1.0\n");
        root.write("etc/vesmarin/poolmodel", "P-9\n");
    }
};

TEST(ReportOnVirtualMachine, WholeReportUpToTheMacSection) {
    VirtualMachine vm;
    CDravik tool(0, testsupport::makePci(vm.pci));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(tool.report(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.substr(0, out.find("[macperm]\n") + 10),
              "MODEL = VM\n"
              "VIRTMETHOD = KVM\n"
              "VIRTSUBMETHOD = EC2\n"
              "DEVMAP = \n"
              "DEVMAPSUB = \n"
              "SNTAG = TVSN\n"
              "SN = 4711\n"
              "INSTALLDATE = 2026-01-02\n"
              "INSTALLVERSION = 9.1\n"
              "INSTALLMODEL = VM\n"
              "HWREV = 2\n"
              "OEMMODEL = OEM-7\n"
              "POOLMODEL = P-9\n"
              "WIFI = 0\n"
              "VELLICORN = 0\n"
              "ENCRYPTED = 0\n"
              "[macperm]\n");
}

TEST(ReportOnVirtualMachine, BothSignatureForms) {
    VirtualMachine vm;
    CDravik tool(0, testsupport::makePci(vm.pci));
    testing::internal::CaptureStderr();
    std::string unsorted = tool.signature(false);
    std::string sorted = tool.signature(true);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(unsorted, "VM\n80860d57:1af41044\nTVSN;4711;2026-01-02;9.1;VM;2;OEM-7\n00:0c:29:aa:bb:cc\nCPU-0815\n");
    EXPECT_EQ(sorted, "VM\n1af41044:80860d57\nTVSN;4711;2026-01-02;9.1;VM;2;OEM-7\n00:0c:29:aa:bb:cc\nCPU-0815\n");
}

}  // namespace
