// The serial block in the second sector of the root disk: writing it and
// reading it back into the tool's serial record.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "blockguard.h"
#include "diskutil.h"
#include "dravik.h"
#include "interrupt.h"
#include "seam.h"
#include "virt.h"

namespace {

constexpr off_t blockOffset = 512;
// Record text written on a cloud machine is shorter by this many bytes.
constexpr std::size_t cloudCut = 12;
// Longer stored lengths are read as this many bytes of text.
constexpr std::size_t readMaxLength = 437;
// A plain serial (no ";") longer than this is no valid record.
constexpr std::size_t plainMaxLength = 20;

constexpr int subvirtEC2 = 1;
constexpr int subvirtAzure = 2;

void message(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Reads exactly `size` bytes at `offset`; false on a short source or an error.
bool readAt(int fd, char* buf, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, buf + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes all of `data` at `offset`, continuing short writes; errno on failure.
bool writeAt(int fd, const std::string& data, off_t offset) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = pwrite(fd, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Makes what was written to `fd` durable. EINVAL: a file that cannot be
// synchronised (a character device or similar, a directory on some file
// systems), with nothing more to flush. Any other answer, EROFS too (a file
// system that was shut down after an error), means the data may be lost.
bool flushed(int fd) { return fsync(fd) == 0 || errno == EINVAL; }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the directory open as `dir` is the device directory or one below
// it, told by identity, so links, ".." and bind mounts on the way there make
// no difference. A directory whose place cannot be told counts as one.
bool inDeviceDirectory(int dir) {
    struct stat dev;
    if (stat(vesm::seam::path("/dev").c_str(), &dev) != 0) return false;
    struct stat st;
    if (fstat(dir, &st) != 0) return true;
    bool below = false;
    int current = dir;
    for (;;) {
        if (sameFile(st, dev)) {
            below = true;
            break;
        }
        int up = openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (current != dir) close(current);
        current = up;
        struct stat above;
        if (current < 0 || fstat(current, &above) != 0) {
            below = true;
            break;
        }
        if (sameFile(above, st)) break;  // the root
        st = above;
    }
    if (current >= 0 && current != dir) close(current);
    return below;
}

// A file made to hold the block: the directory it was made in (kept open),
// its name there and its identity.
struct MadeFile {
    int dir = -1;
    std::string name;
    struct stat identity = {};

    MadeFile() = default;
    MadeFile(const MadeFile&) = delete;
    MadeFile& operator=(const MadeFile&) = delete;
    ~MadeFile() {
        if (dir >= 0) close(dir);
    }

    // Makes the file's name durable; true when no file was made. An O_PATH
    // descriptor cannot be synchronised, so the directory is opened again.
    bool syncDirectory() const {
        if (dir < 0) return true;
        int d = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d < 0) return false;
        bool ok = flushed(d);
        const int err = errno;
        close(d);
        errno = err;
        return ok;
    }

    // Takes the file away again, as long as its name still leads to it.
    void remove() const {
        struct stat st;
        if (dir >= 0 && fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(st, identity))
            unlinkat(dir, name.c_str(), 0);
    }
};

// Opens the target of a write. A missing file is made, except in the device
// directory, where it would be a mistyped or absent disk; `made` holds the
// file this call made, if any.
int openTarget(const std::string& target, MadeFile& made) {
    const int flags = O_RDWR | O_NONBLOCK | O_CLOEXEC;
    int fd = open(target.c_str(), flags);
    if (fd >= 0 || errno != ENOENT) return fd;

    // The directory is opened once: the one checked is the one the file is
    // made in, whatever happens to the path meanwhile.
    const std::size_t slash = target.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // "missing/" names a directory, and a missing one at that.
    if (name.empty()) {
        errno = ENOENT;
        return -1;
    }
    int dir = open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    if (inDeviceDirectory(dir)) {
        close(dir);
        errno = ENOENT;
        return -1;
    }
    fd = openat(dir, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd >= 0 && fstat(fd, &made.identity) == 0) {
        made.dir = dir;
        made.name = name;
        return fd;
    }
    // Made meanwhile; a dangling link stays missing, since where it points
    // (a device file perhaps) is nothing this call should make.
    if (fd < 0 && errno == EEXIST) fd = openat(dir, name.c_str(), flags);
    const int err = errno;
    close(dir);
    errno = err;
    return fd;
}

bool acceptedChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '/' || c == ';' || c == '\\';
}

// The record text of the block on `source`, or an empty text when the block
// holds none (too short, unreadable or with a character outside the set).
// False when the source cannot be opened or is a pipe-like file.
bool readBlockText(const std::string& source, std::string& text) {
    text.clear();
    // O_NONBLOCK: a FIFO named as the device must not hang the read.
    int fd = open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        close(fd);
        return false;
    }
    unsigned char len[2];
    if (readAt(fd, reinterpret_cast<char*>(len), sizeof len, blockOffset)) {
        std::size_t size = std::min<std::size_t>(len[0] | (static_cast<std::size_t>(len[1]) << 8), readMaxLength);
        std::string buf(size, '\0');
        if (readAt(fd, buf.data(), size, blockOffset + 2)) text = buf.substr(0, buf.find('\0'));
    }
    close(fd);
    if (!std::all_of(text.begin(), text.end(), [](char c) { return acceptedChar(static_cast<unsigned char>(c)); }))
        text.clear();
    return true;
}

}  // namespace

const std::string& CDravik::rootDisk() {
    if (!rootDisk_) rootDisk_ = vesm::diskutil::getDiskByMountPoint("/", vesm::diskutil::sector2Available).string();
    return *rootDisk_;
}

int CDravik::writeSerial(const std::string& serial, const std::string& device,
                         std::optional<dev_t> confirmedPartition) {
    std::string target = device.empty() ? rootDisk() : device;
    // An interrupt ended the lookup's commands: nothing of it counts.
    if (dravik::interrupted()) return -1;
    if (target.empty()) {
        message("no device given and root disk autodetection failed");
        return -1;
    }
    int subvirt = check_for_subvirt(false);
    std::size_t limit = SERIAL_INFO_MAX_LENGTH;
    if (subvirt == subvirtEC2 || subvirt == subvirtAzure) limit -= cloudCut;
    std::size_t length = std::min(serial.size(), limit);

    // Read-write without truncation: only the block changes, and the bytes
    // at the block are checked before anything is written.
    MadeFile made;
    int fd = openTarget(target, made);
    if (fd < 0) {
        const int err = errno;
        message("Could not open " + target + ": " + std::strerror(err));
        return -1;
    }
    const dravik::BlockRefusal refusal = dravik::blockInTheWay(fd, target, 2 + length, confirmedPartition);
    // An interrupt that came while the guard looked ends the write as it
    // ends the run: nothing is written and nothing more is said.
    if (refusal || dravik::interrupted()) {
        close(fd);
        made.remove();
        if (!dravik::interrupted()) {
            message("Refusing to write serial: " + refusal.reason);
            if (!refusal.advice.empty()) message(refusal.advice);
        }
        return -1;
    }

    std::string block;
    block += static_cast<char>(length & 0xff);
    block += static_cast<char>((length >> 8) & 0xff);
    block.append(serial, 0, length);
    bool ok = writeAt(fd, block, blockOffset) && flushed(fd);
    // A file this run made is only there for certain once its name is.
    if (ok && !made.syncDirectory()) ok = false;
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        // A file made only to hold the block is no use without it.
        made.remove();
        message("Could not write to " + target + ": " + std::strerror(err));
        return -1;
    }
    return 0;
}

int CDravik::scanSerial(const std::string& device) {
    if (!modelScanned) {
        int r = scanModel();
        if (r < 0) return r;
    }
    std::string source = device.empty() ? rootDisk() : device;
    if (dravik::interrupted()) return -1;
    if (source.empty()) {
        for (const char* name : serialFallbackDevices) {
            if (scanSerial(vesm::seam::path(name)) == 0) {
                if (verbosity >= 1) message(std::string("Found serial on device ") + name);
                return 0;
            }
        }
        message("root disk autodetection failed: can not read serial!");
        return -1;
    }

    std::string text;
    if (!readBlockText(source, text)) return -1;
    if (verbosity >= 1)
        message(text.empty() ? "Found no serial string" : "Found serial string " + text + " on device " + source);
    if (text.empty()) return -1;

    serialInfo.fullString = text;
    std::size_t semi = text.find(';');
    if (semi == std::string::npos && text.size() > plainMaxLength) return -1;
    if (semi != std::string::npos && text.compare(0, semi, "TVSN") == 0) {
        serialInfo.fromFullVersionString(text);
        return 0;
    }
    serialInfo.snTag = semi == std::string::npos ? "TVSN00" : "TVSN01";
    serialInfo.sn = text.substr(0, semi);
    serialInfo.installDate = "none";
    serialInfo.installVersion = "none";
    serialInfo.installModel = model;
    serialInfo.hwRev = "1";
    serialInfo.oemModel = "none";
    return 0;
}
