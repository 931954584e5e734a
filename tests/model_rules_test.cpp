// The fixed naming rules: product-name letters, management-appliance
// identifier runs and the Wi-Fi models.
#include <gtest/gtest.h>

#include <string>

#include "modelrules.h"

namespace {

using namespace dravik::modelrules;

TEST(ModelRules, ModelFromProductName) {
    const struct {
        const char* product;
        const char* model;
    } cases[] = {
        {"Sorvenal Firewall Q950", "Q950"},
        {"Sorvenal WAN Q28", "Q28"},
        {"Firewall xV66", "V66"},       // no Q after the last blank, so the V
        {"Firewall MV66", "V66"},       // V comes before M whatever their order
        {"Q7 Appliance M628", "M628"},  // the Q before the last blank does not count
        {"Firewall xQ1V2M3", "Q1V2M3"}, // Q wins over V and M
        {"Firewall Appliance", ""},
        {"Firewall Q950 ", ""},  // nothing after the last blank
        {"Q950", "Q950"},
        {"AQ1Q2", "Q2"},  // the last Q without a blank
        {"M628", "M628"},
        {"MQ5", "Q5"},
        {"V66", ""},  // no V step without a blank
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(modelFromProductName(c.product), c.model) << c.product;
}

TEST(ModelRules, NoCaseComparisons) {
    EXPECT_TRUE(containsNoCase("VESMARIN GmbH", "vesmarin"));
    EXPECT_TRUE(containsNoCase("the Vesmarin", "vesmarin"));
    EXPECT_FALSE(containsNoCase("vesmari", "vesmarin"));
    EXPECT_TRUE(isVellicornProductName("Sorvenal WAN Q28"));
    EXPECT_TRUE(isVellicornProductName("SORVENAL wan"));
    EXPECT_FALSE(isVellicornProductName("Sorvenal  WAN Q28"));
    EXPECT_TRUE(startsWithNoCase("atm-4100", "ATM-4"));
    EXPECT_FALSE(startsWithNoCase("ATM-", "ATM-4"));
    EXPECT_FALSE(startsWithNoCase("XATM-4", "ATM-4"));
}

// The machine's sorted identifier list around one of the runs.
std::string around(const std::string& before, const std::string& run, const std::string& after) {
    std::string s = before;
    for (const std::string& part : {run, after}) {
        if (part.empty()) continue;
        if (!s.empty()) s += ':';
        s += part;
    }
    return s;
}

const std::string pattern5 =
    "10b58603:10b58603:10b58603:80860100:80860101:80860102:80861533:80861533:80861c02:80861c10:80861c22:"
    "80861c26:80861c2d:80861c3a:80861c5c";
const std::string pattern6 =
    "1002515e:10221200:10221201:10221202:10221203:10221204:10de0364:10de0368:10de0369:10de036c:10de036d:"
    "10de036e:10de0370";
const std::string pattern7 =
    "10024384:10024385:10024391:10024396:10024396:10024397:10024397:10024398:10024398:10024399:1002439c:"
    "1002439d:10025a13:10025a16:10025a1c:10025a1d:10221200:10221201:10221202:10221203:10221204:102b0532";
const std::string pattern1 =
    "10221100:10221101:10221102:10221103:10b58505:10b58505:10b58505:10b58505:10de03d0:10de03e0:10de03e8:"
    "10de03e9:10de03e9:10de03ea:10de03eb:10de03ec:10de03f1:10de03f2:10de03f3:10de03f4:10de03f5:10de03f6:"
    "10ec8168:10ec8168";

const std::string pattern2 =
    "10221200:10221201:10221202:10221203:10221204:10b58505:10b58505:10b58505:10b58505:10de03d0:10de03e0:"
    "10de03e8:10de03e9:10de03e9:10de03ea:10de03eb:10de03ec:10de03ef:10de03f1:10de03f2:10de03f3:10de03f4:"
    "10de03f5:10de03f6:10de03f6:10ec8168:10ec8168";
const std::string pattern3 =
    "10221200:10221201:10221202:10221203:10221204:10b58505:10b58505:10b58505:10b58505:10de03d0:10de03e0:"
    "10de03e8:10de03e9:10de03ea:10de03eb:10de03ec:10de03f1:10de03f2:10de03f3:10de03f4:10de03f5:10de03f6:"
    "10de03f6:10ec8168:10ec8168";
const std::string pattern4 =
    "10221200:10221201:10221202:10221203:10221204:10de03d0:10de03e0:10de03e8:10de03e9:10de03ea:10de03eb:"
    "10de03ec:10de03f1:10de03f2:10de03f3:10de03f4:10de03f5:10de03f6:10de03f6:10ec8168:10ec8168";

TEST(ModelRules, ManagementModel) {
    std::string broken5 = pattern5;
    broken5.insert(broken5.find("80861533"), "80861000:");  // sorts inside the run
    std::string oneShort1 = pattern1;
    oneShort1.erase(oneShort1.find("10de03e9:"), 9);  // one of the two 10de03e9 missing

    const struct {
        std::string sorted;
        const char* model;
    } cases[] = {
        {pattern1, "V66"},
        {around("10000000", pattern1, "ffffffff"), "V66"},
        {oneShort1, ""},
        {pattern2, "V66"},
        {pattern3, "V66"},
        {around("0000bbbb", pattern4, "13c11004"), "V66"},
        {pattern5, "V66"},
        {around("10000001:10b58603", pattern5, "8086ffff"), "V66"},  // an extra copy before the run
        {broken5, ""},
        {pattern6, ""},  // not without 13c11004
        {around("", pattern6, "13c11004"), "V68"},
        {around("13c11004", "10de0364", ""), ""},
        {pattern7, "V68"},
        {around("0000aaaa", pattern7, "13c11004"), "V68"},
        {"", ""},
        {"1af41041:80861237", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(managementModel(c.sorted), c.model) << c.sorted;
}

TEST(ModelRules, WifiModels) {
    for (const char* m : {"Q71", "Q71b", "Q73", "Q73b", "Q362", "Q362b", "Q364", "Q715", "Q715b", "Q715c"})
        EXPECT_TRUE(isWifiModel(m)) << m;
    for (const char* m : {"Q364R", "Q362R", "q71", "Q7", "Q950", "VM", ""}) EXPECT_FALSE(isWifiModel(m)) << m;
}

}  // namespace
