// In-place trimming of blanks (space, \t, \n, \v, \f, \r).
#pragma once

#include <string>

namespace vesm::smbios::utils {

std::string& strltrim(std::string& s);
std::string& strrtrim(std::string& s);
std::string& strtrim(std::string& s);

}  // namespace vesm::smbios::utils
