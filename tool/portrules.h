// Rearrangements of port-group strings ("1C-4C-4C-4S1") into the port
// layouts of the appliance models. Pure functions over strings.
#pragma once

#include <string>

namespace dravik::portrules {

// The first group moves to the end: "2C-4S10-16C" gives "4S10-16C-2C".
std::string firstGroupLast(const std::string& groups);

// Leading "1C" groups stay in front; the remaining groups, after merging
// "4C-4C" into "8C" and "4S1-4S1" into "8S1", follow in reverse order.
std::string groupedLayout(const std::string& groups);

// As groupedLayout, but the remaining groups keep their own order.
std::string perBusLayout(const std::string& groups);

// The Q490d layout: one of four fixed strings, chosen by whether the groups
// hold a 2S10 group after the first and an S1 group before the last.
std::string q490dLayout(const std::string& groups);

}  // namespace dravik::portrules

namespace dravik::portrules {

// The Q2400 layout follows from the number of network controllers; with 41
// of them the tree's groups tell which extension modules are fitted. "" for
// any other count.
std::string q2400Layout(int networkControllers, const std::string& groups);

// Whole NIC fingerprints of the boards that share one product name.
extern const char* const nicFingerprintBase;
extern const char* const nicFingerprint4C;
extern const char* const nicFingerprint4S1;
extern const char* const nicFingerprintQ47;

}  // namespace dravik::portrules
