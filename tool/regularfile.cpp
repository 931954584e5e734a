#include "regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dravik {

std::FILE* openRegularFile(const std::string& path) {
    // Opening a device node can act by itself (arm a watchdog, rewind a
    // tape, take a controlling terminal): only what looks regular is opened.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // The name may lead elsewhere by now: the type that counts is that of
    // the file opened.
    std::FILE* f = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) f = fdopen(fd, "r");
    if (f == nullptr) close(fd);
    return f;
}

}  // namespace dravik
