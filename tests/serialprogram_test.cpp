// The whole program writing and reading serial blocks on image files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "loopdevice.h"
#include "testsupport.h"

namespace {

using testsupport::readFile;
using testsupport::RunResult;
using testsupport::runDravik;
using testsupport::TempDir;

// The cloud detection behind the write limit reads the firmware tables and
// notes on standard error when it cannot; those lines are its own.
using testsupport::withoutDmiNotes;

// Reads need the model: on a machine where it cannot be detected every read
// fails by design, and there is nothing of the serial block left to test.
#define REQUIRE_MODEL()                                                                       \
    do {                                                                                      \
        RunResult m = runDravik({"-m"});                                                      \
        if (m.status != 0) GTEST_SKIP() << "model detection fails on this machine: " << m.err; \
    } while (0)

std::string blockImage(const TempDir& dir, const std::string& name, const std::string& serial) {
    return dir.write(name, std::string(512, '\0') + static_cast<char>(serial.size()) + '\0' + serial +
                               std::string(3000, '\0'));
}

TEST(SerialProgram, WriteThenRead) {
    TempDir dir;
    std::string img = dir.write("disk.img", std::string(4096, '\x5a'));
    RunResult w = runDravik({"-w", "1234", "-d", img});
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.out, "");
    EXPECT_EQ(withoutDmiNotes(w.err), "");
    std::string expected = std::string(4096, '\x5a').replace(512, 6, std::string("\x04\x00", 2) + "1234");
    EXPECT_EQ(readFile(img), expected);

    REQUIRE_MODEL();
    RunResult r = runDravik({"-r", "-d", img});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1234\n");
    RunResult v = runDravik({"-v", "-r", "-d", img});
    EXPECT_EQ(v.out, "1234\n");
    EXPECT_NE(v.err.find("Found serial string 1234 on device " + img + "\n"), std::string::npos) << v.err;
}

TEST(SerialProgram, ReadsThatFindNoRecordPrintNone) {
    REQUIRE_MODEL();
    TempDir dir;
    struct Case {
        const char* serial;
        const char* verboseLine;
    };
    const Case cases[] = {
        {"123456789012345678901", "Found serial string 123456789012345678901 on device "},
        {"12_34", "Found no serial string\n"},
        {"", "Found no serial string\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        std::string img = blockImage(dir, "disk.img", c.serial);
        RunResult r = runDravik({"-v", "-r", "-d", img});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "none\n");
        EXPECT_NE(r.err.find(c.verboseLine), std::string::npos) << r.err;
    }
}

// -r runs before -w, whatever the order on the command line; a failed -r
// ends the run before anything is written.
TEST(SerialProgram, ReadRunsBeforeWrite) {
    REQUIRE_MODEL();
    TempDir dir;
    std::string img = blockImage(dir, "disk.img", "1234");
    RunResult r = runDravik({"-w", "5678", "-r", "-d", img});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1234\n");
    EXPECT_EQ(runDravik({"-r", "-d", img}).out, "5678\n");

    std::string empty = dir.write("empty.img", std::string(4096, '\0'));
    r = runDravik({"-w", "5678", "-r", "-d", empty});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "none\n");
    EXPECT_EQ(readFile(empty), std::string(4096, '\0'));
}

// On a full device of the test's own, never this machine's /dev/full.
TEST(SerialProgram, WriteToFullDeviceFails) {
    TempDir dir;
    const std::string full = dir.path() + "/full";
    const std::string why = testsupport::makeCharDevice(full, 1, 7);
    if (!why.empty()) GTEST_SKIP() << why;
    RunResult r = runDravik({"-w", "1234", "-d", full});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(withoutDmiNotes(r.err), "Could not write to " + full + ": No space left on device\n");
    struct stat st;
    EXPECT_TRUE(stat(full.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) << "the node is gone or replaced";
}

// A block that the device does not take for certain is a failed write: the
// answers of fsync are forced with strace.
TEST(SerialProgram, FailedFlushFailsTheWrite) {
    if (testsupport::sh("command -v strace").status != 0) GTEST_SKIP() << "strace is not installed";
    TempDir dir;
    struct Case {
        const char* error;
        const char* text;
    };
    const Case cases[] = {
        {"EIO", "Input/output error"},
        {"EROFS", "Read-only file system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        std::string img = dir.write("disk.img", std::string(4096, '\0'));
        // The leak checker of a sanitizer build cannot run under ptrace.
        RunResult r = testsupport::sh("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
                                      "strace -o '" + dir.path() + "/strace.log' -e trace=fsync -e inject=fsync:error=" +
                                      std::string(c.error) + " " DRAVIK_BINARY " -w 1234 -d '" + img + "'");
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(withoutDmiNotes(r.err), "Could not write to " + img + ": " + c.text + "\n");
    }
}

TEST(SerialProgram, GptDiskIsNotOverwritten) {
    TempDir dir;
    std::string img = dir.path() + "/gpt.img";
    RunResult made = testsupport::sh("truncate -s 2M '" + img + "' && echo 'label: gpt' | sfdisk -q '" + img + "'");
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string before = readFile(img);
    ASSERT_EQ(before.substr(512, 8), "EFI PART");

    RunResult r = runDravik({"-w", "1234", "-d", img});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(withoutDmiNotes(r.err), "Refusing to write serial: " + img + " holds a GPT partition table header\n");
    EXPECT_EQ(readFile(img), before);
}

// Shell lines that, in a private mount namespace, leave in /dev only the
// given image files (name in /dev, content) and a null device.
std::string fakeDev(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& devs) {
    std::string script = "set -e; touch " + dir.path() + "/null; mount --bind /dev/null " + dir.path() +
                         "/null; mount -t tmpfs fakedev /dev; touch /dev/null; mount --bind " + dir.path() +
                         "/null /dev/null; ";
    for (const auto& d : devs) script += "cp '" + dir.write("dev-" + d.first, d.second) + "' /dev/" + d.first + "; ";
    return script;
}

RunResult inPrivateMounts(const std::string& script) {
    return testsupport::run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script});
}

// Runs dravik with `args` on such a /dev.
RunResult runWithFakeDev(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& devs,
                         const std::string& args) {
    return inPrivateMounts(fakeDev(dir, devs) + "exec '" DRAVIK_BINARY "' " + args);
}

std::string block(const std::string& serial) {
    return std::string(512, '\0') + static_cast<char>(serial.size()) + '\0' + serial + std::string(512, '\0');
}

#define REQUIRE_MOUNT_NAMESPACE()                                                           \
    do {                                                                                    \
        if (!testsupport::isRoot()) GTEST_SKIP() << "needs root for a private mount namespace"; \
        if (testsupport::sh("unshare -m true").status != 0)                                 \
            GTEST_SKIP() << "private mount namespaces are not available";                   \
    } while (0)

// Without a device and without a root disk the fixed device names are read
// in turn; -s always searches, even when -d names a device.
TEST(SerialProgram, FallbackDeviceNames) {
    REQUIRE_MOUNT_NAMESPACE();
    REQUIRE_MODEL();
    TempDir dir;
    std::string img = blockImage(dir, "disk.img", "2222");

    RunResult r = runWithFakeDev(dir, {{"sda", std::string(2048, '\0')}, {"sdb", block("1111")}, {"vda", block("3333")}},
                                 "-v -w 4444 -s -r -d '" + img + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2222\n1111\n");
    EXPECT_NE(r.err.find("Found serial string 2222 on device " + img + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Found no serial string\nFound serial string 1111 on device /dev/sdb\n"
                         "Found serial on device /dev/sdb\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(img).substr(512, 6), std::string("\x04\x00", 2) + "4444");

    r = runWithFakeDev(dir, {{"sda", std::string(2048, '\0')}, {"hdb", block("12_34")}}, "-s");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "none\n");
    EXPECT_NE(r.err.find("root disk autodetection failed: can not read serial!\n"), std::string::npos) << r.err;
}

// Runs dravik with `args` chrooted onto `partition`, mounted on `mountPoint`
// in a private mount namespace with this machine's /dev and /sys and a proc
// of its own; the mounts end with the run.
RunResult runOnRootPartition(const std::string& partition, const std::string& mountPoint,
                             const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/timeout", "60", "/usr/bin/unshare", "-m", "/bin/sh", "-c", R"sh(
        set -e
        mount "$1" "$2"
        cd "$2"
        mount --rbind /dev dev
        mount --rbind /sys sys
        mount -t proc proc proc
        shift 2
        exec chroot . /usr/bin/dravik "$@")sh",
                                     "sh", partition, mountPoint};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run(argv);
}

// Makes an ext4 file system on $4 from the tree $1, laid out as on a
// merged-/usr system, holding dravik ($2), partx ($3) as /usr/bin/partx, sh,
// sed and lsblk as /usr/libexec/lsblk, each with the libraries it loads.
const char* const kMergedUsrRoot = R"sh(
    set -e
    cd "$1"
    mkdir -p usr/bin usr/sbin usr/lib usr/lib64 usr/libexec dev proc sys
    for d in bin sbin lib lib64; do ln -s usr/$d $d; done
    copy() {
        cp -L "$1" "$2"
        for lib in $(ldd "$1" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }'); do
            mkdir -p ".${lib%/*}"
            cp -L "$lib" ".$lib"
        done
    }
    copy "$2" usr/bin/dravik
    copy "$3" usr/bin/partx
    copy /bin/sh usr/bin/sh
    copy "$(command -v sed)" usr/bin/sed
    copy "$(command -v lsblk)" usr/libexec/lsblk
    mkfs.ext4 -q -F -d . "$4")sh";

std::string head(const std::string& path, size_t bytes) {
    std::string data(bytes, '\0');
    std::ifstream f(path, std::ios::binary);
    f.read(data.data(), static_cast<std::streamsize>(bytes));
    data.resize(static_cast<size_t>(f.gcount()));
    return data;
}

// "/" is an ext4 partition at sector 2048 of a loop disk on a merged-/usr
// system, where partx is only /usr/bin/partx. Without -d the record goes to
// the second sector of the disk behind "/" and is read back from there.
// lsblk calls any loop disk "loop"; the lsblk of this root calls it "disk",
// as it would a real disk.
TEST(SerialProgram, RootDiskOfAMergedUsrSystem) {
    REQUIRE_MOUNT_NAMESPACE();
    REQUIRE_MODEL();
    const std::string why = testsupport::loopDevicesUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string partx = testsupport::partxProgram();
    if (partx.empty()) GTEST_SKIP() << "partx is not installed";

    TempDir dir;
    const std::string image = dir.path() + "/disk.img";
    testsupport::writeMbrImage(image, 64u << 20, {{2048, (64u << 11) - 2048}});
    testsupport::LoopDevice loop(image, true);
    ASSERT_TRUE(loop.ok()) << loop.error();
    const std::string partition = loop.partition(1);

    const std::string lsblk = dir.write("tree/usr/bin/lsblk", R"sh(#!/bin/sh
/usr/libexec/lsblk "$@" | sed 's/TYPE="loop"/TYPE="disk"/'
)sh");
    chmod(lsblk.c_str(), 0755);
    RunResult made = testsupport::run(
        {"/bin/sh", "-c", kMergedUsrRoot, "sh", dir.path() + "/tree", DRAVIK_BINARY, partx, partition});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string mountPoint = dir.path() + "/mnt";
    std::filesystem::create_directory(mountPoint);

    const std::string before = head(image, 1 << 20);
    RunResult w = runOnRootPartition(partition, mountPoint, {"-w", "1234"});
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.out, "");
    EXPECT_EQ(withoutDmiNotes(w.err), "");
    const std::string after = head(image, 1 << 20);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(512, 6), std::string("\x04\x00", 2) + "1234");
    EXPECT_TRUE(after.substr(0, 512) == before.substr(0, 512) && after.substr(518) == before.substr(518))
        << "bytes outside the record changed";

    RunResult s = runOnRootPartition(partition, mountPoint, {"-v", "-s"});
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.out, "1234\n");
    EXPECT_NE(s.err.find("Found serial string 1234 on device " + loop.device() + "\n"), std::string::npos) << s.err;
}


// The report reads the root disk (here the first fallback name) after -r has
// read another device: every serial field it prints comes from its own read.
TEST(SerialProgram, ReportShowsOneDiskOnly) {
    REQUIRE_MOUNT_NAMESPACE();
    REQUIRE_MODEL();
    TempDir dir;
    std::string img = blockImage(dir, "disk.img", "TVSN;S1;2020;v1;Q950;2;OEMX");
    RunResult r = runWithFakeDev(dir, {{"sda", block("TVSN;R1")}}, "-r -d '" + img + "' -e");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out = r.out.substr(0, r.out.find("WIFI = "));
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), "TVSN;S1;2020;v1;Q950;2;OEMX\n");
    EXPECT_EQ(out.substr(out.find("SNTAG = ")),
              "SNTAG = TVSN\nSN = R1\nINSTALLDATE = \nINSTALLVERSION = \nINSTALLMODEL = \nHWREV = \nOEMMODEL = \n");
}


// A device file that does not exist is an absent or mistyped disk: the write
// fails and /dev gets no regular file that later reads would take for it.
// Elsewhere a missing image file is made, and taken away again when the
// block cannot be written into it.
TEST(SerialProgram, WriteInventsNoDeviceFile) {
    REQUIRE_MOUNT_NAMESPACE();
    TempDir dir;
    const std::string full = dir.path() + "/full";
    struct Case {
        std::string device;
        std::string out;  // the status, then the listing of /dev and of the full file system
        std::string err;
    };
    const Case cases[] = {
        {"/dev/sdb", "255\nnull\nfiller\n", "Could not open /dev/sdb: No such file or directory\n"},
        {"sdb", "255\nnull\nfiller\n", "Could not open sdb: No such file or directory\n"},
        {"//dev/./sdc", "255\nnull\nfiller\n", "Could not open //dev/./sdc: No such file or directory\n"},
        {full + "/new.img", "255\nnull\nfiller\n",
         "Could not write to " + full + "/new.img: No space left on device\n"},
        {dir.path() + "/new.img", "0\nnull\nfiller\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        // The relative name is read in /dev; a one-page file system is full
        // once it holds a page of filler.
        RunResult r = inPrivateMounts("mkdir -p " + full + "; mount -t tmpfs -o size=4k tmpfs " + full +
                                      "; head -c 4096 /dev/zero > " + full + "/filler; " + fakeDev(dir, {}) +
                                      "cd /dev; set +e; '" + DRAVIK_BINARY + "' -w 7777 -d '" + c.device +
                                      "'; echo $?; ls /dev; ls " + full);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(withoutDmiNotes(r.err), c.err);
    }
    EXPECT_EQ(readFile(dir.path() + "/new.img"), std::string(512, '\0') + std::string("\x04\x00", 2) + "7777");
}

}  // namespace
