/*
 * Reshapes the dash-separated port-group strings from the PCI tree and bus scans into model
 * layouts, and holds fixed NIC fingerprints. split and join convert between the string and a
 * vector of groups. takeLeadingSinglesAndMerge detaches the leading "1C" groups and merges
 * four-port pairs, and groupedLayout and perBusLayout append the remaining groups reversed or in
 * their own order. The Q490d and Q2400 layouts are picked from fixed strings by substring tests.
 */
#include "portrules.h"

#include <algorithm>
#include <vector>

namespace dravik::portrules {

namespace {

using Groups = std::vector<std::string>;

// Empty groups are dropped: "1C--4C-" gives {"1C", "4C"} and "" gives none. The condition from <=
// size lets the last group, ended by the string's end, be kept.
Groups split(const std::string& text) {
    Groups groups;
    std::string::size_type from = 0;
    while (from <= text.size()) {
        auto dash = text.find('-', from);
        if (dash == std::string::npos) dash = text.size();
        if (dash > from) groups.push_back(text.substr(from, dash - from));
        from = dash + 1;
    }
    return groups;
}

std::string join(const Groups& groups) {
    std::string text;
    for (const std::string& g : groups) {
        if (!text.empty()) text += '-';
        text += g;
    }
    return text;
}

// Replaces the first `pair` in `text` by `merged`, searching again from the
// start after each replacement, until none is left. A merge may also end a
// longer count ("14C-4C" gives "18C", still the sum of the two), but never a
// longer port type: "4S1-4S10" is 1G and 10G ports, not "8S10".
void mergePairs(std::string& text, const std::string& pair, const std::string& merged) {
    std::string::size_type from = 0;
    // The search restarts at 0 after each replacement, so "4C-4C-4C-4C" becomes "8C-4C-4C", then
    // "8C-8C". An odd group stays alone, and each replacement shortens the text, so the loop ends.
    for (auto at = text.find(pair); at != std::string::npos; at = text.find(pair, from)) {
        const auto end = at + pair.size();
        if (end < text.size() && text[end] != '-') {
            from = at + 1;
            continue;
        }
        text.replace(at, pair.size(), merged);
        from = 0;
    }
}

// Splits off the leading "1C" groups, which stay in front of every layout,
// and merges neighbouring four-port groups of one type in the rest.
Groups takeLeadingSinglesAndMerge(Groups& groups) {
    // Only an unbroken run of "1C" at the start is split off; a later "1C" stays with the rest.
    auto firstOther = std::find_if(groups.begin(), groups.end(), [](const std::string& g) { return g != "1C"; });
    Groups singles(groups.begin(), firstOther);
    groups.erase(groups.begin(), firstOther);

    std::string rest = join(groups);
    mergePairs(rest, "4C-4C", "8C");
    mergePairs(rest, "4S1-4S1", "8S1");
    groups = split(rest);
    return singles;
}

}  // namespace

std::string firstGroupLast(const std::string& groups) {
    auto dash = groups.find('-');
    // A single group, or "", comes back unchanged.
    if (dash == std::string::npos) return groups;
    return groups.substr(dash + 1) + "-" + groups.substr(0, dash);
}

std::string groupedLayout(const std::string& groups) {
    Groups rest = split(groups);
    Groups layout = takeLeadingSinglesAndMerge(rest);
    // Example: "1C-4C-4C-4S1" keeps "1C" first, merges the rest to "8C-4S1" and gives "1C-4S1-8C";
    // perBusLayout gives "1C-8C-4S1".
    layout.insert(layout.end(), rest.rbegin(), rest.rend());
    return join(layout);
}

std::string perBusLayout(const std::string& groups) {
    Groups rest = split(groups);
    Groups layout = takeLeadingSinglesAndMerge(rest);
    layout.insert(layout.end(), rest.begin(), rest.end());
    return join(layout);
}

std::string q490dLayout(const std::string& groups) {
    // The leading dash keeps a first group out. "S1-" needs a following dash, so a last S1 group
    // or an S10 group sets no fibre. "2C-8C-8S1-2S10" sets both flags and maps to itself.
    const bool tenGig = groups.find("-2S10") != std::string::npos;
    const bool fibre = groups.find("S1-") != std::string::npos;
    static const char* const layouts[2][2] = {
        // [tenGig][fibre]
        {"2C-8C-8C", "2C-8C-8S1"},
        {"2C-8C-2S10", "2C-8C-8S1-2S10"},
    };
    return layouts[tenGig][fibre];
}

}  // namespace dravik::portrules

namespace dravik::portrules {

std::string q2400Layout(int networkControllers, const std::string& groups) {
    if (networkControllers == 21) return "2C-4S10-16C";
    if (networkControllers != 41) return std::string();
    static const struct {
        const char* marker;  // "" matches any groups
        const char* layout;
    } withExtensions[] = {
        {"-2S40-", "2C-2S10-2S40-4S10-16S1-16C"},
        {"-4S1-", "2C-4S10-4S10-16S1-16C"},
        {"", "2C-4S10-4S10-16C-16C"},
    };
    // Rows are tried in order, so a 2S40 group wins over 4S1. The dashed markers never match a
    // first or last group, and the empty marker matches any groups.
    for (const auto& row : withExtensions)
        if (groups.find(row.marker) != std::string::npos) return row.layout;
    return std::string();
}

// Compared whole with fingerprintNICs, so the record count and order must match exactly; each
// record has the dev-func-class-vendor-device form that CPCI::scan builds.
const char* const nicFingerprintBase =
    "08-00-0200-8086-27dc:00-00-0200-8086-10d3:00-00-0200-8086-10d3:00-00-0200-8086-10d3:"
    "00-00-0200-8086-10d3:00-00-0200-8086-10d3:00-00-0200-8086-10d3";

const char* const nicFingerprint4C =
    "08-00-0200-8086-27dc:00-00-0200-8086-10d3:00-00-0200-8086-10d3:00-00-0200-8086-10d3:"
    "00-00-0200-8086-10d3:00-00-0200-8086-10d3:00-00-0200-8086-10d3:00-00-0200-8086-10d3:"
    "00-00-0200-8086-10d3:00-00-0200-8086-10d3:00-00-0200-8086-10d3:04-00-0604-10b5-8508:"
    "03-00-0604-10b5-8508:02-00-0604-10b5-8508:01-00-0604-10b5-8508:00-00-0604-10b5-8508";

const char* const nicFingerprint4S1 =
    "08-00-0200-8086-27dc:00-00-0200-8086-10d3:00-00-0200-8086-10d3:00-00-0200-8086-10d3:"
    "00-00-0200-8086-10d3:00-00-0200-8086-10d3:00-00-0200-8086-10d3:00-01-0200-8086-105f:"
    "00-00-0200-8086-105f:00-01-0200-8086-105f:00-00-0200-8086-105f:06-00-0604-10b5-8616:"
    "05-00-0604-10b5-8616:04-00-0604-10b5-8616:00-00-0604-10b5-8616";

const char* const nicFingerprintQ47 =
    "00-00-0200-8086-1539:00-00-0200-8086-1539:00-00-0200-8086-1539:00-00-0200-8086-1539:"
    "00-00-0200-8086-1539";

}  // namespace dravik::portrules
