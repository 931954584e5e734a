// The report and the signature of the whole program on this machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;

// The vendor and device of every PCI function that is not network, USB or
// PLX hardware, as the signature lists them, sorted.
std::string sortedNonNetworkIds() {
    std::vector<std::string> ids;
    for (const auto& entry : fs::directory_iterator("/sys/bus/pci/devices")) {
        auto hex = [&](const char* name) { return std::stoi(readFile(entry.path() / name), nullptr, 16); };
        int vendor = hex("vendor"), device = hex("device"), cls = hex("class") >> 8;
        if (cls == 0x0200 || cls == 0x0280 || cls == 0x0c03 || vendor == 0x10b5) continue;
        char id[9];
        std::snprintf(id, sizeof id, "%04x%04x", vendor, device);
        ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    std::string joined;
    for (const auto& id : ids) joined += (joined.empty() ? "" : ":") + id;
    return joined;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool onKvm() { return testsupport::sh("systemd-detect-virt --vm").out == "kvm\n"; }

std::string permanentAddressOfEth0() {
    testsupport::RunResult perm = testsupport::sh("ethtool -P eth0");
    if (perm.status != 0 || perm.out.size() < 17) return "";
    return perm.out.substr(perm.out.rfind(' ') + 1, 17);
}

TEST(ReportProgram, VirtualMachineReport) {
    if (!onKvm()) GTEST_SKIP() << "this machine is not a KVM guest";
    REQUIRE_MOUNT_NAMESPACE();
    if (fs::exists("/etc/vesmarin")) GTEST_SKIP() << "/etc/vesmarin exists here";
    const std::string mac = permanentAddressOfEth0();
    if (mac.empty()) GTEST_SKIP() << "no permanent address for eth0 here";
    // Process 1's network namespace is closed to the tool here, so the
    // report runs in a pid namespace of its own, with a private /run that
    // hides the named namespaces other tests make meanwhile.
    testsupport::RunResult r = testsupport::run(
        {"/usr/bin/unshare", "-m", "-p", "-f", "--mount-proc", "/bin/sh", "-c",
         "mount -t tmpfs tmpfs /run && exec \"$0\" \"$@\"", DRAVIK_BINARY, "-e"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "MODEL = VM\n"
              "VIRTMETHOD = KVM\n"
              "VIRTSUBMETHOD = None\n"
              "DEVMAP = \n"
              "DEVMAPSUB = \n"
              "SN = \n"
              "WIFI = 0\n"
              "VELLICORN = 0\n"
              "ENCRYPTED = 0\n"
              "[macperm]\n"
              "ETH0 = " + mac + "\n");
}

TEST(ReportProgram, SignatureBothForms) {
    if (!onKvm()) GTEST_SKIP() << "this machine is not a KVM guest";
    const std::string mac = permanentAddressOfEth0();
    if (mac.empty()) GTEST_SKIP() << "no permanent address for eth0 here";

    testsupport::RunResult r = testsupport::runDravik({"-S", "-o"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 12u) << r.out;
    for (int text : {0, 6}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(out[text], "VM");
        EXPECT_EQ(out[text + 2], "");  // no serial record on this machine
        EXPECT_EQ(out[text + 3], mac);
        EXPECT_EQ(out[text + 4], "");  // no processor serial number on x86
        EXPECT_EQ(out[text + 5], "");  // the empty line after the five
    }
    EXPECT_EQ(out[7], sortedNonNetworkIds());
    // The unsorted form holds the same records in the library's order.
    std::vector<std::string> records;
    std::istringstream unsorted(out[1]);
    for (std::string id; std::getline(unsorted, id, ':');) records.push_back(id);
    std::sort(records.begin(), records.end());
    std::string joined;
    for (const auto& id : records) joined += (joined.empty() ? "" : ":") + id;
    EXPECT_EQ(joined, out[7]);
}

}  // namespace
