// Fixed rules that name an appliance from firmware text or PCI identifiers.
// Pure functions over strings, so they can be checked without a machine.
#pragma once

#include <string>

namespace dravik::modelrules {

// ASCII case-insensitive substring and prefix tests.
bool containsNoCase(const std::string& text, const std::string& word);
bool startsWithNoCase(const std::string& text, const std::string& prefix);

// The model named by one of the maker's product names, "" when it names
// none. With a blank, the model starts at the first Q after the last blank,
// else its first V, else its first M; without one, at the last Q, else the
// last M (there is no V step then).
std::string modelFromProductName(const std::string& productName);

// Product names of vellicorn appliances mention the WAN product line.
bool isVellicornProductName(const std::string& productName);

// "V66" or "V68" when the sorted PCI identifier list holds one of the
// management appliances' identifier runs, "" otherwise.
std::string managementModel(const std::string& fingerprintSorted);

bool isWifiModel(const std::string& model);

}  // namespace dravik::modelrules
