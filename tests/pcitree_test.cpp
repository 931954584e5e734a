// The bridge tree: where nodes go, and the two port layouts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pci.h"
#include "pcifixture.h"

namespace {

CPCIDev* node(int bus, int dev, int func, int vendor, int device, int sec = 0, int sub = 0) {
    CPCIDev* n = new CPCIDev;
    n->bus = bus;
    n->dev = dev;
    n->func = func;
    n->vendorId = vendor;
    n->deviceId = device;
    n->sec = sec;
    n->sub = sub;
    return n;
}

TEST(PciTree, InsertPlacement) {
    CPCIDev root;
    EXPECT_EQ(root.insert(static_cast<CPCIDev*>(nullptr)), 0);
    EXPECT_TRUE(root.children.empty());

    CPCIDev* plain = node(0, 0, 0, 0x8086, 0x0d57);  // both bytes 0
    CPCIDev* bridge = node(0, 1, 0, 0x8086, 0x1901, 1, 4);
    CPCIDev* barBytes = node(0, 2, 0, 0x1234, 0x0001, 6, 7);  // not a bridge, yet has a range
    EXPECT_EQ(root.insert(plain), 1);
    EXPECT_EQ(root.insert(bridge), 1);
    EXPECT_EQ(root.insert(barBytes), 1);
    ASSERT_EQ(root.children.size(), 3u);  // bus 0 stops at the bridge, beside it

    CPCIDev* inner = node(1, 0, 0, 0x10b5, 0x8724, 2, 3);
    root.insert(inner);
    ASSERT_EQ(bridge->children.size(), 1u);  // range 1..4 holds bus 1
    CPCIDev* deep = node(3, 0, 0, 0x8086, 0x1521);
    root.insert(deep);
    ASSERT_EQ(inner->children.size(), 1u);  // nested two bridges deep
    EXPECT_EQ(inner->children[0].get(), deep);
    root.insert(node(3, 0, 1, 0x8086, 0x1521));
    EXPECT_EQ(inner->children.size(), 2u);  // passes over its zero-range sibling

    root.insert(node(6, 0, 0, 0x8086, 0x1522));
    EXPECT_EQ(barBytes->children.size(), 1u);
    root.insert(node(9, 0, 0, 0x8086, 0x1522));
    EXPECT_EQ(root.children.size(), 4u);  // in no range: appended to the root

    // A node on the bus of a child with a range stops beside it, even when
    // that range holds the bus.
    CPCIDev* odd = node(5, 0, 0, 0x1234, 0x0002, 5, 5);
    root.insert(node(5, 0, 0, 0x1234, 0x0003));  // goes below nobody: root
    EXPECT_EQ(root.children.size(), 5u);
    CPCIDev sub;
    sub.insert(odd);
    sub.insert(node(5, 1, 0, 0x1234, 0x0004));
    EXPECT_EQ(sub.children.size(), 2u);
    EXPECT_TRUE(odd->children.empty());

    // A function without a range holds nothing, not even bus 0.
    CPCIDev other;
    CPCIDev* zero = node(3, 0, 0, 0x8086, 0x1521);
    other.insert(zero);
    other.insert(node(0, 0, 0, 0x8086, 0x0d57));
    EXPECT_EQ(other.children.size(), 2u);
    EXPECT_TRUE(zero->children.empty());
}

TEST(PciTree, InsertFromLibraryRecord) {
    // The second form: bus ranges only, zero ranges not passed over, same bus
    // no stop.
    CPCIDev root;
    EXPECT_EQ(root.insert(static_cast<pci_dev*>(nullptr), 0, 0), 0);
    pci_dev d{};
    d.bus = 0;
    d.dev = 1;
    d.vendor_id = 0x8086;
    d.device_id = 0x1901;
    ASSERT_EQ(root.insert(&d, 0, 2), 1);  // range 0..2
    d.bus = 0;
    d.dev = 2;
    ASSERT_EQ(root.insert(&d, 0, 0), 1);  // bus 0 lies in 0..2: below the first
    ASSERT_EQ(root.children.size(), 1u);
    ASSERT_EQ(root.children[0]->children.size(), 1u);
    d.bus = 0;
    d.dev = 3;
    root.insert(&d, 0, 0);  // into 0..2, then into the zero range 0..0
    const CPCIDev& second = *root.children[0]->children[0];
    EXPECT_EQ(second.dev, 2);
    ASSERT_EQ(second.children.size(), 1u);
    EXPECT_EQ(second.children[0]->dev, 3);
    EXPECT_EQ(second.children[0]->vendorId, 0x8086);
}

TEST(PciTree, DetectNic) {
    struct Case {
        int vendor, device, flag, code;
    };
    const Case cases[] = {
        {0x8086, 0x105e, 0, 1}, {0x8086, 0x105f, 0, 3}, {0x8086, 0x10d3, 0, 1}, {0x8086, 0x10db, 0, 2},
        {0x8086, 0x10e6, 0, 3}, {0x8086, 0x10fb, 1, 2}, {0x8086, 0x10fb, 0, 4}, {0x8086, 0x150e, 0, 1},
        {0x8086, 0x150f, 0, 3}, {0x8086, 0x1521, 0, 1}, {0x8086, 0x1522, 0, 3}, {0x8086, 0x1533, 0, 1},
        {0x8086, 0x1539, 0, 1}, {0x8086, 0x1572, 0, 2}, {0x8086, 0x1583, 7, 5}, {0x8086, 0x15b8, 0, -1},
        {0x1af4, 0x1521, 0, -1}, {0x10b5, 0x10fb, 1, -1},
    };
    CPCIDev any;
    for (const Case& c : cases)
        EXPECT_EQ(any.detect_NIC(c.vendor, c.device, c.flag), c.code) << std::hex << c.vendor << ":" << c.device;
}

// A tree whose top-level nodes are bridges, each with the given controllers
// (Intel device ID and sec byte) directly below it.
using Top = std::vector<std::pair<int, int>>;

std::string layout(const std::vector<Top>& tops) {
    CPCIDev root;
    int bus = 1;
    int slot = 0;
    for (const Top& top : tops) {
        CPCIDev* bridge = node(0, ++slot, 0, 0x8086, 0x1901, bus, bus);
        root.insert(bridge);
        int func = 0;
        for (const auto& nic : top) bridge->insert(node(bus, 0, func++, 0x8086, nic.first, nic.second));
        ++bus;
    }
    return root.to_string();
}

const std::pair<int, int> C = {0x1521, 0}, S1 = {0x1522, 0}, S10 = {0x10fb, 1}, T10 = {0x10fb, 0},
                          S40 = {0x1583, 0}, UNKNOWN = {0x15b8, 0};

TEST(PciTree, LayoutMergeRules) {
    struct Case {
        std::vector<Top> tops;
        const char* layout;
    };
    const Case cases[] = {
        {{}, ""},
        {{{UNKNOWN}, {}}, ""},
        {{{C, C}, {C}, {S1, S1, S1, S1}}, "1C-2C-4S1"},
        {{{C, C}, {C}, {C}}, "1C-1C-2C"},
        {{{C, C}, {C, C}}, "4C"},
        {{{C, C}, {C, C}, {C, C}}, "4C-2C"},
        {{{C, C, C}, {C, C}, {C, C}}, "3C-2C-2C"},
        {{{C, C}, {T10, T10}, {C, C, C, C, C, C, C, C}}, "2C-2S10-8C"},
        {{{C, C}, {T10, T10}, {T10, T10}}, "2C-4S10"},
        {{{C, C}, {T10, T10}}, "2C-2S10"},
        {{{T10, T10}, {C, C}}, "2T10-2C"},
        {{{C, C}, {T10, T10, T10}}, "2C-3T10"},
        {{{C, S1, C, S1}}, "2C-2S1"},
        {{{S40, S10, T10, S1, C}}, "1C-1S10-1S1-1T10-1S40"},
        {{{S10, S10, UNKNOWN}}, "2S10"},
    };
    for (const Case& c : cases) EXPECT_EQ(layout(c.tops), c.layout) << "case " << c.layout;
}

TEST(PciTree, WhatTheLayoutCounts) {
    // A controller directly below the root is not counted; behind a bridge it
    // is; nothing below a recognised controller is; other vendors are not.
    CPCIDev root;
    root.insert(node(0, 0x19, 0, 0x8086, 0x1533));
    EXPECT_EQ(root.to_string(), "");

    CPCIDev* bridge = node(0, 1, 0, 0x8086, 0x1901, 1, 3);
    root.insert(bridge);
    CPCIDev* nic = node(1, 0, 0, 0x8086, 0x1521, 2, 3);  // BAR bytes give it a range
    root.insert(nic);
    root.insert(node(2, 0, 0, 0x8086, 0x1521));
    root.insert(node(1, 0, 1, 0x1af4, 0x1521));
    ASSERT_EQ(nic->children.size(), 1u);
    EXPECT_EQ(root.to_string(), "1C");

    std::vector<int> counts(5);
    root.subtree(&root, &counts);
    EXPECT_EQ(counts, (std::vector<int>{2, 0, 0, 0, 0}));  // the bus-0 one and the bridged one
    root.subtree(&root, nullptr);                          // nothing to count into
}

TEST(PciTree, LayoutByBus) {
    struct Case {
        const char* bdf;
        const char* layout;
    };
    const Case cases[] = {
        {"03-00-00-0200-8086-1521:03-00-01-0200-8086-1521:03-00-02-0200-8086-1521:"
         "05-00-00-0200-8086-1572:05-00-01-0200-8086-1572",
         "3C-2S10"},
        // an unlisted controller gives a bare count
        {"00-1f-06-0200-8086-15b8:03-00-00-0200-8086-1521", "1-1C"},
        // ascending buses whatever the library order, read as hex numbers
        {"10-00-00-0200-8086-1521:0a-00-00-0200-8086-1522:05-00-00-0200-8086-1583", "1S40-1S1-1C"},
        // the first function of a bus decides its type
        {"03-00-00-0200-8086-1522:03-00-01-0200-8086-1521", "2S1"},
        // copper 10G is written as S10; the vendor is not read
        {"04-00-00-0200-8086-10fb:04-00-01-0200-1af4-10fb", "2S10"},
        // only class 0200 counts
        {"02-00-00-0604-10b5-8724:03-00-00-0280-8086-1521:04-00-00-0200-8086-1583", "1S40"},
        // a single record is one record
        {"03-00-00-0200-8086-1521", "1C"},
        {"00-00-00-0600-8086-0d57", ""},
        {"", ""},
        {"garbage:::03:--", ""},
    };
    CPCI pci = testsupport::makePci({});
    for (const Case& c : cases) {
        pci.fingerprintBDF = c.bdf;
        EXPECT_EQ(pci.to_string_by_bus(), c.layout) << c.bdf;
    }
}

TEST(PciTree, LayoutByBusFromScan) {
    CPCI pci = testsupport::makePci({
        {0x05, 0, 0, 0x0200, 0x8086, 0x1572},
        {0x03, 0, 0, 0x0200, 0x8086, 0x1521},
        {0x05, 0, 1, 0x0200, 0x8086, 0x1572},
        {0x00, 0x1f, 6, 0x0200, 0x8086, 0x15b8},
        {0x03, 0, 1, 0x0200, 0x8086, 0x1521},
    });
    EXPECT_EQ(pci.to_string_by_bus(), "1-2C-2S10");
}

}  // namespace
