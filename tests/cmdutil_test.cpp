// Running shell commands and quoting their arguments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "cmdutil.h"
#include "seam.h"
#include "testsupport.h"

namespace {

using vesm::cmdutil::commandOutput;
using vesm::cmdutil::escapeArg;
using Lines = std::vector<std::string>;

TEST(CommandOutput, LinesAsWritten) {
    struct Case {
        const char* command;
        Lines lines;
    };
    const Case cases[] = {
        {"printf 'a\\nb'", {"a", "b"}},                       // last line without newline
        {"printf '\\n\\n'", {"", ""}},
        {"true", {}},
        {"printf 'x \\r\\n'", {"x \r"}},                     // nothing but the newline is trimmed
        {"printf 'a\\000b\\nc\\n'", {"a", "c"}},              // cut at a NUL, next line intact
        {"echo one; echo two; exit 3", {"one", "two"}},      // exit code is not looked at
        {"head -c 5000 /dev/zero | tr '\\0' x", {std::string(5000, 'x')}},
        {"echo lost; kill -9 $$", {}},                       // a killed shell gives nothing
        {"echo lost; kill -TERM $$", {}},
        {"/nonexistent/dravik-program 2>&-", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(commandOutput(c.command), c.lines);
    }
}

TEST(CommandOutput, ShellReapedElsewhereStillGivesItsLines) {
    // With SIGCHLD ignored the kernel reaps the shell and pclose fails with
    // ECHILD; the output itself is complete.
    auto old = std::signal(SIGCHLD, SIG_IGN);
    EXPECT_EQ(commandOutput("echo a; echo b"), (Lines{"a", "b"}));
    std::signal(SIGCHLD, old);
}

TEST(CommandOutput, GoesThroughTheCommandSeam) {
    std::vector<std::string> seen;
    vesm::seam::setCommandHook([&](const std::string& line) {
        seen.push_back(line);
        return std::string("echo replaced");
    });
    EXPECT_EQ(commandOutput("echo original"), Lines{"replaced"});
    vesm::seam::setCommandHook(nullptr);
    EXPECT_EQ(seen, Lines{"echo original"});
}

TEST(EscapeArg, Quoting) {
    EXPECT_EQ(escapeArg(""), "''");
    EXPECT_EQ(escapeArg("/dev/sda"), "'/dev/sda'");
    EXPECT_EQ(escapeArg("ab'c"), "'ab'\"'\"'c'");
    EXPECT_EQ(escapeArg("''"), "''\"'\"''\"'\"''");
}

TEST(EscapeArg, ShellReadsTheArgumentBackAndRunsNothingElse) {
    testsupport::TempDir dir;
    const std::string marker = dir.path() + "/ran";
    const std::string texts[] = {
        "a b  c",
        "$(touch " + marker + ")",
        "`touch " + marker + "`",
        "x; touch " + marker,
        "'; touch " + marker + "; '",
        "\"; touch " + marker + "; \"",
        "back\\slash\\",
        "$HOME ${HOME} $1 * ?",
        "| touch " + marker + " &",
        "\t-n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(commandOutput("printf '%s\\n' " + escapeArg(text)), Lines{text});
        EXPECT_NE(access(marker.c_str(), F_OK), 0);
    }
}

}  // namespace
