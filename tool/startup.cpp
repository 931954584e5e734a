#include "startup.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "seam.h"

namespace dravik {

void closeInheritedDescriptors() {
    DIR* dir = opendir(vesm::seam::path("/proc/self/fd").c_str());
    if (dir == nullptr) return;
    // Collect first: closing while the listing is open could change it.
    std::vector<int> fds;
    const int own = dirfd(dir);
    while (struct dirent* entry = readdir(dir)) {
        int fd = std::atoi(entry->d_name);
        if (fd > 2 && fd != own) fds.push_back(fd);
    }
    closedir(dir);
    for (int fd : fds) close(fd);
}

void resetSignals() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig = 1; sig <= 64; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        sigaction(sig, &action, nullptr);  // reserved numbers are refused; that is fine
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace dravik
