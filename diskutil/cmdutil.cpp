#include "cmdutil.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>

#include "seam.h"

namespace vesm::cmdutil {

namespace {

// Closes the pipe (waiting for the shell) on every way out of commandOutput,
// an exception while storing a line included.
struct Pipe {
    FILE* file;
    ~Pipe() {
        if (file) pclose(file);
    }
    // Ends the shell and returns its wait status; errno tells why on -1.
    int close() {
        FILE* f = file;
        file = nullptr;
        return pclose(f);
    }
};

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

}  // namespace

std::vector<std::string> commandOutput(const std::string& command) {
    // "e": later children must not inherit the read end of this pipe.
    Pipe pipe{popen(seam::command(command).c_str(), "re")};
    if (pipe.file == nullptr) return {};

    size_t capacity = 1024;
    std::unique_ptr<char, FreeDeleter> buffer(static_cast<char*>(std::malloc(capacity)));
    if (!buffer) return {};

    std::vector<std::string> lines;
    for (;;) {
        char* raw = buffer.release();
        ssize_t n = getdelim(&raw, &capacity, '\n', pipe.file);
        buffer.reset(raw);
        if (n < 0) break;
        if (n > 0 && raw[n - 1] == '\n') raw[n - 1] = '\0';
        // Cut at the first NUL: the shell's text is C text to us.
        lines.emplace_back(raw, strnlen(raw, static_cast<size_t>(n)));
    }
    buffer.reset();

    bool atEnd = std::feof(pipe.file) != 0;
    int status = pipe.close();
    bool normalEnd = status != -1 ? (status & 0x7f) == 0 : errno == ECHILD;
    if (!atEnd || !normalEnd) return {};
    return lines;
}

std::string escapeArg(const std::string& arg) {
    static const std::regex singleQuoteRegex("'", std::regex::ECMAScript);
    static const std::string singleQuoteReplacement = "'\"'\"'";
    return "'" + std::regex_replace(arg, singleQuoteRegex, singleQuoteReplacement) + "'";
}

}  // namespace vesm::cmdutil
