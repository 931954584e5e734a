// Port layouts of the appliance models, worked out from recorded PCI
// inventories by the model's own routine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dravik.h"
#include "pcifixture.h"

namespace {

using testsupport::PciFunction;
using Machine = std::vector<PciFunction>;

// Each card's functions carry the Ethernet class and the Intel vendor. The device ID alone sets
// the port type, which the cases show as C for copper, S1 for fibre1G, S10 for fibre10G and S40
// for qsfp40G.
const int ethernet = 0x0200;
const int intel = 0x8086;
const int copper = 0x1521;
const int fibre1G = 0x1522;
const int fibre10G = 0x1572;
const int qsfp40G = 0x1583;

// A card in slot `slot` of bus 0: a bridge to bus `bus` with `ports` Intel
// Ethernet functions of `device` behind it.
Machine card(int slot, int bus, int ports, int device) {
    // The bridge sits on bus 0, and its last two values give the bus range it holds, here just
    // `bus`. Having no Ethernet class, it adds no port itself.
    Machine m = {{0, slot, 0, 0x0604, intel, 0x3c04, bus, bus}};
    // Eight functions fill each device number, so port 10 of a card sits at device 1, function 2,
    // and a 16-port card spans devices 0 and 1.
    for (int i = 0; i < ports; ++i) m.push_back({bus, i / 8, i % 8, ethernet, intel, device});
    return m;
}

// Cards in slots 1, 2, ... each on a bus of its own, as (ports, device) pairs.
Machine cards(const std::vector<std::pair<int, int>>& list) {
    Machine m;
    // Slot and bus share the number, so the order of the list is also the bus order the layouts
    // read.
    int slot = 1;
    for (const auto& [ports, device] : list) {
        Machine c = card(slot, slot, ports, device);
        m.insert(m.end(), c.begin(), c.end());
        ++slot;
    }
    return m;
}

// Network controllers the layouts do not recognise: they only add to the count.
Machine withOthers(Machine m, int count) {
    // These sit on bus 0 from device 20 on, with a vendor other than Intel: Ethernet, but of no
    // known port type.
    for (int i = 0; i < count; ++i) m.push_back({0, 20 + i / 8, i % 8, ethernet, 0x14e4, 0x165f});
    return m;
}

Machine withControllers(int count) { return withOthers({}, count); }

struct Case {
    const char* name;
    const char* model;
    Machine machine;
    const char* layout;
    int result = 0;
    const char* renamed = nullptr;  // the model after the routine, when it changes
};

// devMapSub is set to this before each run, so a case can tell a layout left alone from one
// cleared to empty.
const char* const before = "earlier";

void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + ": " + c.name);
        // A fresh tool at verbosity 0 for each case, so nothing carries over from an earlier case
        // and the routine must print nothing.
        CDravik tool(0, testsupport::makePci(c.machine));
        tool.model = c.model;
        tool.devMapSub = before;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(tool.portLayoutDispatch(), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(tool.devMapSub, c.layout);
        EXPECT_EQ(tool.model, c.renamed ? c.renamed : c.model);
    }
}

const Machine threeCards = cards({{2, copper}, {4, fibre10G}, {16, copper}});

// A function on bus 0 that is no bridge, whose configuration bytes 0x19 and
// 0x1a (upper bytes of a memory BAR) read 0 and 0xc0, before two cards of
// four copper ports on buses 2 and 3. Only both bytes 0 mean no bus range:
// this one holds the buses up to 0xc0, so the cards' ports count below it.
Machine halfZeroRangeFirst() {
    Machine m = {{0, 0, 0, 0x0880, intel, 0x2f2a, 0x00, 0xc0}};
    // Slots 1 and 2 bridge to buses 2 and 3, and their eight copper ports come out for Q310 as the
    // single group 8C.
    for (const Machine& c : {card(1, 2, 4, copper), card(2, 3, 4, copper)}) m.insert(m.end(), c.begin(), c.end());
    return m;
}

// Q950 moves its first group to the end, while Q310 and Q950b keep the tree's order. Each returns
// -1 with an empty layout when no port is of a known type.
TEST(PortLayout, FromTheBridgeTree) {
    runCases({
        {"first group last", "Q950", threeCards, "4S10-16C-2C"},
        {"single group", "Q950", cards({{4, copper}}), "4C"},
        {"no known controller", "Q950", withControllers(4), "", -1},
        {"as the tree says", "Q310", threeCards, "2C-4S10-16C"},
        {"a range from bytes 0 and 0xc0", "Q310", halfZeroRangeFirst(), "8C"},
        {"no known controller", "Q310", withControllers(2), "", -1},
        {"as the tree says", "Q950b", threeCards, "2C-4S10-16C"},
        {"no known controller", "Q950b", {}, "", -1},
    });
}

// Q310b and Q950c take the grouped layout and Q310c and Q950d the per-bus one. For unknown
// controllers only Q310c reports a bare count, 3, while Q310b leaves the layout empty.
TEST(PortLayout, GroupedAndPerBus) {
    const Machine singlesAndQuads =
        cards({{1, copper}, {4, copper}, {4, copper}, {4, fibre1G}, {4, fibre1G}});
    const Machine tenGigInBetween = cards({{1, copper}, {2, fibre10G}, {4, copper}});
    runCases({
        {"merged, reversed", "Q310b", singlesAndQuads, "1C-8S1-8C"},
        {"merged, reversed", "Q950c", singlesAndQuads, "1C-8S1-8C"},
        {"no leading 1C", "Q310b", threeCards, "16C-4S10-2C"},
        {"nothing known", "Q310b", withControllers(3), ""},
        {"merged, in bus order", "Q310c", singlesAndQuads, "1C-8C-8S1"},
        {"kept in bus order", "Q950d", tenGigInBetween, "1C-2S10-4C"},
        {"no leading 1C", "Q950d", cards({{4, fibre1G}, {2, copper}}), "4S1-2C"},
        {"unknown controllers", "Q310c", withControllers(3), "3"},
        {"no Ethernet", "Q310c", {}, ""},
    });
}

// At verbosity 1 the raw groups, 1C-4C-4C, are printed before merging, while devMapSub holds the
// merged 1C-8C.
TEST(PortLayout, PortsFoundAtVerbosityOne) {
    for (const char* model : {"Q310b", "Q310c"}) {
        SCOPED_TRACE(model);
        CDravik tool(1, testsupport::makePci(cards({{1, copper}, {4, copper}, {4, copper}})));
        tool.model = model;
        testing::internal::CaptureStdout();
        EXPECT_EQ(tool.portLayoutDispatch(), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Ports found: 1C-4C-4C\n");
        EXPECT_EQ(tool.devMapSub, "1C-8C");
    }
}

// Counts take in every Ethernet function: fortyGig has 2+2+4+16+16 = 40 card ports plus one other,
// 41. Q2400 needs 21 or 41 and otherwise returns -1 with the layout kept. Q830b acts only at 12
// and Q490c only at 10; at other counts they leave the layout as before and return 0.
TEST(PortLayout, ByControllerCount) {
    const Machine fortyGig = withOthers(cards({{2, copper}, {2, qsfp40G}, {4, fibre10G}, {16, fibre1G}, {16, copper}}), 1);
    // 2+4+4+16 = 26 card ports and 15 others make 41; copperOnly below has 22 and 19, again 41.
    const Machine fibreModule = withOthers(cards({{2, copper}, {4, fibre10G}, {4, fibre1G}, {16, copper}}), 15);
    const Machine copperOnly = withOthers(cards({{2, copper}, {4, fibre10G}, {16, copper}}), 19);
    runCases({
        {"21 controllers, whatever the tree", "Q2400", withOthers(cards({{2, qsfp40G}}), 19), "2C-4S10-16C"},
        {"41 with 40G", "Q2400", fortyGig, "2C-2S10-2S40-4S10-16S1-16C"},
        {"41 with 1G fibre", "Q2400b", fibreModule, "2C-4S10-4S10-16S1-16C"},
        {"41 copper", "Q2400", copperOnly, "2C-4S10-4S10-16C-16C"},
        {"42", "Q2400", withControllers(42), before, -1},
        {"none", "Q2400b", {}, before, -1},
        {"12", "Q830b", withControllers(12), "8C-4S1"},
        {"11", "Q830b", withControllers(11), before},
        {"10", "Q490c", withControllers(10), "8C-2S10"},
        {"9", "Q490c", withControllers(9), before},
    });
}

// The count only renames: Q71 becomes Q73 at 6, Q362 becomes Q364 at 9 and Q362R becomes Q364R at
// 7, with the layout untouched. Other counts keep the model.
TEST(PortLayout, ModelRefinedByControllerCount) {
    runCases({
        {"6", "Q71", withControllers(6), before, 0, "Q73"},
        {"7", "Q71", withControllers(7), before},
        {"9", "Q362", withControllers(9), before, 0, "Q364"},
        {"7", "Q362", withControllers(7), before},
        {"7", "Q362R", withControllers(7), before, 0, "Q364R"},
        {"9", "Q362R", withControllers(9), before},
    });
}

// These models look for substrings in the group string. Both 4S10 and 14S1 contain 4S1, so Q830c
// and Q260b still give 8C-4S1-2S10, and Q260b empties the layout when 4S1 is absent.
TEST(PortLayout, FromTheTreeGroups) {
    runCases({
        {"1G fibre module", "Q830c", cards({{8, copper}, {4, fibre1G}, {2, fibre10G}}), "8C-4S1-2S10"},
        {"without it", "Q830c", cards({{8, copper}, {2, fibre10G}}), "8C-2S10"},
        {"4S10 holds 4S1", "Q830c", cards({{8, copper}, {4, fibre10G}}), "8C-4S1-2S10"},
        {"14S1 holds 4S1", "Q260b", cards({{8, copper}, {14, fibre1G}}), "8C-4S1-2S10"},
        {"1G fibre module", "Q260b", cards({{8, copper}, {4, fibre1G}}), "8C-4S1-2S10"},
        {"without it, emptied", "Q260b", cards({{8, copper}}), ""},
        {"both", "Q490d", cards({{2, copper}, {8, copper}, {8, fibre1G}, {2, fibre10G}}), "2C-8C-8S1-2S10"},
        {"10G only", "Q490d", cards({{2, copper}, {8, copper}, {2, fibre10G}}), "2C-8C-2S10"},
        {"1G fibre only", "Q490d", cards({{2, copper}, {8, copper}, {8, fibre1G}, {8, copper}}), "2C-8C-8S1"},
        {"4S10 is neither", "Q490d", cards({{2, copper}, {8, copper}, {4, fibre10G}}), "2C-8C-8C"},
    });
}

// Ethernet functions and PLX bridges whose NIC records are `records`, in
// this device order, each on a bus of its own.
Machine fromNicRecords(const std::vector<std::string>& records) {
    // Each record gives device, function, class, vendor and device ID in hex at fixed offsets. The
    // bus comes from a counter that starts at 1, so record order is device order.
    Machine m;
    int bus = 1;
    for (const std::string& r : records) {
        // dd-ff-cccc-vvvv-dddd
        PciFunction f{bus++, std::stoi(r.substr(0, 2), nullptr, 16), std::stoi(r.substr(3, 2), nullptr, 16),
                      std::stoi(r.substr(6, 4), nullptr, 16), std::stoi(r.substr(11, 4), nullptr, 16),
                      std::stoi(r.substr(16, 4), nullptr, 16)};
        m.push_back(f);
    }
    return m;
}

std::vector<std::string> repeat(const std::string& record, int n) { return std::vector<std::string>(n, record); }

// Takes `a` by value, so each + yields a new list and leaves its operands as they were.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The whole ordered list is matched. Q830 with fourCopper gives 4C and Q490b with fourFibre gives
// 4S1, while the same records reordered, with one more or with one fewer return -1 and keep the
// layout. Base alone and the Q47 lists keep it with result 0.
TEST(PortLayout, ByExactNicFingerprint) {
    const auto base = std::vector<std::string>{"08-00-0200-8086-27dc"} + repeat("00-00-0200-8086-10d3", 6);
    // Base's seven records plus four more copper functions and five bridge records, 16 in all.
    const auto fourCopper = base + repeat("00-00-0200-8086-10d3", 4) +
                            std::vector<std::string>{"04-00-0604-10b5-8508", "03-00-0604-10b5-8508",
                                                     "02-00-0604-10b5-8508", "01-00-0604-10b5-8508",
                                                     "00-00-0604-10b5-8508"};
    const auto fourFibre = base +
                           std::vector<std::string>{"00-01-0200-8086-105f", "00-00-0200-8086-105f",
                                                    "00-01-0200-8086-105f", "00-00-0200-8086-105f",
                                                    "06-00-0604-10b5-8616", "05-00-0604-10b5-8616",
                                                    "04-00-0604-10b5-8616", "00-00-0604-10b5-8616"};
    auto reordered = fourCopper;
    // Index 10 is the last added copper function and 11 the first bridge, so only the order
    // changes, not the set of records.
    std::swap(reordered[10], reordered[11]);
    auto oneMore = fourCopper + std::vector<std::string>{"00-00-0200-8086-10d3"};
    auto oneFewer = fourCopper;
    oneFewer.erase(oneFewer.begin() + 3);
    const auto q47 = repeat("00-00-0200-8086-1539", 5);

    runCases({
        {"base board", "Q830", fromNicRecords(base), before},
        {"four copper", "Q830", fromNicRecords(fourCopper), "4C"},
        {"four fibre", "Q490b", fromNicRecords(fourFibre), "4S1"},
        {"other order", "Q830", fromNicRecords(reordered), before, -1},
        {"one more", "Q490b", fromNicRecords(oneMore), before, -1},
        {"one fewer", "Q830", fromNicRecords(oneFewer), before, -1},
        {"no NICs", "Q830", {}, before, -1},
        {"five ports", "Q47", fromNicRecords(q47), before},
        {"other ports", "Q47", fromNicRecords(repeat("00-00-0200-8086-1539", 4)), before},
    });
}

// Model names match exactly: a lower-case q or a trailing space gets no rule, so the layout stays
// as before and the result is 0.
TEST(PortLayout, ModelsWithoutRule) {
    for (const char* model : {"VM", "V66", "V68", "Q53b", "Q28", "q950", "Q950 ", ""}) {
        runCases({{"no rule", model, threeCards, before}});
    }
}

}  // namespace
