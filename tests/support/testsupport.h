// Helpers shared by the test suites.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
    int status = -1;      // exit status, or 128 + signal number
    std::string out;      // standard output
    std::string err;      // standard error
};

// Runs `argv` (argv[0] is the program path) with `input` on standard input.
// `env` entries ("NAME=value") are added to the environment; a non-empty
// `cwd` is the working directory of the program.
RunResult run(const std::vector<std::string>& argv, const std::string& input = "",
              const std::vector<std::string>& env = {}, const std::string& cwd = "");

// Runs the built dravik binary with the given arguments.
RunResult runDravik(const std::vector<std::string>& args, const std::string& input = "",
                    const std::string& cwd = "");

// Runs a shell command line (sh -c).
RunResult sh(const std::string& command, const std::string& input = "");

// A private temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Writes `content` to path()/relative, creating directories on the way.
    std::string write(const std::string& relative, const std::string& content) const;

private:
    std::string path_;
};

std::string readFile(const std::string& path);

// Takes the test process back to the network and mount namespaces and the
// working directory it had when the guard was made (needs root).
class BackHome {
public:
    BackHome();
    ~BackHome();
    BackHome(const BackHome&) = delete;
    BackHome& operator=(const BackHome&) = delete;

private:
    int net_;
    int mnt_;
    std::string cwd_;
};

bool isRoot();

// Skips the test with the reason `why` gives, unless that is "".
#define SKIP_WITH_REASON(why)                                \
    do {                                                     \
        const std::string skipReason = (why);                \
        if (!skipReason.empty()) GTEST_SKIP() << skipReason; \
    } while (0)

// Why this process cannot run commands in a private mount namespace
// (`unshare -m`) here, or "" when it can. Asked once per process.
std::string mountNamespaceUnavailable();
#define REQUIRE_MOUNT_NAMESPACE() SKIP_WITH_REASON(testsupport::mountNamespaceUnavailable())

// Adds the system program directories (/usr/local/sbin, /usr/sbin, /sbin)
// that PATH lacks to its end, so that the tests and the commands they run
// find tools such as sfdisk, ethtool and dmidecode also from the login shell
// of an ordinary user. The test main calls it once.
void addSystemDirectoriesToPath();

// Put before a command line that runs a program under strace: the leak
// checker of a sanitizer build cannot run under ptrace.
inline const std::string kNoLeakCheck = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" ";

// "NAME is not installed" when no program of that name is on PATH, else "".
std::string programMissing(const std::string& name);
#define REQUIRE_PROGRAM(name) SKIP_WITH_REASON(testsupport::programMissing(name))

// Shell lines that, in a private mount namespace, put an empty /dev of its
// own over the machine's, holding only a null device (the shell and the
// programs it runs want one). They end the script when that fails.
std::string ownDevLines();

// Shell lines that, after ownDevLines(), give the private mount namespace
// the firmware of the physical-memory image `memImage` as /dev/mem, and
// hide the machine's /sys/firmware under an empty tmpfs: a UEFI machine
// names its own SMBIOS table's address in /sys/firmware/efi/systab, which
// the tool would otherwise look up in the image.
std::string ownFirmwareLines(const std::string& memImage);

// Makes a character device node `major`:`minor` at `path` (1:7 fails writes
// like a full disk, 1:3 swallows them), for a test to write to in place of
// the machine's own /dev/full or /dev/null. Returns "" when the node can be
// opened for writing, else the reason (for GTEST_SKIP).
std::string makeCharDevice(const std::string& path, unsigned major, unsigned minor);

// The what() text of the exception `f` throws, or "(no exception)".
template <typename F>
std::string messageOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

// `err` without the "error reading dmi data: " lines of the SMBIOS reads.
std::string withoutDmiNotes(const std::string& err);

// The partition question as dravik asks it about `device`.
std::string partitionQuestion(const std::string& device);

// Runs `dravik -w 12345678 -d DIR/disk` in the directory `dir`, where
// DIR/disk is a link that leads to `asked` until the partition question has
// been asked (or the run has ended without it) and to `opened` from then
// on; "yes" then comes through a FIFO that the shell holds open. A
// non-empty `lsblk` stands in for the machine's lsblk, in a private mount
// namespace. Its out is the run's "status=N" line; dravik's standard error
// is left in DIR/err.
RunResult writeThroughRepointedLink(const std::string& dir, const std::string& asked, const std::string& opened,
                                    const std::string& lsblk = "");

// The fixtures directory of the test suites.
std::string fixture(const std::string& relative);

}  // namespace testsupport
