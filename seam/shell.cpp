// Running a command line through the shell, ended early by an interrupt.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <ctime>
#include <iterator>

#include "seam.h"

extern char** environ;

namespace vesm::seam {

namespace {

struct InterruptCheck {
    bool (*recorded)() = nullptr;
    sigset_t signals;
};

InterruptCheck& interruptCheck() {
    static InterruptCheck check;
    return check;
}

// Blocks `signals` (none when null) until it ends; waitMask() is the mask
// as it was before, to wait with.
class BlockedSignals {
public:
    explicit BlockedSignals(const sigset_t* signals) : blocked_(signals != nullptr) {
        if (blocked_) sigprocmask(SIG_BLOCK, signals, &previous_);
    }
    ~BlockedSignals() {
        if (blocked_) sigprocmask(SIG_SETMASK, &previous_, nullptr);
    }
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;
    const sigset_t* waitMask() const { return blocked_ ? &previous_ : nullptr; }

private:
    bool blocked_;
    sigset_t previous_;
};

// Outside the terminal's foreground group, a read from the terminal, or a
// write to it under `stty tostop`, would stop a command for good. Ignored,
// these signals let the write pass and make the read fail at once; the
// shell clears a blocked mask, but an ignored disposition survives it and
// every exec.
const int kTerminalStops[] = {SIGTTIN, SIGTTOU};

// Ignores the terminal stops while it lives (when `active`): a command
// spawned meanwhile inherits that, for they are left out of the
// dispositions it gets reset to default.
class IgnoredForChild {
public:
    explicit IgnoredForChild(bool active) : active_(active) {
        if (!active_) return;
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (std::size_t i = 0; i < std::size(kTerminalStops); ++i)
            sigaction(kTerminalStops[i], &ignore, &previous_[i]);
    }
    ~IgnoredForChild() {
        if (!active_) return;
        for (std::size_t i = 0; i < std::size(kTerminalStops); ++i)
            sigaction(kTerminalStops[i], &previous_[i], nullptr);
    }
    IgnoredForChild(const IgnoredForChild&) = delete;
    IgnoredForChild& operator=(const IgnoredForChild&) = delete;

private:
    bool active_;
    struct sigaction previous_[std::size(kTerminalStops)];
};

struct Descriptor {
    int fd = -1;
    ~Descriptor() { reset(); }
    void reset() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

struct SpawnSettings {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSettings() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSettings() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
};

// The running shell: unless it was waited for, it is killed (with its
// process group when it leads one) and reaped on every way out.
class Shell {
public:
    Shell(pid_t pid, bool leadsGroup) : pid_(pid), leadsGroup_(leadsGroup) {}
    ~Shell() {
        if (pid_ <= 0) return;
        const int saved = errno;
        kill(leadsGroup_ ? -pid_ : pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        errno = saved;
    }
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;
    void waitedFor() { pid_ = 0; }

private:
    pid_t pid_;
    bool leadsGroup_;
};

// Readable once the process has ended; -1 where the kernel has no pidfd
// (then the wait looks every few milliseconds).
int exitDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

int failWith(int err) {
    errno = err;
    return -1;
}

}  // namespace

void setInterruptCheck(bool (*recorded)(), const sigset_t* signals) {
    InterruptCheck& check = interruptCheck();
    check.recorded = signals != nullptr ? recorded : nullptr;
    if (check.recorded) check.signals = *signals;
}

int run(const std::string& line, std::string* output) {
    const InterruptCheck& check = interruptCheck();
    const bool interruptible = check.recorded != nullptr;
    // The interrupts are let in only inside ppoll below: one arriving at any
    // other moment waits there, so it is never missed between a look at
    // the flag and the wait.
    BlockedSignals blocked(interruptible ? &check.signals : nullptr);
    if (interruptible && check.recorded()) return failWith(EINTR);

    const std::string shellLine = command(line);
    Descriptor readEnd, writeEnd;
    if (output != nullptr) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return -1;
        readEnd.fd = ends[0];
        writeEnd.fd = ends[1];
    }

    SpawnSettings settings;
    if (output != nullptr) posix_spawn_file_actions_adddup2(&settings.actions, writeEnd.fd, STDOUT_FILENO);
    sigset_t reset, mask;
    sigfillset(&reset);
    sigemptyset(&mask);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (interruptible) {
        // A group of its own, so that its children end with it.
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&settings.attributes, 0);
        for (int sig : kTerminalStops) sigdelset(&reset, sig);
    }
    posix_spawnattr_setsigdefault(&settings.attributes, &reset);
    posix_spawnattr_setsigmask(&settings.attributes, &mask);
    posix_spawnattr_setflags(&settings.attributes, flags);
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>("--"),
                    const_cast<char*>(shellLine.c_str()), nullptr};
    pid_t pid = 0;
    {
        IgnoredForChild terminalStops(interruptible);
        if (int err = posix_spawn(&pid, "/bin/sh", &settings.actions, &settings.attributes, argv, environ))
            return failWith(err);
    }
    writeEnd.reset();

    Shell shell(pid, interruptible);
    Descriptor exited;
    exited.fd = exitDescriptor(pid);
    for (;;) {
        if (interruptible && check.recorded()) return failWith(EINTR);  // ~Shell ends the group

        // Its output to the end first, then the shell's own end.
        struct pollfd watched = {readEnd.fd, POLLIN, 0};
        if (readEnd.fd < 0) {
            int status = 0;
            const pid_t ended = waitpid(pid, &status, WNOHANG);
            if (ended == pid) {
                shell.waitedFor();
                return status;
            }
            if (ended < 0 && errno != EINTR) {
                shell.waitedFor();
                return -1;
            }
            watched.fd = exited.fd;
        }
        const struct timespec tick = {0, 10 * 1000 * 1000};
        const int ready = ppoll(&watched, 1, watched.fd < 0 ? &tick : nullptr, blocked.waitMask());
        if (ready < 0 && errno != EINTR) return -1;
        if (ready > 0 && readEnd.fd >= 0) {
            char buffer[4096];
            const ssize_t n = read(readEnd.fd, buffer, sizeof buffer);
            if (n > 0) {
                output->append(buffer, static_cast<size_t>(n));
            } else if (n == 0) {
                readEnd.reset();
            } else if (errno != EINTR) {
                return -1;
            }
        }
    }
}

}  // namespace vesm::seam
