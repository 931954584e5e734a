#include "smbiosutils.h"

#include <algorithm>
#include <cctype>

namespace vesm::smbios::utils {

namespace {
// isspace() of a negative char is undefined; bytes above 0x7f are never blanks.
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool notBlank(char c) { return !isBlank(c); }
}  // namespace

std::string& strltrim(std::string& s) {
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notBlank));
    return s;
}

std::string& strrtrim(std::string& s) {
    s.erase(std::find_if(s.rbegin(), s.rend(), notBlank).base(), s.end());
    return s;
}

std::string& strtrim(std::string& s) { return strrtrim(strltrim(s)); }

}  // namespace vesm::smbios::utils
