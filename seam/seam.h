// The one place where the tool meets fixed machine paths and the shell.
//
// Production code never changes the root or the hook: the root is empty, so
// every path is used as written, and command lines go to the shell
// unchanged. Tests point the root at a fake machine tree and may install a
// command hook that records or replaces command lines. The tool's signal
// handling tells the shell runner how to see an interrupt.
#pragma once

#include <signal.h>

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

// Runs a command line, through the hook, as `/bin/sh -c LINE` with default
// signal dispositions (in a group of its own, see setInterruptCheck, with
// SIGTTIN and SIGTTOU ignored, so that the terminal never stops it). With
// `output` the shell's standard output is collected there, else it shares
// ours. Returns the shell's wait status, or -1 with errno: EINTR when an
// interrupt ended the command or came before it (then neither the hook nor
// the shell saw the line), ECHILD when the shell was reaped elsewhere
// (SIGCHLD ignored), or why the shell could not be started.
int run(const std::string& line, std::string* output);

// system(3) for a command line: run() with our standard output.
int system(const std::string& line);

// How run() learns of an interrupt: `recorded` tells whether one of
// `signals` has arrived (their handler records it). With a check, a command
// runs in a process group of its own; `signals` stay blocked except while
// waiting for it, and once one is recorded the whole group is killed and no
// further command starts. Without (nullptr, as at start) every command is
// waited for to its end.
void setInterruptCheck(bool (*recorded)(), const sigset_t* signals = nullptr);

}  // namespace vesm::seam
