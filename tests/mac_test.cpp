// The box MAC address: permanent-address requests, the preferred interface
// order, the vendor table and the messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/ethtool.h>
#include <net/if.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dravik.h"
#include "ethtool.h"
#include "testsupport.h"

namespace {

using testing::ElementsAre;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// The descriptor the fake hands out; request and closeSocket check that the code passes back the
// same value it was given.
constexpr int kFd = 42;

// Answers permanent-address requests from a table of interfaces; a missing
// interface fails with ENODEV after scribbling over the address bytes, as a
// careless driver might.
struct FakeEthtool : dravik::EthtoolPort {
    // Name to the address bytes answered; an empty vector answers successfully with zero bytes.
    std::map<std::string, std::vector<unsigned char>> interfaces;
    // Every name requested, in order, including failed ones.
    std::vector<std::string> asked;
    // When nonzero, openSocket fails with this errno and no request can be made.
    int openErrno = 0;
    int opened = 0;
    int closed = 0;

    // Installs itself as the port for its lifetime and clears the port on destruction, so each
    // test's fake is live only within its scope.
    FakeEthtool() { dravik::setEthtoolPort(this); }
    ~FakeEthtool() override { dravik::setEthtoolPort(nullptr); }

    int openSocket() override {
        if (openErrno != 0) {
            errno = openErrno;
            return -1;
        }
        ++opened;
        return kFd;
    }
    // Checks the ethtool_perm_addr layout at ifr_data: cmd in bytes 0–3 must be ETHTOOL_GPERMADDR,
    // size in bytes 4–7 must be 32, and all 32 data bytes from offset 8 must be zero. The code
    // must therefore clear the buffer before every request. On success the size field is rewritten
    // to the answer's length, e.g. 2 for {0x02, 0xfc}.
    int request(int fd, struct ifreq& rq) override {
        EXPECT_EQ(fd, kFd);
        // Fails if the name has no NUL within IFNAMSIZ bytes, that is, if it was copied without
        // room for the terminator.
        EXPECT_NE(std::memchr(rq.ifr_name, 0, IFNAMSIZ), nullptr) << "name without NUL";
        std::string name(rq.ifr_name);
        asked.push_back(name);
        unsigned char* b = reinterpret_cast<unsigned char*>(rq.ifr_data);
        std::uint32_t cmd, size;
        std::memcpy(&cmd, b, 4);
        std::memcpy(&size, b + 4, 4);
        EXPECT_EQ(cmd, static_cast<std::uint32_t>(ETHTOOL_GPERMADDR));
        EXPECT_EQ(size, 32u);
        for (int i = 8; i < 40; ++i) EXPECT_EQ(b[i], 0) << "address byte " << i - 8 << " not cleared";
        auto it = interfaces.find(name);
        if (it == interfaces.end()) {
            // Filling the data with 0xaa on failure lets a later test see whether the code reuses
            // bytes from a failed answer.
            std::memset(b + 8, 0xaa, 32);
            errno = ENODEV;
            return -1;
        }
        // Skipping the copy for an empty answer avoids passing memcpy a possibly null data()
        // pointer.
        if (!it->second.empty()) std::memcpy(b + 8, it->second.data(), it->second.size());
        size = static_cast<std::uint32_t>(it->second.size());
        std::memcpy(b + 4, &size, 4);
        return 0;
    }
    void closeSocket(int fd) override {
        EXPECT_EQ(fd, kFd);
        ++closed;
    }
};


// Only eth0 through MGMT are tried, in this order; p1 is never asked because the search stops at
// the first answer. The whole search uses one socket, opened and closed once. Verbosity 1 prints
// the interface, address and vendor lines.
TEST(DetectMac, TriesPreferredNamesInOrder) {
    FakeEthtool eth;
    eth.interfaces["MGMT"] = {0x00, 0x50, 0x56, 0x9a, 0x00, 0x01};
    eth.interfaces["p1"] = {0x00, 0x1b, 0x21, 0x00, 0x00, 0x02};
    CDravik tool(1, CPCI());
    CaptureStderr();
    EXPECT_EQ(tool.detectMAC(), 0);
    EXPECT_EQ(GetCapturedStderr(),
              "MAC: interface MGMT has been used\nMAC: 00:50:56:9a:00:01\nMAC: manufacturer VMware\n");
    EXPECT_THAT(eth.asked, ElementsAre("eth0", "INT", "E0", "LAN4", "port1", "port2", "M", "MGM", "portA1", "MGMT"));
    EXPECT_EQ(tool.macAddr, "00:50:56:9a:00:01");
    EXPECT_EQ(tool.nicVendor, "VMware");
    EXPECT_EQ(eth.opened, 1);
    EXPECT_EQ(eth.closed, 1);
}

// The vendor comes from the first three address bytes. An unknown prefix, such as a0:36:9f or
// 00:90:fc, leaves nicVendor as it was: "" stays "", and "Nexcom" stays "Nexcom". Verbosity 0
// prints nothing.
TEST(DetectMac, VendorFromManufacturerPrefix) {
    struct Case {
        std::vector<unsigned char> address;
        const char* before;
        const char* vendor;
    };
    const Case cases[] = {
        {{0x00, 0x50, 0x56, 0x9a, 0x00, 0x01}, "", "VMware"},
        {{0x00, 0x0c, 0x29, 0x4f, 0x8e, 0x35}, "", "VMware"},
        {{0x00, 0x1b, 0x21, 0x12, 0x34, 0x56}, "", "Intel"},
        {{0x00, 0x90, 0xfb, 0x01, 0x02, 0x03}, "", "Portwell"},
        {{0x00, 0x90, 0x0b, 0x01, 0x02, 0x03}, "", "Lanner"},
        {{0x00, 0xd0, 0xb7, 0x01, 0x02, 0x03}, "", "Intel"},
        {{0x00, 0xaa, 0x02, 0x01, 0x02, 0x03}, "", "Intel"},
        {{0xa0, 0x36, 0x9f, 0x01, 0x02, 0x03}, "", ""},
        {{0xa0, 0x36, 0x9f, 0x01, 0x02, 0x03}, "Nexcom", "Nexcom"},  // an unknown prefix keeps it
        {{0x00, 0x90, 0xfc, 0x01, 0x02, 0x03}, "", ""},
    };
    for (const Case& c : cases) {
        FakeEthtool eth;
        eth.interfaces["eth0"] = c.address;
        CDravik tool(0, CPCI());
        tool.nicVendor = c.before;
        CaptureStderr();
        ASSERT_EQ(tool.detectMAC(), 0);
        EXPECT_EQ(GetCapturedStderr(), "");
        SCOPED_TRACE(tool.macAddr);
        EXPECT_EQ(tool.nicVendor, c.vendor);
        EXPECT_THAT(eth.asked, ElementsAre("eth0"));
    }
}

// With an unknown prefix at verbosity 2, the manufacturer line is still printed, with an empty
// name.
TEST(DetectMac, UnknownVendorVerboseLine) {
    FakeEthtool eth;
    eth.interfaces["port1"] = {0xa0, 0x36, 0x9f, 0xab, 0xcd, 0xef};
    CDravik tool(2, CPCI());
    CaptureStderr();
    EXPECT_EQ(tool.detectMAC(), 0);
    EXPECT_EQ(GetCapturedStderr(),
              "MAC: interface port1 has been used\nMAC: a0:36:9f:ab:cd:ef\nMAC: manufacturer \n");
}

// Every name fails: the result is -1, macAddr keeps its old value, and the socket is still closed
// once. Verbosity 1 appends "Error was: " and strerror(ENODEV) without a trailing newline. 11
// names are asked: the ten above plus one more after MGMT.
TEST(DetectMac, NoInterfaceAnswers) {
    for (int verbosity : {0, 1}) {
        FakeEthtool eth;
        CDravik tool(verbosity, CPCI());
        tool.macAddr = "kept";
        CaptureStderr();
        EXPECT_EQ(tool.detectMAC(), -1);
        EXPECT_EQ(GetCapturedStderr(),
                  verbosity ? "Could not detect network cards.\nError was: No such device"
                            : "Could not detect network cards.\n");
        EXPECT_EQ(tool.macAddr, "kept");
        EXPECT_EQ(eth.asked.size(), 11u);
        EXPECT_EQ(eth.closed, 1);
    }
}

// "a" fails and fills the data with 0xaa; "b" answers with zero bytes and must give all zeros. "c"
// answers two bytes, giving 02:fc followed by four zero bytes. ifname receives the name that
// answered.
TEST(ReadMacFromEeprom, ShortAnswerAfterScribbledFailureGivesZeros) {
    // The failing first request fills the address bytes; the driver of the
    // second answers no bytes at all. Nothing of the first may show.
    FakeEthtool eth;
    eth.interfaces["b"] = {};
    eth.interfaces["c"] = {0x02, 0xfc};
    CDravik tool(0, CPCI());
    char mac[40];
    char ifname[IFNAMSIZ];
    EXPECT_EQ(tool.readMACFromEEPROM(std::vector<std::string>{"a", "b"}, mac, ifname), 0);
    EXPECT_STREQ(mac, "00:00:00:00:00:00");
    EXPECT_STREQ(ifname, "b");
    EXPECT_EQ(tool.readMACFromEEPROM(std::vector<std::string>{"a", "c"}, mac, ifname), 0);
    EXPECT_STREQ(mac, "02:fc:00:00:00:00");
}

TEST(ReadMacFromEeprom, NameHandling) {
    FakeEthtool eth;
    eth.interfaces["eth0"] = {0x00, 0x0c, 0x29, 0x01, 0x02, 0x03};
    CDravik tool(0, CPCI());
    char mac[40];
    // The single-name form asks for "ETH0" as "eth0", the first entry of asked below.
    EXPECT_EQ(tool.readMACFromEEPROM(std::string("ETH0"), mac), 0);
    EXPECT_STREQ(mac, "00:0c:29:01:02:03");

    // A name longer than the kernel allows is cut to fit, never overrun.
    char ifname[IFNAMSIZ];
    CaptureStderr();
    EXPECT_EQ(tool.readMACFromEEPROM(std::vector<std::string>{"a-very-long-interface-name", "eth0"}, mac, ifname), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    // The 26-character name is cut to IFNAMSIZ-1 = 15 characters, "a-very-long-int", which fails
    // silently before eth0 answers.
    EXPECT_THAT(eth.asked, ElementsAre("eth0", "a-very-long-int", "eth0"));
    EXPECT_STREQ(ifname, "eth0");
}

// If the socket cannot be opened, there is no request, mac is untouched and the result is -1. The
// root hint depends on the real and effective uid, and verbosity 1 adds strerror(EACCES).
TEST(ReadMacFromEeprom, SocketRefused) {
    for (int verbosity : {0, 1}) {
        FakeEthtool eth;
        eth.openErrno = EACCES;
        CDravik tool(verbosity, CPCI());
        char mac[40] = "untouched";
        CaptureStdout();
        CaptureStderr();
        EXPECT_EQ(tool.readMACFromEEPROM(std::string("eth0"), mac), -1);
        // Flushed before capture ends, so that the buffered stdout text reaches the capture.
        std::fflush(stdout);
        const std::string out = GetCapturedStdout();
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(out, "-1  FDD     ");
        std::string expected = "Could not detect network cards.\n";
        if (getuid() != 0 || geteuid() != 0) expected += "You must be root for this operation!\n";
        if (verbosity) expected += "Error was: Permission denied";
        EXPECT_EQ(err, expected);
        EXPECT_STREQ(mac, "untouched");
        EXPECT_TRUE(eth.asked.empty());
    }
}

// Root is needed to switch to an unprivileged uid inside the death-test child. Exit code 0 means
// -1 was returned, and stderr is matched as a regex, hence the escaped dot.
TEST(ReadMacFromEeprom, SocketRefusedToAnOrdinaryUser) {
    if (!testsupport::isRoot()) GTEST_SKIP() << "needs root to become an ordinary user";
    EXPECT_EXIT(
        {
            FakeEthtool eth;
            eth.openErrno = EACCES;
            CDravik tool(0, CPCI());
            char mac[40];
            if (setuid(65534) != 0) _exit(2);
            _exit(tool.readMACFromEEPROM(std::string("eth0"), mac) == -1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "Could not detect network cards\\.\nYou must be root for this operation!\n");
}

// The real kernel interface, checked against ethtool's own answer.
TEST(ReadMacFromEeprom, KernelAgreesWithEthtool) {
    // Skips unless a real eth0 exists and ethtool can read it. The expected address is the 17
    // characters after the prefix, and the first name is made to fail so that the list form falls
    // through to eth0.
    if (access("/sys/class/net/eth0", F_OK) != 0) GTEST_SKIP() << "no eth0 here";
    testsupport::RunResult e = testsupport::sh("ethtool -P eth0");
    if (e.status != 0) GTEST_SKIP() << "ethtool cannot read eth0: " << e.err;
    const std::string prefix = "Permanent address: ";
    ASSERT_EQ(e.out.compare(0, prefix.size(), prefix), 0) << e.out;
    std::string expected = e.out.substr(prefix.size(), 17);

    CDravik tool(0, CPCI());
    char mac[40];
    char ifname[IFNAMSIZ];
    EXPECT_EQ(tool.readMACFromEEPROM(std::vector<std::string>{"no-such-if0", "eth0"}, mac, ifname), 0);
    EXPECT_EQ(std::string(mac), expected);
    EXPECT_STREQ(ifname, "eth0");

    CaptureStderr();
    // A single failing name gives -1 and, at verbosity 0, only the first message line.
    EXPECT_EQ(tool.readMACFromEEPROM(std::string("no-such-if0"), mac), -1);
    EXPECT_EQ(GetCapturedStderr(), "Could not detect network cards.\n");
}

}  // namespace
