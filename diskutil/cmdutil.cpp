#include "cmdutil.h"

namespace vesm::cmdutil {

// Not built yet.
std::vector<std::string> commandOutput(const std::string&) { return {}; }
std::string escapeArg(const std::string& arg) { return arg; }

}  // namespace vesm::cmdutil
