// MAC inventory: the current or the permanent hardware address of every
// physical or macvlan interface, in the default network namespace and in
// every named one.
//
// To see a namespace's interfaces the whole process moves into it and mounts
// a sysfs of its own, because /sys shows the links of the network namespace
// that mounted it. The mount targets "/" and "/sys" are the process's own
// mount table, not files of the machine tree, so they are used as written;
// the files read (namespace files, /sys/class/net, preserved addresses) go
// through the path seam.
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "dravik.h"
#include "interrupt.h"
#include "regularfile.h"
#include "seam.h"

namespace {

// The value of a permanent address that cannot be found.
const char kNoAddress[] = "00:00:00:00:00:00";

std::string upperCase(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string lowerCase(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// "default" first, then the named namespaces in directory order.
std::vector<std::string> namespaceList() {
    std::vector<std::string> list{"default"};
    DIR* dir = opendir(vesm::seam::path("/var/run/netns").c_str());
    if (dir == nullptr) return list;
    while (const dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") list.push_back(name);
    }
    closedir(dir);
    return list;
}

// Where the process stood before the first switch: its network and mount
// namespaces and its working directory. When the return to the default
// namespace fails, the process goes back here rather than staying inside
// the last named namespace for the actions that follow.
class StartingPlace {
public:
    StartingPlace()
        : net_(openNamespace("/proc/self/ns/net")),
          mnt_(openNamespace("/proc/self/ns/mnt")),
          cwd_(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

    ~StartingPlace() {
        for (int fd : {net_, mnt_, cwd_})
            if (fd >= 0) close(fd);
    }

    StartingPlace(const StartingPlace&) = delete;
    StartingPlace& operator=(const StartingPlace&) = delete;

    // Returns whether the process is fully back.
    bool returnTo() const {
        bool net = net_ >= 0 && setns(net_, CLONE_NEWNET) == 0;
        bool mnt = mnt_ >= 0 && setns(mnt_, CLONE_NEWNS) == 0;
        // Entering a mount namespace moves the working directory to its
        // root; relative device names given for later actions need it back.
        bool cwd = mnt && cwd_ >= 0 && fchdir(cwd_) == 0;
        return net && mnt && cwd;
    }

private:
    static int openNamespace(const char* file) {
        return open(vesm::seam::path(file).c_str(), O_RDONLY | O_CLOEXEC);
    }

    int net_;
    int mnt_;
    int cwd_;
};

}  // namespace

int CDravik::switchNS(std::string ns) {
    std::string file =
        ns == "default" ? vesm::seam::path("/proc/1/ns/net") : vesm::seam::path("/var/run/netns/") + ns;
    // O_NONBLOCK: an entry that is a FIFO must not wait for a writer; setns
    // then refuses it like any other file that is no namespace.
    int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 1;
    if (setns(fd, CLONE_NEWNET) != 0) {
        close(fd);
        return 1;
    }
    close(fd);
    if (unshare(CLONE_NEWNS) != 0) return 1;
    // Stop propagation before taking /sys away, or the unmount would reach
    // the mount namespace the process came from.
    if (mount("", "/", "none", MS_SLAVE | MS_REC, nullptr) != 0) return 1;
    if (umount2("/sys", MNT_DETACH) != 0) return 1;
    if (mount(ns.c_str(), "/sys", "sysfs", 0, nullptr) != 0) return 1;
    return 0;
}

bool CDravik::isIfVirtual(std::string ifname) {
    char target[4096] = {};
    ssize_t n = readlink((vesm::seam::path("/sys/class/net/") + ifname).c_str(), target, sizeof target);
    if (n <= 0) return false;
    return std::string_view(target, static_cast<size_t>(n)).find("virtual") != std::string_view::npos;
}

void CDravik::readMacFromMacVlanIf(std::string ifname, char* out) {
    std::string file = vesm::seam::path("/tarvo0/preserve/quorlan/") + lowerCase(ifname) + "_address";
    // Only a regular file holds an address.
    FILE* f = dravik::openRegularFile(file);
    bool read = false;
    if (f != nullptr) {
        // At most the 17 characters of an address; a shorter first line
        // keeps its line end, as the file has it.
        read = std::fgets(out, 18, f) != nullptr;
        std::fclose(f);
    }
    if (!read) std::strcpy(out, kNoAddress);
}

void CDravik::macAddrInfo(bool permanent) {
    StartingPlace start;
    char buffer[40];

    for (const std::string& ns : namespaceList()) {
        if (switchNS(ns) != 0) {
            std::fprintf(stderr, "Error: cannot switch to namespace %s\n", ns.c_str());
            continue;
        }
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) {
            std::fputs("interface error\n", stderr);
            continue;
        }
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            // One AF_PACKET entry per interface: its link-layer address.
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
            std::string name = entry->ifa_name != nullptr ? entry->ifa_name : "";
            if (isIfVirtual(name) && !startsWith(name, "macvlan")) continue;
            std::string key = upperCase(name);

            if (!permanent) {
                const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
                const unsigned char* a = link->sll_addr;
                std::snprintf(buffer, sizeof buffer, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3],
                              a[4], a[5]);
                macAddrs[key] = buffer;
            } else if (startsWith(key, "MACVLAN")) {
                // Dotted macvlan interfaces sit on top of another macvlan
                // and have no preserved address of their own.
                if (key.find('.') != std::string::npos) continue;
                readMacFromMacVlanIf(key, buffer);
                permMacAddrs[key] = buffer;
            } else {
                // The list form asks for the name exactly as the system
                // gives it: a lower-cased "MGMT" would name no interface.
                char answered[IFNAMSIZ] = {};
                if (readMACFromEEPROM(std::vector<std::string>{name}, buffer, answered) != 0)
                    std::strcpy(buffer, kNoAddress);
                permMacAddrs[key] = buffer;
            }
        }
        freeifaddrs(list);
    }

    if (switchNS("default") != 0) start.returnTo();
    printMacAddr(permanent);
}

void CDravik::printMacAddr(bool perm) {
    // An interrupted listing says nothing: the run is ending.
    if (dravik::interrupted()) return;
    for (const auto& [key, value] : perm ? permMacAddrs : macAddrs)
        std::fprintf(stdout, "%s = %s\n", key.c_str(), value.c_str());
}
