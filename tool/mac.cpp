// The box's MAC address: the permanent (factory) address of the first
// well-known interface, and the card maker recognised from its prefix.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <linux/ethtool.h>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dravik.h"
#include "ethtool.h"

namespace {

// An ethtool_perm_addr header with room for 32 address bytes.
struct PermAddrRequest {
    std::uint32_t cmd;
    std::uint32_t size;
    unsigned char data[32];
};
// The check keeps the 8-byte header directly in front of the address bytes, the layout of an
// ethtool permanent-address request. The 32 in size tells the driver how much room it has.
static_assert(sizeof(PermAddrRequest) == 40, "header and address bytes, no padding");

// oui holds six uppercase hex digits. detectMAC matches it against the whole key by string
// equality.
struct OuiVendor {
    const char* oui;
    const char* vendor;
};

// Manufacturer prefixes of the network cards the appliances and their
// virtual machines are known to carry.
const OuiVendor ouiVendorTable[] = {
    {"0090FB", "Portwell"}, {"0010F3", "Nexcom"},    {"00032D", "iBase"},  {"0060E0", "Axiomtek"},
    {"000C29", "VMware"},   {"005056", "VMware"},    {"00D0C9", "Advantech"}, {"00900B", "Lanner"},
    {"0002B3", "Intel"},    {"000347", "Intel"},     {"000423", "Intel"},  {"0007E9", "Intel"},
    {"000CF1", "Intel"},    {"000E0C", "Intel"},     {"000E35", "Intel"},  {"001111", "Intel"},
    {"0012F0", "Intel"},    {"001302", "Intel"},     {"001320", "Intel"},  {"0013CE", "Intel"},
    {"0013E8", "Intel"},    {"001500", "Intel"},     {"001517", "Intel"},  {"00166F", "Intel"},
    {"001676", "Intel"},    {"0016EA", "Intel"},     {"0016EB", "Intel"},  {"0018DE", "Intel"},
    {"0019D1", "Intel"},    {"0019D2", "Intel"},     {"001B21", "Intel"},  {"001B77", "Intel"},
    {"001CBF", "Intel"},    {"001CC0", "Intel"},     {"00207B", "Intel"},  {"009027", "Intel"},
    {"00A0C9", "Intel"},    {"00AA00", "Intel"},     {"00AA01", "Intel"},  {"00AA02", "Intel"},
    {"00D0B7", "Intel"},
};

// Nothing is printed below verbosity 1, and the message carries no line end of its own.
void errorWas(int verbosity, int err) {
    if (verbosity >= 1) std::fprintf(stderr, "Error was: %s", std::strerror(err));
}

}  // namespace

// The names are tried in order, and the loop stops at the first interface that answers. ifname
// always receives the last name tried, so after a failure it holds the final name in the list.
// With an empty list, the result stays -1 with ENODEV. mac needs 18 bytes.
int CDravik::readMACFromEEPROM(std::vector<std::string> names, char* mac, char* ifname) {
    dravik::EthtoolPort& port = dravik::ethtoolPort();
    const int fd = port.openSocket();
    if (fd < 0) {
        const int err = errno;
        // The negative descriptor goes to standard output, and the explanation goes to standard
        // error.
        std::printf("%d  FDD     ", fd);
        std::fputs("Could not detect network cards.\n", stderr);
        if (getuid() != 0 || geteuid() != 0) std::fputs("You must be root for this operation!\n", stderr);
        errorWas(verbosity, err);
        std::fflush(stderr);
        return -1;
    }
    // With nothrow, an allocation failure gives null instead of an exception. The socket is closed
    // before returning.
    std::unique_ptr<PermAddrRequest> buffer(new (std::nothrow) PermAddrRequest);
    if (!buffer) {
        port.closeSocket(fd);
        std::fputs("malloc operation failed ", stderr);
        std::fflush(stderr);
        return -1;
    }

    struct ifreq rq;
    std::memset(&rq, 0, sizeof rq);
    int result = -1;
    int err = ENODEV;
    for (const std::string& name : names) {
        // A fresh buffer for every request, so a driver that answers fewer
        // bytes than an Ethernet address leaves zeros, not an earlier answer.
        std::memset(buffer.get(), 0, sizeof *buffer);
        buffer->cmd = ETHTOOL_GPERMADDR;
        buffer->size = sizeof buffer->data;
        std::memset(rq.ifr_name, 0, sizeof rq.ifr_name);
        // Because the name field was zeroed and at most IFNAMSIZ-1 bytes are copied, the name
        // always ends in NUL. Longer names are cut.
        std::strncpy(rq.ifr_name, name.c_str(), sizeof rq.ifr_name - 1);
        rq.ifr_data = reinterpret_cast<char*>(buffer.get());
        result = port.request(fd, rq);
        // errno is saved right after the request, before later calls can overwrite it.
        err = errno;
        std::memcpy(ifname, rq.ifr_name, sizeof rq.ifr_name);
        if (result == 0) break;
    }
    port.closeSocket(fd);

    if (result != 0) {
        std::fputs("Could not detect network cards.\n", stderr);
        errorWas(verbosity, err);
        std::fflush(stderr);
        // A positive result becomes -1, so callers that test for < 0 still see the failure.
        return result < 0 ? result : -1;
    }
    const unsigned char* a = buffer->data;
    // Only the first six of the 32 bytes are used. Seventeen characters plus the NUL fill the 18
    // bytes, for example 02 11 22 33 44 55 gives "02:11:22:33:44:55".
    std::snprintf(mac, 18, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return 0;
}

int CDravik::readMACFromEEPROM(std::string name, char* mac) {
    // This form lowercases its single name before asking; the list form passes names unchanged.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    char ifname[IFNAMSIZ];
    return readMACFromEEPROM(std::vector<std::string>{name}, mac, ifname);
}

int CDravik::detectMAC() {
    const std::vector<std::string> preferredMacInterfaces = {
        "eth0", "INT", "E0", "LAN4", "port1", "port2", "M", "MGM", "portA1", "MGMT", "p1"};
    char mac[40];
    char ifname[IFNAMSIZ];
    // On success, ifname names the interface that answered, and it is used in the verbose report.
    if (readMACFromEEPROM(preferredMacInterfaces, mac, ifname) < 0) return -1;
    macAddr = mac;

    std::string key;
    // These are the hex digits around the first two colons. "02:11:22:33:44:55" gives "021122",
    // which is uppercased to match the table's form.
    for (std::string::size_type i : {0, 1, 3, 4, 6, 7})
        key += static_cast<char>(std::toupper(static_cast<unsigned char>(macAddr[i])));
    for (const OuiVendor& row : ouiVendorTable) {
        if (key == row.oui) {
            // When no row matches, nicVendor keeps whatever value it had.
            nicVendor = row.vendor;
            break;
        }
    }
    if (verbosity >= 1) {
        std::fprintf(stderr, "MAC: interface %s has been used\n", ifname);
        std::fprintf(stderr, "MAC: %s\n", macAddr.c_str());
        std::fprintf(stderr, "MAC: manufacturer %s\n", nicVendor.c_str());
        std::fflush(stderr);
    }
    return 0;
}
