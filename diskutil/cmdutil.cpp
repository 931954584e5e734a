#include "cmdutil.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <regex>

#include "seam.h"

namespace vesm::cmdutil {

std::vector<std::string> commandOutput(const std::string& command) {
    std::string text;
    const int status = seam::run(command, &text);
    // With SIGCHLD ignored the shell is reaped by the kernel and its end
    // cannot be seen; its output was read to the end all the same.
    const bool normalEnd = status != -1 ? WIFEXITED(status) : errno == ECHILD;
    if (!normalEnd) return {};

    std::vector<std::string> lines;
    for (std::string::size_type pos = 0; pos < text.size();) {
        std::string::size_type end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        // Cut at the first NUL: the shell's text is C text to us.
        lines.emplace_back(text.data() + pos, strnlen(text.data() + pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

std::string escapeArg(const std::string& arg) {
    static const std::regex singleQuoteRegex("'", std::regex::ECMAScript);
    static const std::string singleQuoteReplacement = "'\"'\"'";
    return "'" + std::regex_replace(arg, singleQuoteRegex, singleQuoteReplacement) + "'";
}

}  // namespace vesm::cmdutil
