/*
 * Case-insensitive text tests and fixed tables name an appliance model. Product-name parsing cuts
 * the model out of the firmware's product string, a plain substring search over the sorted PCI
 * identifier string picks a management model, and a list lookup marks the wifi models. The
 * functions share no state and work on strings alone, so they can be called in any order.
 */
#include "modelrules.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace dravik::modelrules {

namespace {

bool sameNoCase(char a, char b) {
    // Casting to unsigned char keeps negative char values out of tolower.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

struct ManagementPattern {
    const char* model;
    // The identifiers are joined by colons in the same form as the fingerprint string, so a plain
    // find can locate the run.
    const char* ids;       // a run of sorted identifiers
    const char* together;  // a further identifier that must be present, or nullptr
};

// Runs of sorted vendor:device identifiers that only the management
// appliances' boards show. A run matches only as one contiguous stretch of
// the sorted list; identifiers around it do not matter.
const ManagementPattern managementModelPatterns[] = {
    {"V66",
     "10221100:10221101:10221102:10221103:10b58505:10b58505:10b58505:10b58505:10de03d0:10de03e0:10de03e8:"
     "10de03e9:10de03e9:10de03ea:10de03eb:10de03ec:10de03f1:10de03f2:10de03f3:10de03f4:10de03f5:10de03f6:"
     "10ec8168:10ec8168",
     nullptr},
    {"V66",
     "10221200:10221201:10221202:10221203:10221204:10b58505:10b58505:10b58505:10b58505:10de03d0:10de03e0:"
     "10de03e8:10de03e9:10de03e9:10de03ea:10de03eb:10de03ec:10de03ef:10de03f1:10de03f2:10de03f3:10de03f4:"
     "10de03f5:10de03f6:10de03f6:10ec8168:10ec8168",
     nullptr},
    {"V66",
     "10221200:10221201:10221202:10221203:10221204:10b58505:10b58505:10b58505:10b58505:10de03d0:10de03e0:"
     "10de03e8:10de03e9:10de03ea:10de03eb:10de03ec:10de03f1:10de03f2:10de03f3:10de03f4:10de03f5:10de03f6:"
     "10de03f6:10ec8168:10ec8168",
     nullptr},
    {"V66",
     "10221200:10221201:10221202:10221203:10221204:10de03d0:10de03e0:10de03e8:10de03e9:10de03ea:10de03eb:"
     "10de03ec:10de03f1:10de03f2:10de03f3:10de03f4:10de03f5:10de03f6:10de03f6:10ec8168:10ec8168",
     nullptr},
    {"V66",
     "10b58603:10b58603:10b58603:80860100:80860101:80860102:80861533:80861533:80861c02:80861c10:80861c22:"
     "80861c26:80861c2d:80861c3a:80861c5c",
     nullptr},
    {"V68",
     "1002515e:10221200:10221201:10221202:10221203:10221204:10de0364:10de0368:10de0369:10de036c:10de036d:"
     "10de036e:10de0370",
     "13c11004"},
    {"V68",
     "10024384:10024385:10024391:10024396:10024396:10024397:10024397:10024398:10024398:10024399:1002439c:"
     "1002439d:10025a13:10025a16:10025a1c:10025a1d:10221200:10221201:10221202:10221203:10221204:102b0532",
     nullptr},
};

// Names are compared exactly and case-sensitively.
const char* const wifiModels[] = {"Q71", "Q71b", "Q73", "Q73b", "Q362", "Q362b", "Q364", "Q715", "Q715b", "Q715c"};

}  // namespace

bool containsNoCase(const std::string& text, const std::string& word) {
    // An empty word is found in any non-empty text, but not in empty text, because search then
    // returns end.
    return std::search(text.begin(), text.end(), word.begin(), word.end(), sameNoCase) != text.end();
}

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    // Checking the size first keeps equal from reading past the text. An empty prefix always
    // matches.
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), sameNoCase);
}

std::string modelFromProductName(const std::string& productName) {
    std::string::size_type at = std::string::npos;
    std::string::size_type blank = productName.rfind(' ');
    if (blank != std::string::npos) {
        for (char letter : {'Q', 'V', 'M'}) {
            // The search starts at the blank itself. In "Box Series Q715b" the last blank is at
            // 10, so Q is found at 11, giving "Q715b". In "Box Series V66" there is no Q, so the V
            // at 11 gives "V66".
            at = productName.find(letter, blank);
            if (at != std::string::npos) break;
        }
    } else {
        // "Q53b" gives "Q53b". "XM1" has no Q, so the M at 1 gives "M1".
        at = productName.rfind('Q');
        if (at == std::string::npos) at = productName.rfind('M');
    }
    // The substring runs to the end, so anything after the model letter is kept.
    return at == std::string::npos ? std::string() : productName.substr(at);
}

bool isVellicornProductName(const std::string& productName) {
    return containsNoCase(productName, "sorvenal wan");
}

std::string managementModel(const std::string& fingerprintSorted) {
    for (const ManagementPattern& p : managementModelPatterns) {
        // find locates the run only as one unbroken stretch of the sorted string.
        if (fingerprintSorted.find(p.ids) == std::string::npos) continue;
        // The extra identifier may appear anywhere in the string.
        if (p.together && fingerprintSorted.find(p.together) == std::string::npos) continue;
        // Patterns are tried in table order, and the first match wins.
        return p.model;
    }
    return std::string();
}

bool isWifiModel(const std::string& model) {
    return std::find(std::begin(wifiModels), std::end(wifiModels), model) != std::end(wifiModels);
}

}  // namespace dravik::modelrules
