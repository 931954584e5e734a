// The PCI inventory: fingerprints, the network-controller count, the tree it
// builds and what the scan prints, from recorded inventories.
#include <gtest/gtest.h>

#include <iostream>
#include <type_traits>
#include <utility>

#include "dravik.h"
#include "pci.h"
#include "pcifixture.h"

namespace {

using testsupport::makePci;
using testsupport::PciFunction;

// One function of each kind that the fingerprints tell apart, in a library
// order that is neither sorted by address nor by identifier.
const std::vector<PciFunction> mixedInventory = {
    {0x00, 0x00, 0, 0x0600, 0x8086, 0x0d57},        // host bridge
    {0x00, 0x1f, 3, 0x0403, 0x8086, 0x8c20},        // audio
    {0x00, 0x1c, 0, 0x0604, 0x8086, 0x8c10, 1, 1},  // Intel root port
    {0x01, 0x00, 0, 0x0200, 0x8086, 0x1521},        // Ethernet ...
    {0x01, 0x00, 1, 0x0200, 0x8086, 0x1521},        // ... and its twin
    {0x00, 0x14, 0, 0x0c03, 0x8086, 0x8c31},        // USB
    {0x02, 0x00, 0, 0x0604, 0x10b5, 0x8724, 3, 5},  // PLX bridge
    {0x03, 0x00, 0, 0x0280, 0x8086, 0x24f3},        // Wi-Fi
    {0x04, 0x00, 0, 0x0280, 0x10b5, 0xabcd},        // PLX network controller
    {0x05, 0x00, 0, 0x0c03, 0x10b5, 0x1234},        // PLX USB controller
};

// Unsorted joins vendor and device (8 hex digits) with ':' in library order. Sorted orders those
// records as text, so 10b5 comes before 8086. BDF adds bus, device, function and class. NIC
// records leave out the bus and cover class 0200 plus every function of vendor 10b5. Here NoNICs
// holds the three records that come before the first Ethernet function.
TEST(PciInventory, FingerprintsAndCount) {
    CPCI pci = makePci(mixedInventory);
    EXPECT_EQ(pci.fingerprintUnsorted,
              "80860d57:80868c20:80868c10:80861521:80861521:80868c31:10b58724:808624f3:10b5abcd:10b51234");
    EXPECT_EQ(pci.fingerprintSorted,
              "10b51234:10b58724:10b5abcd:80860d57:80861521:80861521:808624f3:80868c10:80868c20:80868c31");
    EXPECT_EQ(pci.fingerprintBDF,
              "00-00-00-0600-8086-0d57:00-1f-03-0403-8086-8c20:00-1c-00-0604-8086-8c10:"
              "01-00-00-0200-8086-1521:01-00-01-0200-8086-1521:00-14-00-0c03-8086-8c31:"
              "02-00-00-0604-10b5-8724:03-00-00-0280-8086-24f3:04-00-00-0280-10b5-abcd:"
              "05-00-00-0c03-10b5-1234");
    EXPECT_EQ(pci.fingerprintNICs,
              "00-00-0200-8086-1521:00-01-0200-8086-1521:00-00-0604-10b5-8724:00-00-0280-10b5-abcd:"
              "00-00-0c03-10b5-1234");
    EXPECT_EQ(pci.fingerprintNoNICs, "80860d57:80868c20:80868c10");
    EXPECT_EQ(pci.fingerprintNoNICsSorted, "80860d57:80868c10:80868c20");
    // Four functions have class 0200 or 0280. The 10b5 bridge and the 10b5 USB function are in the
    // NIC fingerprint but are not counted.
    EXPECT_EQ(pci.numNetworkControllers, 4);
}

TEST(PciInventory, SingleRecordsAndNoBusInNicRecord) {
    // Two controllers at the same slot on different buses give the same NIC
    // record; a single record has no separator.
    CPCI two = makePci({{0x02, 0, 0, 0x0200, 0x8086, 0x10d3}, {0x07, 0, 0, 0x0200, 0x8086, 0x10d3}});
    // With the bus left out, the two records are the same; only the BDF fingerprint tells them
    // apart.
    EXPECT_EQ(two.fingerprintNICs, "00-00-0200-8086-10d3:00-00-0200-8086-10d3");
    EXPECT_EQ(two.fingerprintBDF, "02-00-00-0200-8086-10d3:07-00-00-0200-8086-10d3");
    // Empty, because every function here gives a NIC record.
    EXPECT_EQ(two.fingerprintNoNICs, "");

    CPCI one = makePci({{0x00, 0x02, 0, 0x0300, 0x1234, 0x1111}});
    EXPECT_EQ(one.fingerprintSorted, "12341111");
    EXPECT_EQ(one.fingerprintNoNICsSorted, "12341111");
    EXPECT_EQ(one.fingerprintNICs, "");
    EXPECT_EQ(one.numNetworkControllers, 0);
}

// At verbosity 2 an empty bus prints just the closing line, with an empty layout after the dashes.
TEST(PciInventory, NoFunctionAtAll) {
    testing::internal::CaptureStdout();
    CPCI pci = makePci({}, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "devTree say ---- \n");
    for (const std::string* s : {&pci.fingerprintSorted, &pci.fingerprintUnsorted, &pci.fingerprintNICs,
                                 &pci.fingerprintBDF, &pci.fingerprintNoNICs, &pci.fingerprintNoNICsSorted})
        EXPECT_EQ(*s, "");
    EXPECT_EQ(pci.numNetworkControllers, 0);
    EXPECT_TRUE(pci.root.children.empty());
}

// A board with an onboard port and two copper ports behind a PLX switch,
// listed by the library out of address order.
const std::vector<PciFunction> bridgedInventory = {
    {0x02, 0x00, 1, 0x0200, 0x8086, 0x1521},
    {0x00, 0x00, 0, 0x0600, 0x8086, 0x0d57},
    {0x02, 0x00, 0, 0x0200, 0x8086, 0x1521},
    {0x01, 0x00, 0, 0x0604, 0x10b5, 0x8724, 2, 2},
    {0x00, 0x1f, 6, 0x0200, 0x8086, 0x15b8},
    {0x00, 0x01, 0, 0x0604, 0x8086, 0x1901, 1, 2},
};

// The lines printed at verbosity 2 and above, in library order. Values are hex without leading
// zeros, so 0x0d57 prints as "d57".
const char* const deviceLines =
    "PCI device: bus : 2, dev: 0, func 1, classID: 200, vendorID: 8086, device ID: 1521, sec ID: 0, sub ID: 0\n"
    "PCI device: bus : 0, dev: 0, func 0, classID: 600, vendorID: 8086, device ID: d57, sec ID: 0, sub ID: 0\n"
    "PCI device: bus : 2, dev: 0, func 0, classID: 200, vendorID: 8086, device ID: 1521, sec ID: 0, sub ID: 0\n"
    "PCI device: bus : 1, dev: 0, func 0, classID: 604, vendorID: 10b5, device ID: 8724, sec ID: 2, sub ID: 2\n"
    "PCI device: bus : 0, dev: 1f, func 6, classID: 200, vendorID: 8086, device ID: 15b8, sec ID: 0, sub ID: 0\n"
    "PCI device: bus : 0, dev: 1, func 0, classID: 604, vendorID: 8086, device ID: 1901, sec ID: 1, sub ID: 2\n";

// The tree printed at verbosity 3 and above, one more tab for each level. 00:1f.6 comes after
// 00:01 even though the library lists it earlier, and bus 2 sits below bridge 00:01 [01:02] and
// then 01:00 [02:02].
const char* const treeLines =
    "PCIdeviceTree is\n"
    "prefix [domain:bus:dev:func] [sec:sub]\n"
    " [0000:00:00.00] [00:00]\n"
    "\t [0000:00:00.00] [00:00]\n"
    "\t [0000:00:01.00] [01:02]\n"
    "\t\t [0000:01:00.00] [02:02]\n"
    "\t\t\t [0000:02:00.00] [00:00]\n"
    "\t\t\t [0000:02:00.01] [00:00]\n"
    "\t [0000:00:1f.06] [00:00]\n";

// The layout "2C" counts the two 1521 functions behind the bridges. The 15b8 function directly
// below the root is not counted.
TEST(PciInventory, DiagnosticsByVerbosity) {
    struct Case {
        int verbosity;
        std::string out;
    };
    const Case cases[] = {
        {0, ""},
        {1, ""},
        {2, std::string(deviceLines) + "devTree say ---- 2C\n"},
        {3, std::string(deviceLines) + treeLines + "devTree say ---- 2C\n"},
        {4, std::string(deviceLines) + treeLines + "devTree say ---- 2C\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verbosity);
        testing::internal::CaptureStdout();
        CPCI pci = makePci(bridgedInventory, c.verbosity);
        // If the scan had left std::cout in hex mode, this would print "a" instead of "10".
        std::cout << 10 << std::flush;  // the stream is decimal again
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out + "10");
        EXPECT_EQ(pci.verbosity, c.verbosity);
    }
}

TEST(PciInventory, DomainsOrderTheTree) {
    // The same address in two domains: the lower domain is inserted first.
    CPCI pci = makePci({{0x00, 0x02, 0, 0x0300, 0x1234, 0x1111, 0, 0, 1},
                        {0x00, 0x02, 0, 0x0300, 0x1234, 0x2222, 0, 0, 0}});
    ASSERT_EQ(pci.root.children.size(), 2u);
    // The domain-0 node comes first among the root's children even though it was listed second,
    // while the unsorted fingerprint keeps library order.
    EXPECT_EQ(pci.root.children[0]->deviceId, 0x2222);
    EXPECT_EQ(pci.root.children[1]->domain, 1);
    EXPECT_EQ(pci.fingerprintUnsorted, "12341111:12342222");
}

// compare_CPCIDevs returns true only when a is strictly lower. Equal addresses give false, and
// {0,9,9,9} is lower than {1,0,0,0} because the domain decides.
TEST(PciInventory, CompareOrder) {
    // domain, bus, device, function: the first that differs decides.
    struct Case {
        int a[4];
        int b[4];
        bool less;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}, false}, {{0, 9, 9, 9}, {1, 0, 0, 0}, true}, {{0, 1, 0, 7}, {0, 2, 0, 0}, true},
        {{0, 2, 0, 0}, {0, 1, 5, 5}, false}, {{0, 0, 3, 1}, {0, 0, 3, 2}, true}, {{0, 0, 4, 0}, {0, 0, 3, 7}, false},
    };
    for (const Case& c : cases) {
        CPCIDev a, b;
        a.domain = c.a[0], a.bus = c.a[1], a.dev = c.a[2], a.func = c.a[3];
        b.domain = c.b[0], b.bus = c.b[1], b.dev = c.b[2], b.func = c.b[3];
        // On failure, prints a's four fields run together.
        EXPECT_EQ(compare_CPCIDevs(&a, &b), c.less) << c.a[0] << c.a[1] << c.a[2] << c.a[3];
    }
}

TEST(PciInventory, MovesWithoutCopying) {
    // These are checked at compile time. A CPCI owns its tree, so it can be moved but not copied.
    static_assert(!std::is_copy_constructible<CPCI>::value, "the tree is owned");
    static_assert(!std::is_copy_assignable<CPCI>::value, "the tree is owned");
    static_assert(!std::is_copy_constructible<CPCIDev>::value, "the tree is owned");
    static_assert(std::is_move_constructible<CPCI>::value, "tests hand inventories over");

    CPCI first = makePci(bridgedInventory);
    CPCI second = makePci({});
    // Move-assigns over an inventory that is already built but empty. CDravik then takes this one
    // by move as well.
    second = std::move(first);
    CDravik tool(0, std::move(second));
    // Library order of bridgedInventory: 02:00.1, 02:00.0, the 10b5 bridge, then 00:1f.6. The root
    // has 00:00.0, 00:01.0 and 00:1f.6 as children, and the bridge 00:01.0 has one child.
    EXPECT_EQ(tool.pci.fingerprintNICs,
              "00-01-0200-8086-1521:00-00-0200-8086-1521:00-00-0604-10b5-8724:1f-06-0200-8086-15b8");
    EXPECT_EQ(tool.pci.root.to_string(), "2C");
    ASSERT_EQ(tool.pci.root.children.size(), 3u);
    EXPECT_EQ(tool.pci.root.children[1]->children.size(), 1u);
}

TEST(PciInventoryDeathTest, LibraryFatalErrorEndsTheProcess) {
    // The dump path does not exist. The library's fatal error ends the process with code 1 and a
    // stderr message starting with "pcilib: ".
    EXPECT_EXIT(CPCI(0, "/nonexistent/pci.dump"), testing::ExitedWithCode(1), "^pcilib: ");
}

}  // namespace
