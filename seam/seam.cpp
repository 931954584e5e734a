/*
 * Keeps the test root and the command hook in function-local statics, each built on first use.
 * path() puts the root in front of absolute paths only, command() passes lines through the hook
 * when one is set, and system() calls run() with no output buffer.
 */
#include "seam.h"

#include <utility>

namespace vesm::seam {

namespace {
std::string& rootRef() {
    static std::string r;
    return r;
}
CommandHook& hookRef() {
    static CommandHook h;
    return h;
}
}  // namespace

std::string path(std::string_view absolute) {
    const std::string& r = rootRef();
    if (r.empty() || absolute.empty() || absolute.front() != '/') return std::string(absolute);
    return r + std::string(absolute);
}

// Trailing slashes are trimmed so "/tmp/x/" joins as "/tmp/x/proc/..." rather than with a double
// slash, and a bare "/" becomes empty, which means the real machine.
void setRoot(std::string root) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root == "/") root.clear();
    rootRef() = std::move(root);
}

const std::string& root() { return rootRef(); }

std::string command(const std::string& line) {
    const CommandHook& h = hookRef();
    return h ? h(line) : line;
}

void setCommandHook(CommandHook hook) { hookRef() = std::move(hook); }

int system(const std::string& line) { return run(line, nullptr); }

}  // namespace vesm::seam
