// The one place where the tool meets fixed machine paths and the shell.
//
// Production code never changes anything here: the root is empty, so every
// path is used as written, and command lines go to the shell unchanged.
// Tests point the root at a fake machine tree and may install a command hook
// that records or replaces command lines.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vesm::seam {

// Resolves a fixed absolute path ("/proc/cpuinfo") under the current root.
std::string path(std::string_view absolute);

// Tests only: the fake machine tree ("" restores the real machine).
void setRoot(std::string root);
const std::string& root();

// Every outside command line passes through here before the shell gets it.
// The hook returns the line to run instead (it may return its argument).
using CommandHook = std::function<std::string(const std::string&)>;
std::string command(const std::string& line);

// Tests only: nullptr removes the hook.
void setCommandHook(CommandHook hook);

// system(3) for a command line, through the hook.
int system(const std::string& line);

}  // namespace vesm::seam
