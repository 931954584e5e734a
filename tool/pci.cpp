/*
 * Reads every PCI function once through libpci, from the bus or from a dump file, and derives the
 * CPCI fingerprint strings, the network controller count and the bridge tree in root. One loop
 * fills several record lists per function. The nodes are sorted before they enter the tree, and
 * the lists are joined with ':' afterwards, some of them after sorting.
 */
#include "pci.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <utility>

namespace {

const int PCI_VENDOR_PLX = 0x10b5;
const int CLASS_ETHERNET = 0x0200;
const int CLASS_OTHER_NETWORK = 0x0280;
const int CLASS_USB = 0x0c03;

std::string join(const std::vector<std::string>& records) {
    std::string out;
    for (size_t i = 0; i < records.size(); ++i) {
        if (i) out += ':';
        out += records[i];
    }
    return out;
}

// Lower-case hex, zero-padded to width but never cut: hex(5, 2) gives "05" and hex(0x123, 2) gives
// "123".
std::string hex(int value, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*x", width, static_cast<unsigned>(value));
    return buf;
}

}  // namespace

CPCI::CPCI() : CPCI(0) {}

CPCI::CPCI(int verbosity) : verbosity(verbosity) { scan(); }

CPCI::CPCI(int verbosity, const std::string& dumpFile) : verbosity(verbosity), dumpFile_(dumpFile) {
    scan();
}

int CPCI::scan() {
    pci_access* access = pci_alloc();
    if (!dumpFile_.empty()) {
        access->method = PCI_ACCESS_DUMP;
        pci_set_param(access, const_cast<char*>("dump.name"), const_cast<char*>(dumpFile_.c_str()));
    }
    pci_init(access);
    pci_scan_bus(access);

    std::vector<std::string> ids, bdfs, nics, noNics;
    std::vector<std::unique_ptr<CPCIDev>> work;
    for (pci_dev* d = access->devices; d; d = d->next) {
        pci_fill_info(d, PCI_FILL_IDENT | PCI_FILL_BASES);
        std::string id = hex(d->vendor_id, 4) + hex(d->device_id, 4);
        ids.push_back(id);
        int cls = pci_read_word(d, PCI_CLASS_DEVICE);
        // Records take the form bus-dev-func-class-vendor-device: bus 3, device 0, function 1 of
        // class 0x0200 gives "03-00-01-0200-vvvv-dddd", which to_string_by_bus splits again on
        // '-'.
        bdfs.push_back(hex(d->bus, 2) + "-" + hex(d->dev, 2) + "-" + hex(d->func, 2) + "-" + hex(cls, 4) + "-" +
                       hex(d->vendor_id, 4) + "-" + hex(d->device_id, 4));
        int sec = pci_read_byte(d, PCI_SECONDARY_BUS);
        int sub = pci_read_byte(d, PCI_SUBORDINATE_BUS);
        if (verbosity >= 2) {
            std::cout << std::hex << "PCI device: bus : " << int(d->bus) << ", dev: " << int(d->dev) << ", func "
                      << int(d->func) << ", classID: " << cls << ", vendorID: " << d->vendor_id
                      << ", device ID: " << d->device_id << ", sec ID: " << sec << ", sub ID: " << sub << std::dec
                      << std::endl;
        }
        // NIC records begin at the device number, with no bus. A PCI_VENDOR_PLX function lands
        // here whatever its class, but the count below includes it only when it has a network
        // class.
        if (cls == CLASS_ETHERNET || d->vendor_id == PCI_VENDOR_PLX) {
            nics.push_back(hex(d->dev, 2) + "-" + hex(d->func, 2) + "-" + hex(cls, 4) + "-" + hex(d->vendor_id, 4) +
                           "-" + hex(d->device_id, 4));
        } else if (cls != CLASS_OTHER_NETWORK && cls != CLASS_USB) {
            noNics.push_back(id);
        }
        if (cls == CLASS_ETHERNET || cls == CLASS_OTHER_NETWORK) ++numNetworkControllers;
        work.push_back(std::make_unique<CPCIDev>(d, sec, sub));
    }

    // insert descends only into nodes already in the tree, so ordering by bus first puts each
    // bridge in before the functions on the higher buses it spans.
    std::stable_sort(work.begin(), work.end(),
                     [](const std::unique_ptr<CPCIDev>& a, const std::unique_ptr<CPCIDev>& b) {
                         return compare_CPCIDevs(a.get(), b.get());
                     });
    for (auto& node : work) root.insert(node.release());

    if (verbosity >= 3) {
        std::puts("PCIdeviceTree is\nprefix [domain:bus:dev:func] [sec:sub]");
        root.print_me("");
    }
    if (verbosity >= 2) std::printf("devTree say ---- %s\n", root.to_string().c_str());

    // The unsorted form follows libpci's device order; the sorted one does not depend on it.
    fingerprintUnsorted = join(ids);
    std::sort(ids.begin(), ids.end());
    fingerprintSorted = join(ids);
    fingerprintBDF = join(bdfs);
    fingerprintNICs = join(nics);
    fingerprintNoNICs = join(noNics);
    std::sort(noNics.begin(), noNics.end());
    fingerprintNoNICsSorted = join(noNics);

    // The nodes copied their fields from the libpci records, so freeing those records leaves the
    // tree intact.
    pci_cleanup(access);
    return 0;
}

bool compare_CPCIDevs(CPCIDev* a, CPCIDev* b) {
    if (a->domain != b->domain) return a->domain < b->domain;
    if (a->bus != b->bus) return a->bus < b->bus;
    if (a->dev != b->dev) return a->dev < b->dev;
    return a->func < b->func;
}
