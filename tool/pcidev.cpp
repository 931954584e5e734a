// The bridge tree of PCI functions and the port groups derived from it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <utility>

#include "pci.h"

namespace {

const int PCI_VENDOR_INTEL = 0x8086;
const int NUM_PORT_TYPES = 5;

// Intel network controllers we know the ports of. One device (0x10fb) is
// built with SFP+ cages or with copper ports; the caller's flag tells which.
struct NicPortType {
    int device;
    int codeWithFlag;
    int codeWithoutFlag;
};

const NicPortType nicPortTypes[] = {
    {0x105e, 1, 1}, {0x105f, 3, 3}, {0x10d3, 1, 1}, {0x10db, 2, 2}, {0x10e6, 3, 3},
    {0x10fb, 2, 4}, {0x150e, 1, 1}, {0x150f, 3, 3}, {0x1521, 1, 1}, {0x1522, 3, 3},
    {0x1533, 1, 1}, {0x1539, 1, 1}, {0x1572, 2, 2}, {0x1583, 5, 5},
};

// Group formats of the tree layout, by port type - 1.
const char* const groupFormats[NUM_PORT_TYPES] = {"%dC", "%dS10", "%dS1", "%dT10", "%dS40"};

// Letters of the per-bus layout, by port type - 1: copper 10G is written as
// S10 there, since the bus alone cannot tell the two builds apart.
const char* const busLetters[NUM_PORT_TYPES] = {"C", "S10", "S1", "S10", "S40"};

// The node below `top` that a function on `bus` goes under: the descent
// follows the first child whose bus range holds the bus. The scan's rules
// add two stops: a child without a range is passed over, and a child on the
// bus itself ends the descent beside it.
CPCIDev* parentFor(CPCIDev* top, int bus, bool scanRules) {
    CPCIDev* current = top;
    bool descended = true;
    while (descended) {
        descended = false;
        for (auto& c : current->children) {
            if (scanRules) {
                // Functions without a bus range cannot have anything below them.
                if (c->sec == 0 && c->sub == 0) continue;
                if (c->bus == bus) break;
            }
            if (c->sec <= bus && bus <= c->sub) {
                current = c.get();
                descended = true;
                break;
            }
        }
    }
    return current;
}

}  // namespace

CPCIDev::CPCIDev() = default;

CPCIDev::CPCIDev(pci_dev* d, int sec, int sub)
    : domain(d->domain_16), vendorId(d->vendor_id), deviceId(d->device_id), func(d->func), bus(d->bus), sec(sec),
      sub(sub), dev(d->dev) {}

int CPCIDev::insert(CPCIDev* d) {
    if (!d) return 0;
    std::unique_ptr<CPCIDev> owned(d);
    parentFor(this, d->bus, true)->children.push_back(std::move(owned));
    return 1;
}

int CPCIDev::insert(pci_dev* d, int sec, int sub) {
    if (!d) return 0;
    parentFor(this, d->bus, false)->children.push_back(std::make_unique<CPCIDev>(d, sec, sub));
    return 1;
}

void CPCIDev::print_me(std::string prefix) {
    std::printf("%s [%04x:%02x:%02x.%02x] [%02x:%02x]\n", prefix.c_str(), static_cast<unsigned>(domain),
                static_cast<unsigned>(bus), static_cast<unsigned>(dev), static_cast<unsigned>(func),
                static_cast<unsigned>(sec), static_cast<unsigned>(sub));
    for (auto& c : children) c->print_me(prefix + "\t");
}

int CPCIDev::detect_NIC(int vendor, int device, int flag) {
    if (vendor != PCI_VENDOR_INTEL) return -1;
    for (const NicPortType& t : nicPortTypes) {
        if (t.device == device) return flag ? t.codeWithFlag : t.codeWithoutFlag;
    }
    return -1;
}

void CPCIDev::subtree(CPCIDev* node, std::vector<int>* counts) {
    if (!node || !counts) return;
    for (auto& c : node->children) {
        int code = detect_NIC(c->vendorId, c->deviceId, c->sec);
        if (code > 0) {
            if (static_cast<size_t>(code - 1) < counts->size()) ++(*counts)[code - 1];
        } else {
            subtree(c.get(), counts);
        }
    }
}

std::string CPCIDev::to_string() {
    std::vector<int> counts(NUM_PORT_TYPES);
    std::deque<std::string> groups;
    for (auto& t : children) {
        std::fill(counts.begin(), counts.end(), 0);
        subtree(t.get(), &counts);
        for (int i = 0; i < NUM_PORT_TYPES; ++i) {
            if (counts[i] == 0) continue;
            char buf[64];
            std::snprintf(buf, sizeof buf, groupFormats[i], counts[i]);
            // Single onboard copper ports lead the layout.
            if (std::string(buf) == "1C")
                groups.push_front(buf);
            else
                groups.push_back(buf);
        }
    }
    if (groups.empty()) return "";

    std::string result = groups.front();
    groups.pop_front();
    while (!groups.empty()) {
        std::string group = groups.front();
        groups.pop_front();
        if (result == "2C" && group == "2C") {
            result = "4C";
        } else if (group == "2T10" && !groups.empty() && groups.front() == "2T10") {
            result += "-4S10";
            groups.pop_front();
        } else if (group == "2T10") {
            result += "-2S10";
        } else {
            result += "-" + group;
        }
    }
    return result;
}

std::string CPCI::to_string_by_bus() {
    // bus -> (port type of its first Ethernet function, number of them)
    std::map<int, std::pair<int, int>> buses;
    size_t start = 0;
    while (start < fingerprintBDF.size()) {
        size_t end = fingerprintBDF.find(':', start);
        if (end == std::string::npos) end = fingerprintBDF.size();
        std::string record = fingerprintBDF.substr(start, end - start);
        start = end + 1;

        std::vector<std::string> fields;
        size_t from = 0;
        for (;;) {
            size_t dash = record.find('-', from);
            fields.push_back(record.substr(from, dash == std::string::npos ? std::string::npos : dash - from));
            if (dash == std::string::npos) break;
            from = dash + 1;
        }
        if (fields.size() < 4 || fields[3] != "0200") continue;

        int busNo = static_cast<int>(std::strtol(fields.front().c_str(), nullptr, 16));
        int device = static_cast<int>(std::strtol(fields.back().c_str(), nullptr, 16));
        auto it = buses.find(busNo);
        if (it == buses.end())
            buses.emplace(busNo, std::make_pair(root.detect_NIC(PCI_VENDOR_INTEL, device, 0), 1));
        else
            ++it->second.second;
    }

    std::string result;
    for (const auto& entry : buses) {
        if (!result.empty()) result += "-";
        int code = entry.second.first;
        result += std::to_string(entry.second.second);
        if (code >= 1 && code <= NUM_PORT_TYPES) result += busLetters[code - 1];
    }
    return result;
}
