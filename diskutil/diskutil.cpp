#include "diskutil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "cmdutil.h"
#include "seam.h"

namespace vesm::diskutil {

namespace fs = std::filesystem;

// The outside programs are called by absolute path, never looked up in PATH:
// the first of their paths that is an executable file (merged-/usr systems
// have them under /usr only).
const std::string LSBLK_PATH = "/bin/lsblk";
const std::string COL_NAME = "NAME";
const std::string COL_PKNAME = "PKNAME";
const std::string COL_MOUNTPOINT = "MOUNTPOINT";
const std::string COL_TYPE = "TYPE";
const std::string PARTX_PATH = "/sbin/partx";
const std::string COL_START = "START";

namespace {

const std::vector<std::string> LSBLK_PATHS = {LSBLK_PATH, "/usr/bin/lsblk"};
const std::vector<std::string> PARTX_PATHS = {PARTX_PATH, "/usr/sbin/partx", "/usr/bin/partx"};

// The output lines of the first executable of `paths` run with `arguments`
// (shell words); none when no path holds one, and then nothing is run.
std::vector<std::string> programOutput(const std::vector<std::string>& paths, const std::string& arguments) {
    for (const std::string& candidate : paths) {
        const std::string program = seam::path(candidate);
        std::error_code ec;
        if (fs::is_regular_file(program, ec) && access(program.c_str(), X_OK) == 0)
            return cmdutil::commandOutput(program + " " + arguments);
    }
    return {};
}

// Pieces of the whole-line patterns for `-P` (pairs) output: COLUMN="value".
const std::string VALUE_PIECE = "=\\\"(.*)\\\"";
const std::string NUMBER_PIECE = "=\\\"(\\d*)\\\"";
const std::string SEPARATOR = "\\s+";

// The regex engine recurses once per character, so a huge line from a broken
// or hostile command would overflow the stack. No real line comes near this:
// device paths and mount points are bounded by PATH_MAX.
constexpr size_t kMaxLineLength = 8192;

// Whole-line match of `line` yielding exactly `groups` groups.
bool matchLine(const std::string& line, const std::regex& pattern, size_t groups, std::smatch& m) {
    return line.size() <= kMaxLineLength && std::regex_match(line, m, pattern) && m.size() == groups + 1;
}

// What lsblk said a path is: the type, and the number of the block device
// the path led to when that answer was matched to it (none when the path
// led to no block device by then).
struct DeviceType {
    std::string type;
    std::optional<dev_t> number;
};

// The types lsblk gave, by the path asked about; kept for the run.
std::map<fs::path, DeviceType>& typeCache() {
    static std::map<fs::path, DeviceType> cache;
    return cache;
}

DeviceType lookUpDeviceType(const fs::path& device) {
    if (!isBlock(device)) return {};

    std::map<fs::path, DeviceType>& deviceTypeCache = typeCache();
    auto hit = deviceTypeCache.find(device);
    if (hit != deviceTypeCache.end()) return hit->second;

    const std::string& name = device.native();
    std::vector<std::string> lines = programOutput(
        LSBLK_PATHS, "-dpPo " + COL_NAME + "," + COL_TYPE + " " + cmdutil::escapeArg(name) + " 2>/dev/null");

    // lsblk names the device by its kernel name (/dev/sda1) or its mapper
    // name (/dev/mapper/NAME), whatever name it was given: a line is about
    // the device when it names a block device of the same numbers.
    struct stat given;
    const bool numbered = stat(name.c_str(), &given) == 0 && S_ISBLK(given.st_mode);
    auto names = [&](const std::string& listed) {
        if (listed == name) return true;
        struct stat st;
        return numbered && stat(listed.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == given.st_rdev;
    };

    static const std::regex lsblkTypeRegex(COL_NAME + VALUE_PIECE + SEPARATOR + COL_TYPE + VALUE_PIECE);
    std::smatch m;
    for (const std::string& line : lines) {
        if (matchLine(line, lsblkTypeRegex, 2, m) && names(m[1].str())) {
            DeviceType found{m[2].str(), numbered ? std::optional<dev_t>(given.st_rdev) : std::nullopt};
            if (!found.type.empty()) deviceTypeCache.emplace(device, found);
            return found;
        }
    }
    return {};
}

std::string getDeviceType(const fs::path& device) { return lookUpDeviceType(device).type; }

// The device a stacked block device (device mapper, md) rests on, followed
// down to the bottom; empty when a level rests on two or more devices.
fs::path substBlockSlaves(fs::path device) {
    // A broken /sys could link levels in a circle; real stacks end.
    std::set<fs::path> seen;
    for (;;) {
        if (!seen.insert(device.filename()).second) return {};
        fs::path slaves = fs::path(seam::path("/sys/block")) / device.filename() / "slaves";
        if (!fs::exists(fs::status(slaves))) return device;

        std::vector<fs::path> below;
        for (const fs::directory_entry& entry : fs::directory_iterator(slaves))
            below.push_back(fs::path(seam::path("/dev")) / entry.path().filename());
        if (below.empty()) return device;
        if (below.size() > 1) return {};
        device = below.front();
    }
}

fs::path getDiskByMountPointViaLsblkCmd(const fs::path& mountPoint) {
    std::vector<std::string> lines =
        programOutput(LSBLK_PATHS, "-npPo " + COL_NAME + "," + COL_PKNAME + "," + COL_MOUNTPOINT + " 2>/dev/null");
    static const std::regex lsblkMountRegex(COL_NAME + VALUE_PIECE + SEPARATOR + COL_PKNAME + VALUE_PIECE +
                                            SEPARATOR + COL_MOUNTPOINT + VALUE_PIECE);

    std::map<std::string, std::string> parents;
    std::string device, parent;
    std::smatch m;
    for (const std::string& line : lines) {
        if (!matchLine(line, lsblkMountRegex, 3, m)) continue;
        // A device listed under several parents (a RAID member's array) keeps its first.
        parents.emplace(m[1].str(), m[2].str());
        // The last listing of the mount point decides.
        if (fs::path(m[3].str()).compare(mountPoint) == 0) {
            device = m[1].str();
            parent = m[2].str();
        }
    }
    if (device.empty()) return {};

    fs::path result = device;
    // Each step moves to a different listed device, so a climb longer than
    // the table can only be a circle of parents: give no answer then.
    size_t steps = 0;
    for (auto it = parents.find(parent); !parent.empty() && it != parents.end(); it = parents.find(parent)) {
        if (++steps > parents.size()) return {};
        result = parent;
        parent = it->second;
    }
    if (!result.empty() && isBlock(result) && isDisk(result)) return result;
    return {};
}

// Characters that mean something in an ECMAScript pattern.
std::string literalPattern(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, "\\$&");
}

fs::path getDiskByMountPointViaSFSInfo(const fs::path& mountPoint) {
    std::ifstream mounts(seam::path("/proc/mounts"));
    // The mount point is matched as written, so "/a.b" never finds "/axb".
    const std::regex pattern("\\s*(/dev/\\S+)\\s+" + literalPattern(mountPoint.native()) + "\\s+.*");

    std::string device;
    std::string line;
    std::smatch m;
    while (std::getline(mounts, line)) {
        if (matchLine(line, pattern, 1, m)) {
            device = m[1].str();
            break;
        }
    }
    mounts.close();
    if (device.empty()) return {};

    std::error_code ec;
    fs::path resolved = fs::canonical(seam::path(device), ec);
    // Only a block device is a disk or partition: a source such as "/dev/.."
    // or "/dev/../sys/block/sda/holders" resolves to a directory whose name
    // could match a directory under /sys/block below.
    if (ec || !isBlock(resolved)) return {};

    resolved = substBlockSlaves(resolved);
    if (resolved.empty()) return {};

    // Only a partition has a directory of its own inside its disk's directory.
    const fs::path part = resolved.filename();
    std::vector<fs::path> disks;
    for (const fs::directory_entry& entry : fs::directory_iterator(seam::path("/sys/block"))) {
        if (fs::is_directory(fs::status(entry.path())) && fs::is_directory(fs::status(entry.path() / part)))
            disks.push_back(entry.path().filename());
    }
    if (disks.size() != 1) return {};

    fs::path candidate = fs::path(seam::path("/dev")) / disks.front();
    if (isBlock(candidate) && isDisk(candidate)) return candidate;
    return {};
}

}  // namespace

bool isBlock(const fs::path& device) {
    std::error_code ec;
    fs::file_status st = fs::status(device, ec);
    return !ec && st.type() == fs::file_type::block;
}

bool isDisk(const fs::path& device) { return getDeviceType(device) == "disk"; }

bool isPartition(const fs::path& device) { return getDeviceType(device) == "part"; }

std::optional<dev_t> partitionNumber(const fs::path& device) {
    const DeviceType found = lookUpDeviceType(device);
    return found.type == "part" ? found.number : std::nullopt;
}

void clearDeviceTypeCache() { typeCache().clear(); }

bool sector2Available(const fs::path& device) {
    if (!isBlock(device)) return false;

    std::vector<std::string> lines = programOutput(
        PARTX_PATHS, "-Pbo " + COL_START + " " + cmdutil::escapeArg(device.native()) + " 2>/dev/null");
    static const std::regex partxStartRegex(COL_START + NUMBER_PIECE);

    // The serial block sits at byte 512: every partition must leave the
    // first 1024 sectors alone.
    bool available = false;
    std::smatch m;
    for (const std::string& line : lines) {
        if (!matchLine(line, partxStartRegex, 1, m)) continue;
        unsigned long long start = std::strtoull(m[1].str().c_str(), nullptr, 10);
        if (start <= 1023) return false;
        available = true;
    }
    return available;
}

fs::path getDiskByMountPoint(const fs::path& mountPoint, const DiskPredicate& predicate) {
    using Strategy = fs::path (*)(const fs::path&);
    static const std::vector<Strategy> mountPointStrategies = {getDiskByMountPointViaLsblkCmd,
                                                               getDiskByMountPointViaSFSInfo};
    for (Strategy strategy : mountPointStrategies) {
        fs::path disk;
        try {
            disk = strategy(mountPoint);
        } catch (const std::exception&) {
            // This strategy could not look; the next one may.
            disk.clear();
        }
        if (!disk.empty() && predicate(disk)) return disk;
    }
    return {};
}

}  // namespace vesm::diskutil
