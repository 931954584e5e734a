// Disks, partitions and the whole disk behind a mount point.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cmdutil.h"
#include "diskutil.h"
#include "loopdevice.h"
#include "seam.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using namespace vesm::diskutil;
using vesm::cmdutil::escapeArg;

// Stands in for lsblk and partx: answers command lines from a table (a line
// it does not know prints nothing) and records every line.
class FakeShell {
public:
    FakeShell() {
        vesm::seam::setCommandHook([this](const std::string& line) {
            lines.push_back(line);
            auto it = outputs_.find(line);
            return it == outputs_.end() ? std::string("true") : "printf '%s' " + escapeArg(it->second);
        });
    }
    ~FakeShell() { vesm::seam::setCommandHook(nullptr); }
    void on(const std::string& line, const std::string& output) { outputs_[line] = output; }

    std::vector<std::string> lines;

private:
    std::map<std::string, std::string> outputs_;
};

std::string typeQuery(const std::string& device) {
    return vesm::seam::path("/bin/lsblk") + " -dpPo NAME,TYPE " + escapeArg(device) + " 2>/dev/null";
}
std::string treeQuery() { return vesm::seam::path("/bin/lsblk") + " -npPo NAME,PKNAME,MOUNTPOINT 2>/dev/null"; }
std::string partxQuery(const std::string& device) {
    return vesm::seam::path("/sbin/partx") + " -Pbo START " + escapeArg(device) + " 2>/dev/null";
}

// The disks the predicates below were asked about, in order.
std::vector<fs::path> predicateCalls;

// A fake machine tree whose device nodes are real block-device nodes
// (never opened, only looked at).
class Disks : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::canonical(dir.path()).string();
        if (mknod((root + "/probe").c_str(), S_IFBLK | 0600, makedev(7, 255)) != 0)
            GTEST_SKIP() << "creating block device nodes needs root (mknod failed)";
        fs::remove(root + "/probe");
        // lsblk and partx where the tool looks first; the command hook answers for them.
        for (const char* program : {"bin/lsblk", "sbin/partx"}) executable(program, "#!/bin/sh\n");
        vesm::seam::setRoot(root);
        predicateCalls.clear();
    }

    // root/relative as a device node (a block device unless `type` says otherwise).
    std::string node(const std::string& relative, unsigned minor = 255, mode_t type = S_IFBLK) {
        std::string p = root + "/" + relative;
        fs::create_directories(fs::path(p).parent_path());
        if (mknod(p.c_str(), type | 0600, makedev(7, minor)) != 0) throw std::runtime_error("mknod " + p);
        return p;
    }
    void mkdirs(const std::string& relative) { fs::create_directories(root + "/" + relative); }
    // root/relative as an executable file.
    std::string executable(const std::string& relative, const std::string& content) {
        std::string p = dir.write(relative, content);
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }

    testsupport::TempDir dir;
    std::string root;
    FakeShell shell;
};

TEST(DiskTypes, NonBlockPathsAnswerNoAndRunNothing) {
    testsupport::TempDir dir;
    FakeShell shell;
    const std::string paths[] = {dir.write("file", "x"), dir.path(), dir.path() + "/missing", "/dev/null"};
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        EXPECT_FALSE(isBlock(p));
        EXPECT_FALSE(isDisk(p));
        EXPECT_FALSE(isPartition(p));
        EXPECT_FALSE(sector2Available(p));
    }
    EXPECT_EQ(shell.lines, std::vector<std::string>{});
}

TEST_F(Disks, DeviceTypeFromLsblk) {
    struct Case {
        std::string output;  // %P stands for the device path, %S, %L, %C and %O for other names below
        bool disk, part;
    };
    const Case cases[] = {
        {"NAME=\"%P\" TYPE=\"disk\"\n", true, false},
        {"NAME=\"%P\" TYPE=\"part\"\n", false, true},
        // lsblk names the device by its kernel or mapper name: another node
        // of the same block device, or a link to one.
        {"NAME=\"%S\" TYPE=\"part\"\n", false, true},
        {"NAME=\"%L\" TYPE=\"part\"\n", false, true},
        {"NAME=\"%C\" TYPE=\"part\"\n", false, false},  // a character device of the same numbers
        {"NAME=\"%O\" TYPE=\"part\"\n", false, false},  // another block device
        {"NAME=\"%O\" TYPE=\"disk\"\nNAME=\"%S\" TYPE=\"part\"\n", false, true},
        {"NAME=\"%P\" TYPE=\"loop\"\n", false, false},
        {"NAME=\"%P\" TYPE=\"PART\"\n", false, false},
        {"NAME=\"/dev/other\" TYPE=\"part\"\n", false, false},             // another name
        {"NAME TYPE\nNAME=\"%P\"\tTYPE=\"part\"", false, true},             // a heading is skipped
        {"NAME=\"%P\" TYPE=\"part\"\nNAME=\"%P\" TYPE=\"disk\"\n", false, true},  // first line decides
        {"NAME=\"%P\" TYPE=\"disk\" SIZE=\"8G\"\n", false, false},          // not the asked form
        {" NAME=\"%P\" TYPE=\"disk\"\n", false, false},
        {"", false, false},
        {"NAME=\"%P\" TYPE=\"" + std::string(100000, 'x') + "\"\n", false, false},  // no crash
    };
    unsigned n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output.substr(0, 80));
        // Each device has numbers of its own.
        const std::string number = std::to_string(n);
        const dev_t numbers = makedev(7, n);
        const std::string device = node("dev/sd" + number, n);
        const std::map<std::string, std::string> names = {
            {"%P", device},
            {"%S", node("dev/kernel" + number, n)},
            {"%L", root + "/dev/mapper/map" + number},
            {"%C", node("dev/char" + number, n, S_IFCHR)},
            {"%O", node("dev/other" + number, 200 + n)},
        };
        fs::create_directories(root + "/dev/mapper");
        fs::create_symlink("../kernel" + number, names.at("%L"));
        ++n;
        std::string out = c.output;
        for (const auto& [key, name] : names)
            for (size_t at; (at = out.find(key)) != std::string::npos;) out.replace(at, 2, name);
        shell.on(typeQuery(device), out);
        EXPECT_TRUE(isBlock(device));
        EXPECT_EQ(isDisk(device), c.disk);
        EXPECT_EQ(isPartition(device), c.part);
        // The device a partition's question is about: the one its name led to.
        EXPECT_EQ(partitionNumber(device), c.part ? std::optional<dev_t>(numbers) : std::nullopt);
    }
}

TEST_F(Disks, TypeIsAskedOncePerPathAndAMissAgain) {
    std::string sda = node("dev/sda");
    shell.on(typeQuery(sda), "NAME=\"" + sda + "\" TYPE=\"disk\"\n");
    EXPECT_TRUE(isDisk(sda));
    EXPECT_FALSE(isPartition(sda));
    EXPECT_TRUE(isDisk(root + "/dev//sda"));  // the same path
    EXPECT_EQ(shell.lines, std::vector<std::string>{typeQuery(sda)});

    // lsblk names a link by the device it points to; the link is asked
    // for under its own name, once.
    std::string link = root + "/dev/link";
    fs::create_symlink(sda, link);
    shell.on(typeQuery(link), "NAME=\"" + sda + "\" TYPE=\"disk\"\n");
    EXPECT_TRUE(isDisk(link));
    EXPECT_TRUE(isDisk(link));
    EXPECT_EQ(shell.lines, (std::vector<std::string>{typeQuery(sda), typeQuery(link)}));

    // An answer about another device is a miss, asked again.
    std::string sdb = node("dev/sdb", 254);
    shell.on(typeQuery(sdb), "NAME=\"" + sda + "\" TYPE=\"disk\"\n");
    EXPECT_FALSE(isDisk(sdb));
    EXPECT_FALSE(isDisk(sdb));
    EXPECT_EQ(shell.lines.size(), 4u);

    // A cached path that is no longer a block device has no type.
    fs::remove(sda);
    std::ofstream(sda) << "x";
    EXPECT_FALSE(isDisk(sda));
    EXPECT_FALSE(isDisk(link));
    EXPECT_EQ(shell.lines.size(), 4u);
}

TEST_F(Disks, Sector2AvailableFromPartxOutput) {
    struct Case {
        std::string output;
        bool available;
    };
    const Case cases[] = {
        {"START=\"2048\"\n", true},
        {"START=\"" + std::string(100000, '9') + "\"\nSTART=\"63\"\n", false},
        {"START=\"1024\"\n", true},
        {"START=\"1023\"\n", false},
        {"START=\"2048\"\nSTART=\"63\"\n", false},
        {"START=\"63\"\nSTART=\"2048\"\n", false},
        {"START=\"2048\"\nSTART=\"4096\"", true},
        {"START=\"\"\n", false},                         // no digits reads as 0
        {"START=\"12a\"\n", false},                      // skipped: no START line left
        {"START=\"2048\"\nSTART=\"1x\"\n", true},
        {"START=\"99999999999999999999999\"\n", true},   // too large reads as the largest
        {"NR=\"1\" START=\"63\"\nSTART=\"2048\"\n", true},  // other forms are skipped
        {"START=\"63\" \n", false},
        {"", false},                                     // no partition table
    };
    std::string sda = node("dev/sda");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output.substr(0, 80));
        shell.on(partxQuery(sda), c.output);
        EXPECT_EQ(sector2Available(sda), c.available);
    }
    EXPECT_EQ(shell.lines, std::vector<std::string>(std::size(cases), partxQuery(sda)));
}

TEST_F(Disks, DeviceNameReachesLsblkAndPartxAsOneArgument) {
    vesm::seam::setCommandHook(nullptr);
    const std::string log = root + "/args";
    const std::string marker = root + "/ran";
    const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + log + "'\n";
    for (const char* program : {"bin/lsblk", "sbin/partx"}) executable(program, script);
    const std::string device = node("dev/we'ird $(touch " + marker + ") ; touch " + marker + " `touch " +
                                    marker + "` \"q\" | & \\");

    EXPECT_FALSE(isPartition(device));
    EXPECT_FALSE(sector2Available(device));

    EXPECT_EQ(testsupport::readFile(log),
              "-dpPo\nNAME,TYPE\n" + device + "\n-Pbo\nSTART\n" + device + "\n");
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

// A merged-/usr system has lsblk and partx under /usr only. The tool runs the
// first executable file of a fixed list, by its absolute path.
TEST_F(Disks, ProgramsRunFromTheFirstExecutableOfTheirPaths) {
    enum Kind { Program, NotExecutable, Directory };
    struct Case {
        bool partx;  // else lsblk
        std::vector<std::pair<std::string, Kind>> present;
        std::string runs;  // "" for nothing
    };
    const Case cases[] = {
        {true, {}, ""},
        {true, {{"/usr/bin/partx", Program}}, "/usr/bin/partx"},
        {true, {{"/usr/sbin/partx", Program}, {"/usr/bin/partx", Program}}, "/usr/sbin/partx"},
        {true, {{"/sbin/partx", Program}, {"/usr/sbin/partx", Program}, {"/usr/bin/partx", Program}}, "/sbin/partx"},
        {true, {{"/sbin/partx", NotExecutable}, {"/usr/sbin/partx", Directory}, {"/usr/bin/partx", Program}},
         "/usr/bin/partx"},
        {true, {{"/sbin/partx", NotExecutable}, {"/usr/sbin/partx", Directory}}, ""},
        {false, {}, ""},
        {false, {{"/usr/bin/lsblk", Program}}, "/usr/bin/lsblk"},
        {false, {{"/bin/lsblk", Program}, {"/usr/bin/lsblk", Program}}, "/bin/lsblk"},
        {false, {{"/bin/lsblk", NotExecutable}, {"/usr/bin/lsblk", Program}}, "/usr/bin/lsblk"},
    };
    // Each program answers as a partition table starting at 2048 or a disk would.
    const std::string script = R"(#!/bin/sh
case "$1" in -Pbo) echo 'START="2048"' ;; *) echo "NAME=\"$3\" TYPE=\"disk\"" ;; esac
)";
    std::vector<std::string> lines;
    vesm::seam::setCommandHook([&lines](const std::string& line) {
        lines.push_back(line);
        return line;
    });
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(n));
        for (const char* d : {"bin", "sbin", "usr"}) fs::remove_all(root + "/" + d);
        for (const auto& [path, kind] : c.present) {
            if (kind == Program)
                executable(path.substr(1), script);
            else if (kind == NotExecutable)
                dir.write(path.substr(1), script);
            else
                mkdirs(path.substr(1));
        }
        // A new device each time: a type once known is not asked again.
        const std::string device = node("dev/sd" + std::to_string(n++));
        lines.clear();
        EXPECT_EQ(c.partx ? sector2Available(device) : isDisk(device), !c.runs.empty());
        if (c.runs.empty()) {
            EXPECT_EQ(lines, std::vector<std::string>{});
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].substr(0, root.size() + c.runs.size() + 1), root + c.runs + " ");
        }
    }
}

// ---- the whole disk behind a mount point ----

bool acceptAll(const fs::path& disk) {
    predicateCalls.push_back(disk);
    return true;
}
bool refuseAll(const fs::path& disk) {
    predicateCalls.push_back(disk);
    return false;
}
bool throwing(const fs::path&) { throw std::runtime_error("predicate"); }

TEST_F(Disks, LsblkClimbsFromAStackedDeviceToItsDisk) {
    vesm::seam::setRoot(root);
    const std::string sda = node("dev/sda");
    shell.on(typeQuery(sda), "NAME=\"" + sda + "\" TYPE=\"disk\"\n");
    shell.on(treeQuery(),
             "NAME=\"" + sda + "\" PKNAME=\"\" MOUNTPOINT=\"\"\n"
             "NAME=\"/dev/sda1\" PKNAME=\"" + sda + "\" MOUNTPOINT=\"/boot\"\n"
             "NAME=\"/dev/sda2\" PKNAME=\"" + sda + "\" MOUNTPOINT=\"\"\n"
             "NAME=\"/dev/mapper/vg-root\" PKNAME=\"/dev/sda2\" MOUNTPOINT=\"/\"\n");
    EXPECT_EQ(getDiskByMountPoint("/", acceptAll), sda);
    EXPECT_EQ(predicateCalls, std::vector<fs::path>{sda});
}

TEST_F(Disks, LsblkLastListingOfTheMountPointWins) {
    vesm::seam::setRoot(root);
    const std::string sda = node("dev/sda"), sdb = node("dev/sdb");
    shell.on(typeQuery(sda), "NAME=\"" + sda + "\" TYPE=\"disk\"\n");
    shell.on(typeQuery(sdb), "NAME=\"" + sdb + "\" TYPE=\"disk\"\n");
    // A RAID array is listed once under each of its members.
    shell.on(treeQuery(),
             "NAME=\"" + sda + "\" PKNAME=\"\" MOUNTPOINT=\"\"\n"
             "NAME=\"/dev/sda1\" PKNAME=\"" + sda + "\" MOUNTPOINT=\"\"\n"
             "NAME=\"/dev/md0\" PKNAME=\"/dev/sda1\" MOUNTPOINT=\"/\"\n"
             "NAME=\"" + sdb + "\" PKNAME=\"\" MOUNTPOINT=\"\"\n"
             "NAME=\"/dev/sdb1\" PKNAME=\"" + sdb + "\" MOUNTPOINT=\"\"\n"
             "NAME=\"/dev/md0\" PKNAME=\"/dev/sdb1\" MOUNTPOINT=\"/\"\n");
    EXPECT_EQ(getDiskByMountPoint("/", acceptAll), sdb);
}

TEST_F(Disks, LsblkCircleOfParentsGivesNoAnswer) {
    vesm::seam::setRoot(root);
    const std::string a = node("dev/a"), b = node("dev/b");
    shell.on(typeQuery(a), "NAME=\"" + a + "\" TYPE=\"disk\"\n");
    shell.on(typeQuery(b), "NAME=\"" + b + "\" TYPE=\"disk\"\n");
    shell.on(treeQuery(),
             "NAME=\"" + a + "\" PKNAME=\"" + b + "\" MOUNTPOINT=\"/\"\n"
             "NAME=\"" + b + "\" PKNAME=\"" + a + "\" MOUNTPOINT=\"\"\n");
    EXPECT_EQ(getDiskByMountPoint("/", acceptAll), fs::path());
    EXPECT_TRUE(predicateCalls.empty());
}

// Only a device lsblk calls a disk is the disk behind a mount point. A
// loop-backed root, whose top device lsblk calls "loop", is none, even with
// its partitions where the serial would fit, whether lsblk or the mount
// table leads there.
TEST_F(Disks, TopDeviceThatIsNoDiskIsNoRootDisk) {
    const std::string loop0 = node("dev/loop0");
    node("dev/loop0p1", 254);
    mkdirs("sys/block/loop0/loop0p1");
    shell.on(partxQuery(loop0), "START=\"2048\"\n");
    const std::string tree = "NAME=\"" + loop0 + "\" PKNAME=\"\" MOUNTPOINT=\"\"\n"
                             "NAME=\"/dev/loop0p1\" PKNAME=\"" + loop0 + "\" MOUNTPOINT=\"/\"\n";
    const std::string mounts = "/dev/loop0p1 / ext4 rw 0 0\n";
    struct Case {
        const char* type;
        bool fromLsblk;  // else from the mount table
        bool found;
    };
    const Case cases[] = {
        {"disk", true, true},
        {"loop", true, false},
        {"disk", false, true},
        {"loop", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.fromLsblk ? " from lsblk" : " from the mount table"));
        clearDeviceTypeCache();
        shell.on(typeQuery(loop0), "NAME=\"" + loop0 + "\" TYPE=\"" + c.type + "\"\n");
        shell.on(treeQuery(), c.fromLsblk ? tree : "");
        dir.write("proc/mounts", c.fromLsblk ? "" : mounts);
        EXPECT_EQ(getDiskByMountPoint("/", sector2Available), fs::path(c.found ? loop0 : ""));
    }
}

// A mount source that is no block device names no disk, even on a machine
// with a single disk under /sys/block whose directory holds an entry of the
// same name as the directory or file the source resolves to.
TEST_F(Disks, MountSourceThatIsNoBlockDeviceNamesNoDisk) {
    const std::string sda = node("dev/sda");
    shell.on(typeQuery(sda), "NAME=\"" + sda + "\" TYPE=\"disk\"\n");
    mkdirs("sys/block/sda/sda1");
    mkdirs("sys/block/sda/holders");
    dir.write("tmp/sda1", "x");
    std::string up = "/dev";
    for (int i = 0; i < 64; ++i) up += "/..";
    const std::string sources[] = {
        up,                                 // the root directory, whose name is empty
        "/dev/../sys/block/sda/holders",    // a directory of every disk
        "/dev/../tmp/sda1",                 // a regular file named like the partition
    };
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        predicateCalls.clear();
        dir.write("proc/mounts", source + " / tmpfs rw 0 0\n");
        EXPECT_EQ(getDiskByMountPoint("/", acceptAll), fs::path());
        EXPECT_TRUE(predicateCalls.empty());
    }
}

// A machine with sda (sda1, sda2), sdb (sdb1), an LVM volume dm-0 on sda2,
// a RAID array dm-1 over sda1 and sdb1, and a circle dm-2, dm-3; lsblk lists
// no mount point.
class MountTable : public Disks {
protected:
    void SetUp() override {
        Disks::SetUp();
        if (IsSkipped()) return;
        vesm::seam::setRoot(root);
        for (const char* d : {"sda", "sdb"}) {
            std::string p = node(std::string("dev/") + d);
            shell.on(typeQuery(p), "NAME=\"" + p + "\" TYPE=\"disk\"\n");
            mkdirs(std::string("sys/block/") + d + "/slaves");
        }
        for (const char* d : {"sda1", "sda2", "sdb1", "dm-0", "dm-1"}) node(std::string("dev/") + d);
        for (const char* d : {"sda/sda1", "sda/sda2", "sdb/sdb1", "dm-0/slaves/sda2", "dm-1/slaves/sda1",
                              "dm-1/slaves/sdb1"})
            mkdirs(std::string("sys/block/") + d);
        mkdirs("dev/mapper");
        fs::create_symlink("../dm-0", root + "/dev/mapper/vg-root");
        fs::create_symlink("../dm-1", root + "/dev/mapper/raid");
        // A broken /sys whose devices rest on each other.
        node("dev/dm-2");
        mkdirs("sys/block/dm-2/slaves/dm-3");
        mkdirs("sys/block/dm-3/slaves/dm-2");
    }
};

TEST_F(MountTable, ProcMountsAndSysBlock) {
    struct Case {
        const char* mounts;
        const char* mountPoint;
        const char* disk;  // under the root, "" for none
    };
    const Case cases[] = {
        {"/dev/mapper/vg-root / ext4 rw 0 0\n", "/", "/dev/sda"},
        {"rootfs / rootfs rw 0 0\n/dev/sdb1 /data ext4 rw 0 0\n/dev/sda1 / ext4 rw 0 0\n", "/", "/dev/sda"},
        {"/dev/sdb1 / ext4 rw 0 0\n/dev/sda1 / ext4 rw 0 0\n", "/", "/dev/sdb"},  // the first line decides
        {"/dev/mapper/raid / ext4 rw 0 0\n", "/", ""},                            // two devices below
        {"/dev/sda / ext4 rw 0 0\n", "/", ""},                                    // a whole disk
        {"/dev/gone / ext4 rw 0 0\n", "/", ""},
        {"/dev/dm-2 / ext4 rw 0 0\n", "/", ""},
        {"/dev/sdb1 /mnt/axb ext4 rw 0 0\n", "/mnt/a.b", ""},                     // taken literally
        {"/dev/sdb1 /mnt/(x ext4 rw 0 0\n", "/mnt/(x", "/dev/sdb"},
        {"/dev/sdb1 /mnt/(x) ext4 rw 0 0\n", "/mnt/(x)", "/dev/sdb"},
        {"", "/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mounts);
        dir.write("proc/mounts", c.mounts);
        std::string want = *c.disk ? root + c.disk : "";
        EXPECT_EQ(getDiskByMountPoint(c.mountPoint, acceptAll), fs::path(want));
    }
}

TEST_F(MountTable, DiskChosenWhereTheListingsDisagree) {
    const std::string sda = root + "/dev/sda", sdb = root + "/dev/sdb";
    // A partition name both disks claim under /sys/block.
    node("dev/sdx1");
    mkdirs("sys/block/sda/sdx1");
    mkdirs("sys/block/sdb/sdx1");
    struct Case {
        const char* what;
        std::string lsblk;
        const char* mounts;
        std::string disk;  // "" for none
    };
    const Case cases[] = {
        {"lsblk is asked before the mount table",
         "NAME=\"" + sdb + "\" PKNAME=\"\" MOUNTPOINT=\"\"\n"
         "NAME=\"/dev/sdb1\" PKNAME=\"" + sdb + "\" MOUNTPOINT=\"/\"\n",
         "/dev/sda1 / ext4 rw 0 0\n", sdb},
        // LVM on a RAID1 of sda1 and sdb1: the array and the volume on it are
        // listed under each member; the array keeps its first parent.
        {"a device listed twice keeps its first parent",
         "NAME=\"" + sda + "\" PKNAME=\"\" MOUNTPOINT=\"\"\n"
         "NAME=\"/dev/sda1\" PKNAME=\"" + sda + "\" MOUNTPOINT=\"\"\n"
         "NAME=\"/dev/md0\" PKNAME=\"/dev/sda1\" MOUNTPOINT=\"\"\n"
         "NAME=\"/dev/mapper/vg-root\" PKNAME=\"/dev/md0\" MOUNTPOINT=\"/\"\n"
         "NAME=\"" + sdb + "\" PKNAME=\"\" MOUNTPOINT=\"\"\n"
         "NAME=\"/dev/sdb1\" PKNAME=\"" + sdb + "\" MOUNTPOINT=\"\"\n"
         "NAME=\"/dev/md0\" PKNAME=\"/dev/sdb1\" MOUNTPOINT=\"\"\n"
         "NAME=\"/dev/mapper/vg-root\" PKNAME=\"/dev/md0\" MOUNTPOINT=\"/\"\n",
         "", sda},
        {"a partition two disks claim gives no answer", "", "/dev/sdx1 / ext4 rw 0 0\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shell.on(treeQuery(), c.lsblk);
        dir.write("proc/mounts", c.mounts);
        EXPECT_EQ(getDiskByMountPoint("/", acceptAll), fs::path(c.disk));
    }
}

TEST_F(MountTable, RefusedDiskIsAskedOncePerStrategyAndPredicateErrorsReachTheCaller) {
    const std::string sda = root + "/dev/sda";
    shell.on(treeQuery(), "NAME=\"" + sda + "\" PKNAME=\"\" MOUNTPOINT=\"\"\n"
                          "NAME=\"/dev/sda1\" PKNAME=\"" + sda + "\" MOUNTPOINT=\"/\"\n");
    dir.write("proc/mounts", "/dev/sda1 / ext4 rw 0 0\n");
    EXPECT_EQ(getDiskByMountPoint("/", refuseAll), fs::path());
    EXPECT_EQ(predicateCalls, (std::vector<fs::path>{sda, sda}));
    EXPECT_THROW(getDiskByMountPoint("/", throwing), std::runtime_error);
}

TEST_F(MountTable, StrategyThatFailsToLookGivesNoAnswer) {
    dir.write("proc/mounts", "/dev/sda1 / ext4 rw 0 0\n");
    fs::remove_all(root + "/sys/block");
    EXPECT_EQ(getDiskByMountPoint("/", acceptAll), fs::path());
}

// ---- real loop devices ----

class LoopDisks : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = testsupport::loopDevicesUnavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        if (testsupport::partxProgram().empty()) GTEST_SKIP() << "partx is not installed";
        // The tool asks for /sbin/partx and /bin/lsblk; put this machine's there.
        fs::create_directories(dir.path() + "/sbin");
        fs::create_directories(dir.path() + "/bin");
        fs::create_symlink(testsupport::partxProgram(), dir.path() + "/sbin/partx");
        fs::create_symlink("/bin/lsblk", dir.path() + "/bin/lsblk");
        vesm::seam::setRoot(dir.path());
    }
    testsupport::TempDir dir;
};

TEST_F(LoopDisks, Sector2AvailableReadsThePartitionTable) {
    struct Case {
        std::vector<testsupport::MbrPartition> partitions;
        bool available;
    };
    const Case cases[] = {
        {{{2048, 2048}}, true},
        {{{1024, 2048}}, true},
        {{{1023, 2048}}, false},
        {{{63, 900}}, false},
        {{{2048, 2048}, {63, 900}}, false},
        {{}, false},  // no partition table
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        std::string image = dir.path() + "/disk" + std::to_string(n++) + ".img";
        testsupport::writeMbrImage(image, 4u << 20, c.partitions);
        testsupport::LoopDevice loop(image);
        ASSERT_TRUE(loop.ok()) << loop.error();
        EXPECT_EQ(sector2Available(loop.device()), c.available);
    }
}

TEST_F(LoopDisks, LsblkTellsPartitionFromDisk) {
    std::string image = dir.path() + "/disk.img";
    testsupport::writeMbrImage(image, 4u << 20, {{2048, 4096}});
    testsupport::LoopDevice loop(image, true);
    ASSERT_TRUE(loop.ok()) << loop.error();
    EXPECT_TRUE(isPartition(loop.partition(1)));
    EXPECT_FALSE(isDisk(loop.partition(1)));
    EXPECT_FALSE(isPartition(loop.device()));  // lsblk calls a loop disk "loop"
    EXPECT_FALSE(isDisk(loop.device()));
}

TEST(RootDisk, WholeDiskWithoutPartitionsIsNotOffered) {
    // Runs on this machine's own devices with partx where the tool looks for it.
    std::string partx = testsupport::partxProgram();
    if (partx.empty()) GTEST_SKIP() << "partx is not installed";
    std::string device;
    {
        std::ifstream mounts("/proc/mounts");
        std::string dev, mountPoint;
        while (mounts >> dev >> mountPoint && mountPoint != "/") mounts.ignore(1 << 16, '\n');
        if (mountPoint == "/") device = dev;
    }
    std::string name = fs::path(device).filename();
    if (device.rfind("/dev/", 0) != 0 || !fs::is_directory("/sys/block/" + name))
        GTEST_SKIP() << "the root file system is not on a whole disk here (" << device << ")";

    testsupport::TempDir dir;
    for (const char* d : {"proc", "sys", "dev"}) fs::create_symlink(std::string("/") + d, dir.path() + "/" + d);
    fs::create_directories(dir.path() + "/sbin");
    fs::create_directories(dir.path() + "/bin");
    fs::create_symlink(partx, dir.path() + "/sbin/partx");
    fs::create_symlink("/bin/lsblk", dir.path() + "/bin/lsblk");
    vesm::seam::setRoot(dir.path());
    EXPECT_EQ(getDiskByMountPoint("/", sector2Available), fs::path());
}

}  // namespace
