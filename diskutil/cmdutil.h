// Running outside commands through the shell.
#pragma once

#include <string>
#include <vector>

namespace vesm::cmdutil {

// The lines a shell command line wrote on its standard output, or an empty
// vector when it could not be run, did not end normally or was ended by an
// interrupt (see vesm::seam::run).
std::vector<std::string> commandOutput(const std::string& command);

// One shell word that the shell reads back as `arg`.
std::string escapeArg(const std::string& arg);

}  // namespace vesm::cmdutil
