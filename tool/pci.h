// The machine's PCI inventory, scanned once when the tool object is built:
// the fingerprint strings the model detection, the port layouts and the
// signature compare, the count of network controllers, and a tree of the
// functions that mirrors the bridge hierarchy, from which port groups are
// derived.
#pragma once

#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <pci/pci.h>
}

// One PCI function, a node of the bridge tree. `sec` and `sub` are the
// configuration bytes 0x19 and 0x1a of every function, bridge or not; for an
// ordinary function they belong to a base address register and are kept as
// read, because the port layouts use them as they stand.
class CPCIDev {
public:
    CPCIDev();
    CPCIDev(pci_dev* d, int sec, int sub);
    ~CPCIDev() = default;

    // A node owns its children, so the tree is moved, never copied.
    CPCIDev(const CPCIDev&) = delete;
    CPCIDev& operator=(const CPCIDev&) = delete;
    CPCIDev(CPCIDev&&) = default;
    CPCIDev& operator=(CPCIDev&&) = default;

    // Places `d` below the bridge whose bus range holds its bus and takes
    // ownership of it. Returns 0 for a null `d`, else 1.
    int insert(CPCIDev* d);
    // Makes the node from a libpci record and places it by the bus ranges
    // alone. Returns 0 for a null `d`, else 1.
    int insert(pci_dev* d, int sec, int sub);

    // Prints this node and its subtree, one line each, children one TAB deeper.
    void print_me(std::string prefix);

    // Port type of a recognised Intel controller: 1 C, 2 S10, 3 S1, 4 T10,
    // 5 S40; -1 for anything else. `flag` tells S10 (non-zero) from T10 (0)
    // for the one device that comes in both.
    int detect_NIC(int vendor, int device, int flag);

    // Adds the recognised controllers below `node` to `counts` (five counters,
    // indexed by port type - 1); does not look below a recognised controller.
    void subtree(CPCIDev* node, std::vector<int>* counts);

    // Port layout of the tree below this node, one set of groups per child.
    std::string to_string();

    int domain = 0;
    int vendorId = 0;
    int deviceId = 0;
    int func = 0;
    int bus = 0;
    int sec = 0;
    int sub = 0;
    int dev = 0;
    std::vector<std::unique_ptr<CPCIDev>> children;
};

// Order in which the scan inserts nodes: domain, bus, device, function.
bool compare_CPCIDevs(CPCIDev* a, CPCIDev* b);

class CPCI {
public:
    // Scan the bus through libpci, which picks its access method itself; a
    // fatal library error ends the process with status 1 ("pcilib: ...").
    CPCI();
    explicit CPCI(int verbosity);
    // Scan the functions recorded in `dumpFile` (the text form of `lspci -x`:
    // a line "BB:DD.F " or "DDDD:BB:DD.F " with its trailing blank, then hex
    // lines of configuration space) instead of the bus. libpci reads such a
    // file through its dump method and hands the devices back in reverse file
    // order. This is how tests give the tool a recorded inventory;
    // tests/support/pcifixture.h writes such files from a table.
    CPCI(int verbosity, const std::string& dumpFile);
    virtual ~CPCI() = default;

    CPCI(const CPCI&) = delete;
    CPCI& operator=(const CPCI&) = delete;
    CPCI(CPCI&&) = default;
    CPCI& operator=(CPCI&&) = default;

    // The one pass over the device list; returns 0.
    int scan();

    // One port group per bus that holds Ethernet controllers, in bus order,
    // read from fingerprintBDF; "" when there is none.
    std::string to_string_by_bus();

    CPCIDev root;
    int numNetworkControllers = 0;
    std::string fingerprintSorted;
    std::string fingerprintUnsorted;
    std::string fingerprintNICs;
    std::string fingerprintBDF;
    std::string fingerprintNoNICs;
    std::string fingerprintNoNICsSorted;
    int verbosity = 0;

private:
    std::string dumpFile_;
};
