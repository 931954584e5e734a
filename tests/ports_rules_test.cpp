// Rearranging port-group strings into the layouts of the appliance models.
#include <gtest/gtest.h>

#include "portrules.h"

namespace {

using namespace dravik::portrules;

TEST(PortRules, FirstGroupLast) {
    EXPECT_EQ(firstGroupLast("2C-4S10-16C"), "4S10-16C-2C");
    EXPECT_EQ(firstGroupLast("1C-2C"), "2C-1C");
    EXPECT_EQ(firstGroupLast("4C"), "4C");
    EXPECT_EQ(firstGroupLast(""), "");
}

TEST(PortRules, GroupedAndPerBusLayouts) {
    const struct {
        const char* groups;
        const char* grouped;
        const char* perBus;
    } cases[] = {
        {"1C-4C-4C-4S1-4S1", "1C-8S1-8C", "1C-8C-8S1"},
        {"1C-1C-2C-4S10", "1C-1C-4S10-2C", "1C-1C-2C-4S10"},
        {"1C-4C-4C", "1C-8C", "1C-8C"},
        {"1C-2S10-4C", "1C-4C-2S10", "1C-2S10-4C"},
        {"1C-4C-4C-4C-4C", "1C-8C-8C", "1C-8C-8C"},
        {"1C-4C-4C-4C", "1C-4C-8C", "1C-8C-4C"},
        {"2C-4C-4C-4S10", "4S10-8C-2C", "2C-8C-4S10"},
        // Without leading 1C groups the layout still starts with a group.
        {"16C-4S10-2C", "2C-4S10-16C", "16C-4S10-2C"},
        {"4C", "4C", "4C"},
        {"1C", "1C", "1C"},
        {"1C-1C", "1C-1C", "1C-1C"},
        {"3", "3", "3"},  // a bare count of an unknown controller
        // A merge may end a longer count but never joins two port types.
        {"1C-4S1-4S10", "1C-4S10-4S1", "1C-4S1-4S10"},
        {"4S1-4S10-4S1-4S1", "8S1-4S10-4S1", "4S1-4S10-8S1"},
        {"14C-4C", "18C", "18C"},
        {"24S1-4S1-2C", "2C-28S1", "28S1-2C"},
        {"4S1-4S1-4C-4C", "8C-8S1", "8S1-8C"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(groupedLayout(c.groups), c.grouped) << c.groups;
        EXPECT_EQ(perBusLayout(c.groups), c.perBus) << c.groups;
    }
}

TEST(PortRules, Q490dLayout) {
    const struct {
        const char* groups;
        const char* layout;
    } cases[] = {
        {"2C-8C-2S10-8S1-x", "2C-8C-8S1-2S10"},
        {"2C-8C-2S10", "2C-8C-2S10"},
        {"2C-8C-8S1-8C", "2C-8C-8S1"},
        {"2C-8C-4S10", "2C-8C-8C"},  // -4S10 holds neither -2S10 nor S1-
        {"2S10-8S1", "2C-8C-8C"},    // no dash before 2S10, nothing after 8S1
        {"", "2C-8C-8C"},
    };
    for (const auto& c : cases) EXPECT_EQ(q490dLayout(c.groups), c.layout) << c.groups;
}

TEST(PortRules, Q2400Layout) {
    const struct {
        int count;
        const char* groups;
        const char* layout;
    } cases[] = {
        {21, "", "2C-4S10-16C"},
        {21, "2C-2S40-4S10", "2C-4S10-16C"},  // the tree does not matter then
        {41, "1C-2C-2S40-4S1-16C", "2C-2S10-2S40-4S10-16S1-16C"},
        {41, "2C-4S10-4S1-16C", "2C-4S10-4S10-16S1-16C"},
        {41, "2C-4S10-2S40", "2C-4S10-4S10-16C-16C"},  // 2S40 last, no dash after it
        {41, "", "2C-4S10-4S10-16C-16C"},
        {42, "2C-4S10-16C", ""},
        {0, "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(q2400Layout(c.count, c.groups), c.layout) << c.count << " " << c.groups;
}

}  // namespace
