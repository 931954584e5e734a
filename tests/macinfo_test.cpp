// MAC inventory: preserved macvlan addresses, the virtual-link filter, and
// the lists built across real network namespaces.
//
// The namespace tests make their own namespaces with `ip netns add` and
// point the fake machine tree at them: proc/1/ns/net stands for the default
// namespace, var/run/netns holds the named ones under fixed labels, and sys
// is a link to the real /sys, so that only the view that the code mounts for
// the entered namespace can tell its links apart. The code moves the test
// process itself; a guard brings it home before the namespaces are deleted.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/ethtool.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dravik.h"
#include "ethtool.h"
#include "seam.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string mountOfSys() {
    std::string all = testsupport::readFile("/proc/self/mountinfo");
    size_t at = all.find(" /sys ");
    if (at == std::string::npos) return "";
    size_t begin = all.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return all.substr(begin, all.find('\n', at) - begin);
}

// A network namespace of this test alone, deleted with the object.
class NetNs {
public:
    NetNs() {
        static int count = 0;
        name_ = "dmac" + std::to_string(getpid()) + "n" + std::to_string(count++);
        made_ = testsupport::sh("ip netns add " + name_).status == 0;
    }
    ~NetNs() {
        if (made_) testsupport::sh("ip netns del " + name_);
    }
    NetNs(const NetNs&) = delete;
    NetNs& operator=(const NetNs&) = delete;

    bool made() const { return made_; }
    std::string file() const { return "/run/netns/" + name_; }

    // Runs each `ip` command line inside the namespace; "" when all worked,
    // else the failing line and its message.
    std::string ip(const std::vector<std::string>& lines) const {
        for (const std::string& line : lines) {
            testsupport::RunResult r = testsupport::sh("ip -n " + name_ + " " + line);
            if (r.status != 0) return line + ": " + r.err;
        }
        return "";
    }

private:
    std::string name_;
    bool made_ = false;
};

// A machine tree whose namespace files are links to namespaces of the test.
class FakeMachine {
public:
    FakeMachine() {
        link("/proc/self", "proc/self");
        link("/sys", "sys");
        fs::create_directories(dir_.path() + "/var/run/netns");
        vesm::seam::setRoot(dir_.path());
    }

    void defaultNamespace(const NetNs& ns) { link(ns.file(), "proc/1/ns/net"); }
    void namedNamespace(const std::string& label, const NetNs& ns) { link(ns.file(), "var/run/netns/" + label); }
    void notANamespace(const std::string& label) { dir_.write("var/run/netns/" + label, "plain file\n"); }
    void preserve(const std::string& ifname, const std::string& content) {
        dir_.write("tarvo0/preserve/quorlan/" + ifname + "_address", content);
    }
    // Replaces the real /sys by fixed class/net links: name -> link target.
    void fakeSysLinks(const std::vector<std::pair<std::string, std::string>>& links) {
        fs::remove(dir_.path() + "/sys");
        for (const auto& [name, target] : links) link(target, "sys/class/net/" + name);
    }
    const std::string& path() const { return dir_.path(); }

private:
    void link(const std::string& target, const std::string& relative) {
        fs::path p = fs::path(dir_.path()) / relative;
        fs::create_directories(p.parent_path());
        fs::create_symlink(target, p);
    }

    TempDir dir_;
};

// Answers the permanent-address request for the names it knows with
// 02:00:00:00:00:<byte>, and records every name asked.
class FakeEthtool : public dravik::EthtoolPort {
public:
    explicit FakeEthtool(std::map<std::string, unsigned char> answers) : answers_(std::move(answers)) {}
    int openSocket() override { return 99; }
    int request(int, struct ifreq& rq) override {
        asked.emplace_back(rq.ifr_name);
        auto it = answers_.find(rq.ifr_name);
        if (it == answers_.end()) {
            errno = ENODEV;
            return -1;
        }
        auto* perm = reinterpret_cast<ethtool_perm_addr*>(rq.ifr_data);
        const unsigned char address[6] = {0x02, 0, 0, 0, 0, it->second};
        std::memcpy(perm->data, address, sizeof address);
        return 0;
    }
    void closeSocket(int) override {}

    std::vector<std::string> asked;

private:
    std::map<std::string, unsigned char> answers_;
};

struct Lists {
    std::string out;
    std::string err;
};

Lists listMacs(CDravik& tool, bool permanent) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    tool.macAddrInfo(permanent);
    Lists l;
    l.out = testing::internal::GetCapturedStdout();
    l.err = testing::internal::GetCapturedStderr();
    return l;
}

#define SKIP_UNLESS_NAMESPACES(...)                                                  \
    REQUIRE_MOUNT_NAMESPACE();                                                        \
    for (const NetNs* ns : {__VA_ARGS__})                                             \
        if (!ns->made()) GTEST_SKIP() << "ip netns add is not available here";

const char kPhysical[] = "../../devices/pci0000:00/0000:00:03.0/net/";
const char kVirtual[] = "../../devices/virtual/net/";

TEST(MacInfoFiles, PreservedMacvlanAddress) {
    struct Case {
        const char* ifname;
        const char* file;     // nullptr: no preserved file
        const char* content;
        const char* value;
    };
    const Case cases[] = {
        {"MACVLAN0", "macvlan0", "02:aa:bb:cc:dd:ee\n", "02:aa:bb:cc:dd:ee"},
        {"MACVLAN0", "macvlan0", "02:aa:bb:cc:dd:ee", "02:aa:bb:cc:dd:ee"},
        {"MACVLAN0", "macvlan0", "02:aa:bb:cc:dd:eeff\nmore\n", "02:aa:bb:cc:dd:ee"},
        {"MacVlan7", "macvlan7", "02:aa:bb:cc:dd:07\n", "02:aa:bb:cc:dd:07"},
        {"MACVLAN0", "macvlan0", "ab\n", "ab\n"},
        {"MACVLAN0", "macvlan0", "", "00:00:00:00:00:00"},
        {"MACVLAN0", nullptr, "", "00:00:00:00:00:00"},
        {"MACVLAN0", "MACVLAN0", "02:aa:bb:cc:dd:ee\n", "00:00:00:00:00:00"},
        // Not a regular file: nothing to read, and a FIFO must not block.
        {"MACVLAN0", "macvlan0", "<fifo>", "00:00:00:00:00:00"},
        {"MACVLAN0", "macvlan0", "<directory>", "00:00:00:00:00:00"},
        {"MACVLAN0", "macvlan0", "<link to /dev/zero>", "00:00:00:00:00:00"},  // read only, never written
    };
    alarm(30);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ifname) + " <- " + (c.file ? c.file : "(none)") + ": " + c.content);
        TempDir root;
        const std::string file = root.path() + "/tarvo0/preserve/quorlan/" + (c.file ? c.file : "") + "_address";
        if (c.file && c.content == std::string("<fifo>")) {
            fs::create_directories(fs::path(file).parent_path());
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        } else if (c.file && c.content == std::string("<directory>")) {
            fs::create_directories(file);
        } else if (c.file && c.content == std::string("<link to /dev/zero>")) {
            fs::create_directories(fs::path(file).parent_path());
            fs::create_symlink("/dev/zero", file);
        } else if (c.file) {
            root.write(std::string("tarvo0/preserve/quorlan/") + c.file + "_address", c.content);
        }
        vesm::seam::setRoot(root.path());
        CDravik tool(0, CPCI());
        char out[40];
        std::memset(out, 'x', sizeof out);  // what an earlier interface left
        out[sizeof out - 1] = '\0';
        tool.readMacFromMacVlanIf(c.ifname, out);
        EXPECT_STREQ(out, c.value);
    }
}

TEST(MacInfoFiles, VirtualLinks) {
    TempDir root;
    fs::create_directories(root.path() + "/sys/class/net");
    fs::create_symlink("../../devices/pci0000:00/0000:00:03.0/virtio2/net/eth0", root.path() + "/sys/class/net/eth0");
    fs::create_symlink("../../devices/virtual/net/lo", root.path() + "/sys/class/net/lo");
    fs::create_symlink(std::string(PATH_MAX - 9, 'a') + "/virtual", root.path() + "/sys/class/net/long");
    root.write("sys/class/net/plain", "not a link\n");
    vesm::seam::setRoot(root.path());
    CDravik tool(0, CPCI());
    const std::pair<const char*, bool> cases[] = {
        {"eth0", false}, {"lo", true}, {"long", true}, {"plain", false}, {"missing", false},
    };
    for (const auto& [name, isVirtual] : cases) EXPECT_EQ(tool.isIfVirtual(name), isVirtual) << name;
}

TEST(MacInfoList, NamespacesThatCannotBeEnteredAreReportedAndSkipped) {
    // Needs no privilege: every switch fails, so nothing moves.
    struct Case {
        const char* what;
        bool netnsDirectory;
        const char* err;
    };
    const Case cases[] = {
        {"no /var/run/netns", false, "Error: cannot switch to namespace default\n"},
        {"a plain file in /var/run/netns", true,
         "Error: cannot switch to namespace default\nError: cannot switch to namespace junk\n"},
        // Opening a FIFO must not wait for a writer.
        {"a FIFO in /var/run/netns", true,
         "Error: cannot switch to namespace default\nError: cannot switch to namespace junk\n"},
    };
    alarm(30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        if (c.netnsDirectory && std::strstr(c.what, "FIFO")) {
            fs::create_directories(root.path() + "/var/run/netns");
            ASSERT_EQ(mkfifo((root.path() + "/var/run/netns/junk").c_str(), 0600), 0);
        } else if (c.netnsDirectory) {
            root.write("var/run/netns/junk", "plain file\n");
        }
        vesm::seam::setRoot(root.path());
        ino_t net = inodeOf("/proc/self/ns/net");
        ino_t mnt = inodeOf("/proc/self/ns/mnt");
        CDravik tool(0, CPCI());
        for (bool permanent : {false, true}) {
            Lists l = listMacs(tool, permanent);
            EXPECT_EQ(l.out, "");
            EXPECT_EQ(l.err, c.err);
        }
        EXPECT_EQ(inodeOf("/proc/self/ns/net"), net);
        EXPECT_EQ(inodeOf("/proc/self/ns/mnt"), mnt);
    }
}

TEST(MacInfoNamespaces, CurrentAddressesOfMacvlansInEveryNamespace) {
    NetNs home, blue;
    SKIP_UNLESS_NAMESPACES(&home, &blue);
    ASSERT_EQ(home.ip({"link add vq0 type veth peer name vq1",
                       "link add macvlan0 link vq0 address 02:00:00:00:0a:00 type macvlan",
                       "link add macvlan0.100 link vq0 address 02:00:00:00:0a:01 type macvlan",
                       "link add MACVLANX link vq0 address 02:00:00:00:0a:02 type macvlan"}),
              "");
    ASSERT_EQ(blue.ip({"link add vq0 type veth peer name vq1",
                       "link add macvlan0 link vq0 address 02:00:00:00:0b:00 type macvlan",
                       "link add macvlan1 link vq0 address 02:00:00:00:0b:01 type macvlan"}),
              "");
    std::string hostSys = mountOfSys();
    {
        testsupport::BackHome guard;
        FakeMachine machine;
        machine.defaultNamespace(home);
        machine.namedNamespace("blue", blue);
        machine.notANamespace("junk");

        CDravik tool(0, CPCI());
        Lists l = listMacs(tool, false);
        // The veth links and lo are virtual in the namespace's own /sys;
        // MACVLANX is virtual and not named in lower case; macvlan0 of the
        // named namespace replaces that of the default one.
        EXPECT_EQ(l.out,
                  "MACVLAN0 = 02:00:00:00:0b:00\n"
                  "MACVLAN0.100 = 02:00:00:00:0a:01\n"
                  "MACVLAN1 = 02:00:00:00:0b:01\n");
        EXPECT_EQ(l.err, "Error: cannot switch to namespace junk\n");

        // The process ends in the default namespace with its /sys.
        EXPECT_EQ(inodeOf("/proc/self/ns/net"), inodeOf(home.file()));
        EXPECT_TRUE(fs::is_symlink("/sys/class/net/MACVLANX"));
        EXPECT_FALSE(fs::exists("/sys/class/net/eth0"));
    }
    EXPECT_EQ(mountOfSys(), hostSys);
    EXPECT_TRUE(fs::exists("/sys/class/net/eth0"));
    EXPECT_FALSE(fs::exists("/sys/class/net/MACVLANX"));
}

TEST(MacInfoNamespaces, PermanentAddressesOfMacvlansAndTheDotRule) {
    NetNs home;
    SKIP_UNLESS_NAMESPACES(&home);
    // Creation order is list order: macvlan2 comes right after an interface
    // whose address was read, so a stale buffer would show.
    ASSERT_EQ(home.ip({"link add vq0 type veth peer name vq1",
                       "link add macvlan0 link vq0 address 02:00:00:00:0c:00 type macvlan",
                       "link add macvlan0.100 link vq0 address 02:00:00:00:0c:01 type macvlan",
                       "link add macvlan2 link vq0 address 02:00:00:00:0c:02 type macvlan",
                       "link add macvlan3 link vq0 address 02:00:00:00:0c:03 type macvlan",
                       "link add macvlan4 link vq0 address 02:00:00:00:0c:04 type macvlan"}),
              "");
    testsupport::BackHome guard;
    FakeMachine machine;
    machine.defaultNamespace(home);
    machine.preserve("macvlan0", "02:aa:bb:cc:dd:ee\n");
    machine.preserve("macvlan0.100", "02:aa:bb:cc:dd:01\n");
    machine.preserve("macvlan2", "");
    machine.preserve("macvlan4", "ab\n");

    CDravik tool(0, CPCI());
    Lists current = listMacs(tool, false);
    EXPECT_EQ(current.out,
              "MACVLAN0 = 02:00:00:00:0c:00\n"
              "MACVLAN0.100 = 02:00:00:00:0c:01\n"
              "MACVLAN2 = 02:00:00:00:0c:02\n"
              "MACVLAN3 = 02:00:00:00:0c:03\n"
              "MACVLAN4 = 02:00:00:00:0c:04\n");
    Lists permanent = listMacs(tool, true);
    EXPECT_EQ(permanent.out,
              "MACVLAN0 = 02:aa:bb:cc:dd:ee\n"
              "MACVLAN2 = 00:00:00:00:00:00\n"
              "MACVLAN3 = 00:00:00:00:00:00\n"
              "MACVLAN4 = ab\n\n");
    EXPECT_EQ(current.err + permanent.err, "");
}

TEST(MacInfoNamespaces, PhysicalInterfacesKeysAndOrder) {
    NetNs home, blue;
    SKIP_UNLESS_NAMESPACES(&home, &blue);
    ASSERT_EQ(home.ip({"link add eth1 address 02:00:00:00:0d:01 type veth peer name vq1",
                       "link add eth10 address 02:00:00:00:0d:10 type veth peer name vq10"}),
              "");
    ASSERT_EQ(blue.ip({"link add eth1 address 02:00:00:00:0e:01 type veth peer name vq1",
                       "link add eth2 address 02:00:00:00:0e:02 type veth peer name vq2",
                       "link add MGMT address 02:00:00:00:0e:03 type veth peer name vq3"}),
              "");
    testsupport::BackHome guard;
    FakeMachine machine;
    machine.defaultNamespace(home);
    machine.namedNamespace("blue", blue);
    // No physical card can be moved into a namespace, so a fixed /sys tree
    // tells the code which of the veth links count as physical.
    std::vector<std::pair<std::string, std::string>> links;
    for (const char* name : {"eth1", "eth10", "eth2", "MGMT"}) links.emplace_back(name, kPhysical + std::string(name));
    for (const char* name : {"lo", "vq1", "vq10", "vq2", "vq3"}) links.emplace_back(name, kVirtual + std::string(name));
    machine.fakeSysLinks(links);

    CDravik tool(0, CPCI());
    Lists current = listMacs(tool, false);
    EXPECT_EQ(current.out,
              "ETH1 = 02:00:00:00:0e:01\n"
              "ETH10 = 02:00:00:00:0d:10\n"
              "ETH2 = 02:00:00:00:0e:02\n"
              "MGMT = 02:00:00:00:0e:03\n");
    // veth links have no permanent address: the driver answers zeros.
    Lists permanent = listMacs(tool, true);
    EXPECT_EQ(permanent.out,
              "ETH1 = 00:00:00:00:00:00\n"
              "ETH10 = 00:00:00:00:00:00\n"
              "ETH2 = 00:00:00:00:00:00\n"
              "MGMT = 00:00:00:00:00:00\n");
    EXPECT_EQ(current.err + permanent.err, "");

    // Each name is asked as the system gives it; a name that does not
    // answer gets the all-zero address, not what the last answer left.
    FakeEthtool ethtool({{"eth1", 0xe1}, {"eth10", 0xe2}, {"MGMT", 0xe3}});
    dravik::setEthtoolPort(&ethtool);
    Lists again = listMacs(tool, true);
    dravik::setEthtoolPort(nullptr);
    EXPECT_EQ(again.out,
              "ETH1 = 02:00:00:00:00:e1\n"
              "ETH10 = 02:00:00:00:00:e2\n"
              "ETH2 = 00:00:00:00:00:00\n"
              "MGMT = 02:00:00:00:00:e3\n");
    EXPECT_EQ(again.err, "Could not detect network cards.\n");
    std::sort(ethtool.asked.begin(), ethtool.asked.end());
    EXPECT_EQ(ethtool.asked, (std::vector<std::string>{"MGMT", "eth1", "eth1", "eth10", "eth2"}));
}

TEST(MacInfoNamespaces, FailedReturnGoesBackToTheStartingNamespaces) {
    NetNs blue;
    SKIP_UNLESS_NAMESPACES(&blue);
    ASSERT_EQ(blue.ip({"link add vq0 type veth peer name vq1",
                       "link add macvlan0 link vq0 address 02:00:00:00:0f:00 type macvlan"}),
              "");
    testsupport::BackHome guard;
    FakeMachine machine;  // no proc/1/ns/net: the default namespace is closed
    machine.namedNamespace("blue", blue);
    TempDir work;
    fs::current_path(work.path());
    ino_t net = inodeOf("/proc/self/ns/net");
    ino_t mnt = inodeOf("/proc/self/ns/mnt");

    CDravik tool(0, CPCI());
    Lists l = listMacs(tool, false);
    EXPECT_EQ(l.out, "MACVLAN0 = 02:00:00:00:0f:00\n");
    EXPECT_EQ(l.err, "Error: cannot switch to namespace default\n");
    EXPECT_EQ(inodeOf("/proc/self/ns/net"), net);
    EXPECT_EQ(inodeOf("/proc/self/ns/mnt"), mnt);
    EXPECT_EQ(fs::current_path(), fs::path(work.path()));
    EXPECT_TRUE(fs::exists("/sys/class/net/eth0"));
}

}  // namespace
