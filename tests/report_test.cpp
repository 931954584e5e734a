// The extended report and the hardware signature on a fake machine tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include <net/if.h>

#include <cerrno>

#include "dravik.h"
#include "ethtool.h"
#include "fakecpuid.h"
#include "pcifixture.h"
#include "report.h"
#include "seam.h"
#include "testsupport.h"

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

// No network card answers the permanent-address request.
struct NoCard : dravik::EthtoolPort {
    NoCard() { dravik::setEthtoolPort(this); }
    ~NoCard() override { dravik::setEthtoolPort(nullptr); }
    int openSocket() override { return 42; }
    int request(int, struct ifreq&) override {
        errno = ENODEV;
        return -1;
    }
    void closeSocket(int) override {}
};

TEST_F(ReportTest, FailedDetectionGivesTheShortReport) {
    // Bare hardware, no firmware table, no card: nothing names the model.
    testsupport::FakeCpuid bare;
    NoCard card;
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

}  // namespace
