/*
 * Test helpers around processes, files and namespaces. run() forks and execs a program with pipes
 * on its three standard streams, feeding input and collecting both outputs through one poll loop;
 * runDravik, sh, programMissing, mountNamespaceUnavailable and writeThroughRepointedLink build
 * argument lists for it. BackHome opens its namespace files when made and switches back to them
 * when destroyed, so it must be made before the process leaves those namespaces. Functions that
 * return "" or a reason feed SKIP_WITH_REASON, and others produce shell lines for scripts run in a
 * private mount namespace.
 */
#include "testsupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

RunResult run(const std::vector<std::string>& argv, const std::string& input,
              const std::vector<std::string>& env, const std::string& cwd) {
    int in[2], out[2], err[2];
    // O_CLOEXEC lets exec close every pipe end in the child except the copies that dup2 puts on 0,
    // 1 and 2, which do not inherit the flag. A write end left open in the child would keep the
    // parent from ever seeing end of file.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Only the child's environment changes. Entries are added to the inherited environment and
        // replace any variable of the same name.
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        // A failed chdir exits with 127, the same status as a failed exec.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent closes the child's ends so that a read returns end of file once the child and its
    // descendants close their copies.
    close(in[0]);
    close(out[1]);
    close(err[1]);

    RunResult result;
    size_t written = 0;
    int inFd = in[1];
    // With no input, the child's standard input is closed at once, so the child reads end of file.
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    } else {
        // Non-blocking writes return a partial count instead of blocking on a full pipe. This lets
        // the loop keep draining output while a child that is itself blocked writing waits to be
        // read.
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    struct pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    // Counts the output pipes not yet at end of file. poll skips any entry whose fd is -1.
    int open = 2;
    while (open > 0 || inFd >= 0) {
        fds[2].fd = inFd;
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
            } else {
                // End of file or a read error closes that stream for good.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(inFd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // A write error, for example when the child has closed its standard input, ends the
            // feeding, and the rest of the input is dropped.
            if (n < 0 || written == input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
        // Once both outputs have ended, the remaining input is no longer fed.
        if (open == 0 && inFd >= 0) {
            close(inFd);
            inFd = -1;
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A death by signal is reported as a shell reports it: SIGKILL (9) gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult runDravik(const std::vector<std::string>& args, const std::string& input, const std::string& cwd) {
    // DRAVIK_BINARY comes from the build. No environment entries are added.
    std::vector<std::string> argv{DRAVIK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, input, {}, cwd);
}

RunResult sh(const std::string& command, const std::string& input) {
    return run({"/bin/sh", "-c", command}, input);
}

TempDir::TempDir() {
    std::string templ = (fs::temp_directory_path() / "dravik-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, hence the writable buffer.
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    fs::remove_all(path_, ec);
}

// Returns the full path of the written file.
std::string TempDir::write(const std::string& relative, const std::string& content) const {
    fs::path p = fs::path(path_) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << content;
    return p.string();
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened gives "".
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The namespace files are opened now, so these descriptors keep referring to the original
// namespaces after unshare or setns moves the process.
BackHome::BackHome()
    : net_(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)),
      mnt_(open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC)),
      cwd_(fs::current_path().string()) {}

BackHome::~BackHome() {
    // EXPECT records a failure in the running test instead of throwing from the destructor. This
    // also covers a descriptor that failed to open.
    EXPECT_EQ(setns(net_, CLONE_NEWNET), 0);
    EXPECT_EQ(setns(mnt_, CLONE_NEWNS), 0);
    close(net_);
    close(mnt_);
    // Entering a mount namespace moves the working directory to its root.
    std::error_code ec;
    fs::current_path(cwd_, ec);
    EXPECT_FALSE(ec) << cwd_ << ": " << ec.message();
}

bool isRoot() { return geteuid() == 0; }

std::string mountNamespaceUnavailable() {
    // Computed once per process by the static initializer on the first call; later calls return
    // the cached answer.
    static const std::string why = [] {
        if (!isRoot()) return std::string("needs root for a private mount namespace");
        RunResult r = run({"/usr/bin/unshare", "-m", "/bin/true"});
        // Trailing newlines are stripped so that the reason fits on one line.
        std::string err = r.err;
        while (!err.empty() && err.back() == '\n') err.pop_back();
        if (r.status != 0) return "no private mount namespace here (unshare -m: " + err + ")";
        return std::string();
    }();
    return why;
}

void addSystemDirectoriesToPath() {
    const char* current = std::getenv("PATH");
    std::string path = current ? current : "";
    for (const char* dir : {"/usr/local/sbin", "/usr/sbin", "/sbin"}) {
        // Colons on both sides match whole entries only. With PATH "/usr/bin:/sbin", ":/sbin:" is
        // found and skipped, and the result is "/usr/bin:/sbin:/usr/local/sbin:/usr/sbin".
        if ((":" + path + ":").find(std::string(":") + dir + ":") != std::string::npos) continue;
        path += (path.empty() ? "" : ":") + std::string(dir);
    }
    setenv("PATH", path.c_str(), 1);
}

std::string programMissing(const std::string& name) {
    // The name goes in as $1, with "sh" as $0, so the shell never parses it as part of the script.
    return run({"/bin/sh", "-c", "command -v \"$1\"", "sh", name}).status == 0
               ? ""
               : name + " is not installed";
}

std::string ownDevLines() { return "mount -t tmpfs owndev /dev || exit 1\nmknod -m 666 /dev/null c 1 3 || exit 1\n"; }

std::string ownFirmwareLines(const std::string& memImage) {
    // The image is copied as a regular file onto the tmpfs /dev made by ownDevLines, so the tool
    // reads the image as /dev/mem.
    return "if [ -d /sys/firmware ]; then mount -t tmpfs ownfirmware /sys/firmware || exit 1; fi\n"
           "cp '" + memImage + "' /dev/mem || exit 1\n";
}

std::string makeCharDevice(const std::string& path, unsigned major, unsigned minor) {
    if (mknod(path.c_str(), S_IFCHR | 0600, makedev(major, minor)) != 0)
        return "cannot make a device node (mknod " + path + ": " + std::strerror(errno) + ")";
    // Opening checks more than mknod does: on a filesystem mounted nodev, the node is made but
    // opening it fails.
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open a device node made here (" + path + ": " + std::strerror(errno) + ")";
    close(fd);
    return "";
}

std::string withoutDmiNotes(const std::string& err) {
    std::string out;
    size_t pos = 0;
    while (pos < err.size()) {
        size_t end = err.find('\n', pos);
        end = end == std::string::npos ? err.size() : end + 1;
        // Compares the first 24 characters of each line, the length of the prefix. Kept lines keep
        // their newline, and a last line without one is handled too.
        if (err.compare(pos, 24, "error reading dmi data: ") != 0) out += err.substr(pos, end - pos);
        pos = end;
    }
    return out;
}

std::string partitionQuestion(const std::string& device) {
    return "WARNING: " + device +
           " does not look like a disk drive, but like a partition. Proceeding may damage "
           "this partition seriously.\nDo you really want to proceed? [yes/no] ";
}

RunResult writeThroughRepointedLink(const std::string& dir, const std::string& asked, const std::string& opened,
                                    const std::string& lsblk) {
    // The arguments are $1 dir, $2 asked, $3 opened, $4 the dravik binary and $5 lsblk. Opening
    // the FIFO read-write on fd 3 does not block for lack of a reader, and it keeps a writer open,
    // so dravik's standard input does not see end of file before "yes". The wait loop checks every
    // 0.01 s for the question, the process's exit or its zombie state, and gives up after 500
    // rounds.
    const std::string script = R"sh(
        cd "$1" && mkfifo answer && : >err && exec 3<>answer || exit 1
        [ -z "$5" ] || mount --bind "$5" /usr/bin/lsblk || exit 1
        ln -s "$2" disk
        "$4" -w 12345678 -d "$1/disk" <answer 2>err &
        p=$!
        i=0
        until grep -q 'yes/no' err || [ ! -e /proc/$p ] || [ "$(cut -d' ' -f3 /proc/$p/stat)" = Z ]; do
          i=$((i+1)); [ $i -gt 500 ] && break; sleep 0.01
        done
        ln -sfn "$3" disk
        echo yes >&3
        wait $p
        echo status=$?)sh";
    std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh", dir, asked, opened, DRAVIK_BINARY, lsblk};
    // unshare -m keeps the bind mount over /usr/bin/lsblk inside a private mount namespace.
    if (!lsblk.empty()) argv.insert(argv.begin(), {"/usr/bin/unshare", "-m"});
    return run(argv);
}

// DRAVIK_FIXTURES comes from the build.
std::string fixture(const std::string& relative) { return std::string(DRAVIK_FIXTURES) + "/" + relative; }

}  // namespace testsupport
