// The rules that keep a serial record at byte 512 off anything else that
// lives there. Each rule looks at the target and refuses or passes; they
// run in the order of kRules and the first refusal decides.
#include "blockguard.h"

#include <blkid/blkid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace dravik {

namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::uint64_t kRecordStart = 512;

// What libblkid finds on the target itself.
struct Probe {
    int error = 0;        // errno when it could not tell
    int result = 1;       // blkid_do_safeprobe: 0 found, 1 nothing, -2 more than one
    std::string type;     // a superblock: file system, volume, RAID member
    std::string ptType;   // a partition table
    std::int64_t ptOffset = -1;  // where the partition list's table begins, in bytes
    std::vector<std::pair<int, std::uint64_t>> partitions;  // number, first sector
};

// Fills `probe` by libblkid's safe probe of superblocks and partition
// tables, the one that decides what the target holds.
void safeProbe(int fd, Probe& probe) {
    blkid_probe pr = blkid_new_probe();
    if (pr == nullptr) {
        probe.error = ENOMEM;
        return;
    }
    errno = 0;
    if (blkid_probe_set_device(pr, fd, 0, 0) != 0) {
        probe.error = errno != 0 ? errno : EIO;
        blkid_free_probe(pr);
        return;
    }
    blkid_probe_enable_superblocks(pr, 1);
    blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_TYPE);
    blkid_probe_enable_partitions(pr, 1);
    errno = 0;
    const int rc = blkid_do_safeprobe(pr);
    if (rc < 0 && rc != -2) {
        // Older libblkid answers -1 and leaves the reason in errno, newer
        // ones answer the negative errno.
        probe.error = rc < -2 ? -rc : errno != 0 ? errno : EIO;
        blkid_free_probe(pr);
        return;
    }
    probe.result = rc;
    const char* value = nullptr;
    if (rc == 0 && blkid_probe_lookup_value(pr, "TYPE", &value, nullptr) == 0) probe.type = value;
    if (rc == 0 && blkid_probe_lookup_value(pr, "PTTYPE", &value, nullptr) == 0) probe.ptType = value;
    // The partition list is read even when the safe probe names no table:
    // some tables (a BSD disklabel of the whole disk) only show in it.
    errno = 0;
    blkid_partlist list = blkid_probe_get_partitions(pr);
    // A table just found whose list cannot be had now: its sectors could
    // not be read again.
    if (list == nullptr && !probe.ptType.empty()) probe.error = errno != 0 ? errno : EIO;
    blkid_parttable table = list != nullptr ? blkid_partlist_get_table(list) : nullptr;
    if (table != nullptr) {
        const char* type = blkid_parttable_get_type(table);
        if (probe.ptType.empty() && type != nullptr) probe.ptType = type;
        probe.ptOffset = blkid_parttable_get_offset(table);
    }
    const int count = list != nullptr ? blkid_partlist_numof_partitions(list) : 0;
    for (int i = 0; i < count; ++i) {
        blkid_partition part = blkid_partlist_get_partition(list, i);
        const blkid_loff_t start = part != nullptr ? blkid_partition_get_start(part) : -1;
        if (start >= 0) probe.partitions.emplace_back(blkid_partition_get_partno(part), start);
    }
    blkid_free_probe(pr);
}

// A signature as wipefs lists it: its type and the byte offset of its
// magic ("xfs at 0x0").
std::string signatureName(const std::string& type, std::uint64_t offset) {
    char hex[32];
    std::snprintf(hex, sizeof hex, " at 0x%" PRIx64, offset);
    return type + hex;
}

// Every signature on the target, listed as wipefs lists them.
std::vector<std::string> signatureNames(int fd) {
    std::vector<std::string> names;
    blkid_probe pr = blkid_new_probe();
    if (pr == nullptr) return names;
    if (blkid_probe_set_device(pr, fd, 0, 0) == 0) {
        blkid_probe_enable_superblocks(pr, 1);
        blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_MAGIC | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_BADCSUM);
        blkid_probe_enable_partitions(pr, 1);
        blkid_probe_set_partitions_flags(pr, BLKID_PARTS_MAGIC | BLKID_PARTS_FORCE_GPT);
        while (blkid_do_probe(pr) == 0) {
            const char* type = nullptr;
            const char* offset = nullptr;
            if (blkid_probe_lookup_value(pr, "TYPE", &type, nullptr) == 0)
                blkid_probe_lookup_value(pr, "SBMAGIC_OFFSET", &offset, nullptr);
            else if (blkid_probe_lookup_value(pr, "PTTYPE", &type, nullptr) == 0)
                blkid_probe_lookup_value(pr, "PTMAGIC_OFFSET", &offset, nullptr);
            if (type == nullptr) continue;
            names.push_back(offset != nullptr ? signatureName(type, std::strtoull(offset, nullptr, 10)) : type);
        }
    }
    blkid_free_probe(pr);
    return names;
}

// The target as the rules see it: its first two sectors as read, and what
// libblkid finds on it once a rule asks.
class Target {
public:
    Target(int fd, const std::string& name, std::size_t recordBytes, std::optional<dev_t> confirmed)
        : fd_(fd), name_(name), lastByte_(kRecordStart + (recordBytes > 0 ? recordBytes - 1 : 0)) {
        struct stat st;
        if (fstat(fd, &st) != 0) {
            statError_ = errno;
        } else {
            // Disks and image files are what libblkid probes; a character
            // device or the like is written as it is. The confirmed
            // partition is told by the device open here, never by its
            // name, which may lead elsewhere by now.
            diskLike_ = S_ISBLK(st.st_mode) || S_ISREG(st.st_mode);
            confirmed_ = S_ISBLK(st.st_mode) && confirmed && st.st_rdev == *confirmed;
        }
        readHead();
    }

    const std::string& name() const { return name_; }
    int fd() const { return fd_; }
    bool diskLike() const { return diskLike_; }
    int statError() const { return statError_; }
    int readError() const { return readError_; }

    // The bytes from `offset` on, when the target holds all `size` of them.
    const unsigned char* at(std::size_t offset, std::size_t size) const {
        if (offset + size > head_.size()) return nullptr;
        return reinterpret_cast<const unsigned char*>(head_.data()) + offset;
    }

    // Whether the record lands in sector `sector`.
    bool covers(std::uint64_t sector) const {
        return sector >= kRecordStart / kSector && sector <= lastByte_ / kSector;
    }
    std::uint64_t lastByte() const { return lastByte_; }

    // What libblkid finds; none for the confirmed partition, which is
    // written whatever it holds, or for what libblkid does not probe.
    const Probe* probe() {
        if (!probed_) {
            probed_ = true;
            if (diskLike_ && !confirmed_) {
                probe_.emplace();
                safeProbe(fd_, *probe_);
            }
        }
        return probe_ ? &*probe_ : nullptr;
    }

private:
    void readHead() {
        head_.assign(2 * kSector, '\0');
        std::size_t done = 0;
        while (done < head_.size()) {
            ssize_t n = pread(fd_, head_.data() + done, head_.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) readError_ = errno;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        head_.resize(done);
    }

    int fd_;
    const std::string& name_;
    std::uint64_t lastByte_;
    bool diskLike_ = false;
    bool confirmed_ = false;
    int statError_ = 0;
    std::string head_;
    int readError_ = 0;
    bool probed_ = false;
    std::optional<Probe> probe_;
};

BlockRefusal holds(const Target& t, const std::string& what) { return {t.name() + " holds " + what, ""}; }

BlockRefusal cannotTell(const Target& t, int err) {
    return {"could not tell what " + t.name() + " holds: " + std::strerror(err), ""};
}

// A target that cannot be told apart from a disk, or a disk whose first
// sectors fail to read, is no place for a write.
BlockRefusal unreadable(Target& t) {
    if (t.statError() != 0) return cannotTell(t, t.statError());
    if (t.diskLike() && t.readError() != 0) return cannotTell(t, t.readError());
    return {};
}

BlockRefusal gptHeader(Target& t) {
    const unsigned char* sig = t.at(kRecordStart, 8);
    if (sig != nullptr && std::memcmp(sig, "EFI PART", 8) == 0) return holds(t, "a GPT partition table header");
    return {};
}

// BIOS boot sectors that load their next stage from a sector given in the
// boot sector itself: the text they carry, and where and how wide that
// sector number is (little-endian).
struct BootImage {
    std::size_t textOffset;
    std::size_t sectorOffset;
    std::size_t sectorBytes;
};
const BootImage kBootImages[] = {
    {0x180, 0x5c, 8},  // GRUB 2: core image
    {0x17f, 0x44, 4},  // GRUB Legacy: stage 1.5 or stage 2
};

BlockRefusal bootLoader(Target& t) {
    for (const BootImage& image : kBootImages) {
        const unsigned char* text = t.at(image.textOffset, 5);
        const unsigned char* number = t.at(image.sectorOffset, image.sectorBytes);
        if (text == nullptr || number == nullptr || std::memcmp(text, "GRUB ", 5) != 0) continue;
        std::uint64_t sector = 0;
        for (std::size_t i = image.sectorBytes; i-- > 0;) sector = (sector << 8) | number[i];
        if (t.covers(sector)) return holds(t, "a boot loader in its second sector");
    }
    return {};
}

BlockRefusal probeFailed(Target& t) {
    const Probe* p = t.probe();
    if (p != nullptr && p->error != 0) return cannotTell(t, p->error);
    return {};
}

// Any partition of the table (primary, extended or logical) whose first
// byte the record would overwrite.
BlockRefusal partitionUnderTheRecord(Target& t) {
    const Probe* p = t.probe();
    if (p == nullptr) return {};
    for (const auto& [number, start] : p->partitions) {
        // In sectors: a start read from a foreign table may be any number,
        // and in bytes it could wrap round.
        if (start <= t.lastByte() / kSector)
            return holds(t, "partition " + std::to_string(number) + " starting at sector " + std::to_string(start));
    }
    return {};
}

// A file system, volume or RAID member of the whole target, more than one
// of them, or a partition table other than dos (whose own bytes lie in
// sector 0) may use byte 512.
BlockRefusal signatures(Target& t) {
    const Probe* p = t.probe();
    if (p == nullptr) return {};
    const bool inTheWay = p->result == -2 || !p->type.empty() || (!p->ptType.empty() && p->ptType != "dos");
    if (!inTheWay) return {};
    std::vector<std::string> names = signatureNames(t.fd());
    // A table that the listing passes over is named from the partition list.
    const std::string& table = p->ptType;
    const bool listed = std::any_of(names.begin(), names.end(), [&table](const std::string& name) {
        return name.compare(0, table.size() + 1, table + " ") == 0 || name == table;
    });
    if (!table.empty() && !listed && p->ptOffset >= 0)
        names.push_back(signatureName(table, static_cast<std::uint64_t>(p->ptOffset)));
    std::string what;
    for (const std::string& name : names) what += (what.empty() ? "" : ", ") + name;
    if (names.empty())  // the listing could not name what the safe probe found
        what = !p->type.empty() ? "a " + p->type + " signature"
               : !p->ptType.empty() ? "a " + p->ptType + " partition table" : "more than one signature";
    else
        what = (names.size() == 1 ? "the signature " : "the signatures ") + what;
    BlockRefusal refusal = holds(t, what);
    refusal.advice = "Nothing was written; wipefs " + t.name() + " shows what it holds";
    return refusal;
}

using Rule = BlockRefusal (*)(Target&);
const Rule kRules[] = {
    unreadable,
    gptHeader,
    bootLoader,
    probeFailed,
    partitionUnderTheRecord,
    signatures,
};

}  // namespace

BlockRefusal blockInTheWay(int fd, const std::string& target, std::size_t recordBytes,
                           std::optional<dev_t> confirmedPartition) {
    Target t(fd, target, recordBytes, confirmedPartition);
    for (Rule rule : kRules) {
        BlockRefusal refusal = rule(t);
        if (refusal) return refusal;
    }
    return {};
}

}  // namespace dravik
