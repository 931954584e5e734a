// The serial block on image files standing in for disks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cpuidport.h"
#include "dravik.h"
#include "loopdevice.h"
#include "pcifixture.h"
#include "seam.h"
#include "testsupport.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;

// The cloud detection behind the write limit reads the firmware tables and
// notes on standard error when it cannot; those lines are its own.
using testsupport::withoutDmiNotes;

// A tool whose model is already known, on an empty fake machine where no
// outside command works, so no real disk can ever be found or touched.
class SerialBlock : public ::testing::Test {
protected:
    void SetUp() override {
        vesm::seam::setRoot(root.path());
        vesm::seam::setCommandHook([](const std::string&) { return std::string("false"); });
        // A wait on a FIFO or similar would hang the test: let it fail instead.
        alarm(60);
    }
    void TearDown() override { alarm(0); }

    static std::unique_ptr<CDravik> tool(int verbosity = 0) {
        auto t = std::make_unique<CDravik>(verbosity, testsupport::makePci({}));
        t->modelScanned = true;
        t->model = "Q950";
        return t;
    }

    // An image of `size` bytes, each byte a function of its offset.
    std::string image(const std::string& name, size_t size = 2048) const {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xff);
        return root.write(name, bytes);
    }

    // An image whose serial block holds the length bytes lo, hi and `text`,
    // followed by accepted characters that a reader must not take in; the
    // file ends right after the text when `cut` is set.
    std::string block(const std::string& name, unsigned char lo, unsigned char hi, const std::string& text,
                      bool cut = false) const {
        std::string bytes(512, '\0');
        bytes += static_cast<char>(lo);
        bytes += static_cast<char>(hi);
        bytes += text;
        if (!cut) bytes += std::string(1024, 'Z');
        return root.write(name, bytes);
    }

    TempDir root;
};

TEST_F(SerialBlock, WrittenRecordReadsBackByItsForm) {
    struct Case {
        std::string serial;
        int result;
        std::string str;  // str() of a fresh record after the read
    };
    const Case cases[] = {
        {"A1234", 0, "TVSN00;A1234;none;none;Q950;1;none"},
        {"12345678901234567890", 0, "TVSN00;12345678901234567890;none;none;Q950;1;none"},
        {"a-b.c/d\\e", 0, "TVSN00;a-b.c/d\\e;none;none;Q950;1;none"},
        // A plain serial over 20 characters is no valid record.
        {"123456789012345678901", -1, ";;;;;;"},
        {"TVSN;1234;abc", 0, "TVSN;1234;abc;;;;"},
        {"TVSN;1;2;3;4;5;6", 0, "TVSN;1;2;3;4;5;6"},
        {"TVSN;;;;;;", 0, "TVSN;;;;;;"},
        {"TVSN;1;2;3;4;5;6;7;8", 0, "TVSN;1;2;3;4;5;6"},
        // Not exactly TVSN before the first ";": a prefixed serial.
        {"tvsn;1234", 0, "TVSN01;tvsn;none;none;Q950;1;none"},
        {"TVSN1;1234", 0, "TVSN01;TVSN1;none;none;Q950;1;none"},
        {"1234;123456789012345678901234567890", 0, "TVSN01;1234;none;none;Q950;1;none"},
        // Characters outside the accepted set: no record at all.
        {"12 34", -1, ";;;;;;"},
        {"12_34", -1, ";;;;;;"},
        {"12:34", -1, ";;;;;;"},
        {"TVSN;12,34", -1, ";;;;;;"},
        {"", -1, ";;;;;;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        std::string img = image("disk.img");
        ASSERT_EQ(tool()->writeSerial(c.serial, img), 0);
        std::string bytes = readFile(img);
        EXPECT_EQ(bytes.substr(512, 2 + c.serial.size()),
                  std::string(1, static_cast<char>(c.serial.size())) + '\0' + c.serial);

        auto t = tool();
        EXPECT_EQ(t->scanSerial(img), c.result);
        EXPECT_EQ(t->serialInfo.str(), c.str);
        // The text as read is kept even for the over-long plain serial.
        bool valid = c.result == 0 || c.serial.size() > 20;
        EXPECT_EQ(t->serialInfo.fullString, valid ? c.serial : "");
    }
}

TEST_F(SerialBlock, StoredBlocksDecode) {
    std::string semi400 = "1;" + std::string(398, '9');
    std::string long600 = "1;" + std::string(598, '8');
    struct Case {
        const char* what;
        unsigned char lo, hi;
        std::string text;
        bool cut;
        int result;
        std::string fullString;
    };
    const Case cases[] = {
        {"NUL ends the text", 9, 0, std::string("1234\0abcd", 9), false, 0, "1234"},
        {"NUL first", 4, 0, std::string("\0" "123", 4), false, -1, ""},
        {"length byte above 127", 200, 0, semi400.substr(0, 200), false, 0, semi400.substr(0, 200)},
        {"non-zero high byte", 0x2c, 0x01, semi400.substr(0, 300), false, 0, semi400.substr(0, 300)},
        {"437 read whole", 0xb5, 0x01, long600.substr(0, 437), false, 0, long600.substr(0, 437)},
        {"438 capped at 437", 0xb6, 0x01, long600, false, 0, long600.substr(0, 437)},
        {"largest length capped at 437", 0xff, 0xff, long600, false, 0, long600.substr(0, 437)},
        {"bytes after the text ignored", 4, 0, "1234 trailing", false, 0, "1234"},
        {"length zero", 0, 0, "1234", false, -1, ""},
        {"non-ASCII byte", 4, 0, "12\xe9" "4", false, -1, ""},
        {"source shorter than the length", 10, 0, "12345", true, -1, ""},
        {"source ends after the length", 4, 0, "", true, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string img = block("disk.img", c.lo, c.hi, c.text, c.cut);
        auto t = tool();
        EXPECT_EQ(t->scanSerial(img), c.result);
        EXPECT_EQ(t->serialInfo.fullString, c.fullString);
    }
}

TEST_F(SerialBlock, ShortSourcesHoldNoRecord) {
    for (size_t size : {0, 100, 512, 513}) {
        SCOPED_TRACE(size);
        std::string img = root.write("short.img", std::string(size, '\x01'));
        auto t = tool();
        EXPECT_EQ(t->scanSerial(img), -1);
        EXPECT_EQ(t->serialInfo.fullString, "");
    }
}

TEST_F(SerialBlock, CloudMachinesStoreShorterSerials) {
    struct Case {
        const char* marker;
        size_t stored;
    };
    const Case cases[] = {{nullptr, 180}, {"etc/tarvo/amazon", 168}, {"etc/tarvo/azure", 168}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker ? c.marker : "no cloud");
        TempDir fake;
        vesm::seam::setRoot(fake.path());
        if (c.marker) fake.write(c.marker, "");
        std::string serial = "TVSN;" + std::string(195, '7');
        std::string img = fake.write("disk.img", std::string(2048, '\0'));
        testing::internal::CaptureStderr();
        ASSERT_EQ(tool()->writeSerial(serial, img), 0);
        testing::internal::GetCapturedStderr();
        std::string bytes = readFile(img);
        EXPECT_EQ(bytes.substr(512, 2), std::string(1, static_cast<char>(c.stored)) + '\0');
        EXPECT_EQ(bytes.substr(514, 200), serial.substr(0, c.stored) + std::string(200 - c.stored, '\0'));
        auto t = tool();
        EXPECT_EQ(t->scanSerial(img), 0);
        EXPECT_EQ(t->serialInfo.fullString, serial.substr(0, c.stored));
    }
}

TEST_F(SerialBlock, OnlyTheBlockChanges) {
    std::string img = image("disk.img");
    const std::string original = readFile(img);
    const std::string longer = "TVSN;123456;2020-01-01;9.9";
    const std::string shorter = "55555";
    ASSERT_EQ(tool()->writeSerial(longer, img), 0);
    ASSERT_EQ(tool()->writeSerial(shorter, img), 0);
    std::string bytes = readFile(img);
    ASSERT_EQ(bytes.size(), original.size());
    // The old text's tail stays behind the new one; the reader stops at L.
    std::string expected = original;
    expected.replace(512, 2 + longer.size(), std::string(1, static_cast<char>(longer.size())) + '\0' + longer);
    expected.replace(512, 2 + shorter.size(), std::string("\x05\x00", 2) + shorter);
    EXPECT_EQ(bytes, expected);

    auto t = tool();
    EXPECT_EQ(t->scanSerial(img), 0);
    EXPECT_EQ(t->serialInfo.fullString, shorter);
}

TEST_F(SerialBlock, MissingTargetIsCreated) {
    mode_t old = umask(027);
    std::string img = root.path() + "/new.img";
    EXPECT_EQ(tool()->writeSerial("1234", img), 0);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(img.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(readFile(img), std::string(512, '\0') + std::string("\x04\x00", 2) + "1234");
}

TEST_F(SerialBlock, WriteFailuresAreReported) {
    std::string gptBytes = std::string(512, '\x11') + "EFI PART" + std::string(1000, '\x22');
    std::string gpt = root.write("gpt.img", gptBytes);
    // A boot sector holding GRUB's boot image, told to load its core image
    // from sector 1 (a little-endian 64-bit number at byte 0x5c).
    std::string grubBytes = std::string(2048, '\x33');
    grubBytes.replace(0x5c, 8, std::string("\x01\0\0\0\0\0\0\0", 8));
    grubBytes.replace(0x180, 5, "GRUB ");
    std::string grub = root.write("grub.img", grubBytes);
    // GRUB Legacy's boot sector: its text one byte earlier, and the sector
    // of its next stage as a little-endian 32-bit number at byte 0x44.
    std::string legacyBytes = std::string(2048, '\x33');
    legacyBytes.replace(0x44, 4, std::string("\x01\0\0\0", 4));
    legacyBytes.replace(0x17f, 5, "GRUB ");
    std::string legacy = root.write("legacy.img", legacyBytes);
    std::string fifo = root.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string device;
        std::string err;
    };
    const Case cases[] = {
        {root.path() + "/no/such/dir/disk.img",
         "Could not open " + root.path() + "/no/such/dir/disk.img: No such file or directory\n"},
        {root.path(), "Could not open " + root.path() + ": Is a directory\n"},
        {root.path() + "/missing/", "Could not open " + root.path() + "/missing/: No such file or directory\n"},
        {gpt, "Refusing to write serial: " + gpt + " holds a GPT partition table header\n"},
        {grub, "Refusing to write serial: " + grub + " holds a boot loader in its second sector\n"},
        {legacy, "Refusing to write serial: " + legacy + " holds a boot loader in its second sector\n"},
        {fifo, "Could not write to " + fifo + ": Illegal seek\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        testing::internal::CaptureStderr();
        EXPECT_EQ(tool()->writeSerial("1234", c.device), -1);
        EXPECT_EQ(withoutDmiNotes(testing::internal::GetCapturedStderr()), c.err);
    }
    EXPECT_EQ(readFile(gpt), gptBytes);
    EXPECT_EQ(readFile(grub), grubBytes);
    EXPECT_EQ(readFile(legacy), legacyBytes);
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/missing"));
}

// The name of a file the tool makes, and where a signal handler moves that
// file while the write is under way, leaving another file under the name.
const char* swappedName = nullptr;
const char* swappedAside = nullptr;
void swapFile(int) {
    if (swappedName == nullptr) return;
    rename(swappedName, swappedAside);
    int fd = open(swappedName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    swappedName = nullptr;
}

// A file made for the block is removed when the write fails, but not a file
// that has come under its name meanwhile. The file size limit fails the
// write, and its signal arrives during the write.
TEST_F(SerialBlock, FailedWriteRemovesOnlyTheFileItMade) {
    const std::string img = root.path() + "/new.img";
    const std::string aside = root.path() + "/aside.img";
    struct sigaction handler = {}, oldHandler = {};
    handler.sa_handler = swapFile;
    ASSERT_EQ(sigaction(SIGXFSZ, &handler, &oldHandler), 0);
    struct rlimit oldLimit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    struct rlimit limit = oldLimit;
    limit.rlim_cur = 512;
    for (bool swap : {false, true}) {
        SCOPED_TRACE(swap ? "name taken over" : "name kept");
        swappedName = swap ? img.c_str() : nullptr;
        swappedAside = aside.c_str();
        testing::internal::CaptureStderr();
        setrlimit(RLIMIT_FSIZE, &limit);
        int result = tool()->writeSerial("1234", img);
        setrlimit(RLIMIT_FSIZE, &oldLimit);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(withoutDmiNotes(testing::internal::GetCapturedStderr()),
                  "Could not write to " + img + ": File too large\n");
        EXPECT_EQ(access(img.c_str(), F_OK) == 0, swap);
    }
    swappedName = nullptr;
    sigaction(SIGXFSZ, &oldHandler, nullptr);
    EXPECT_EQ(access(aside.c_str(), F_OK), 0);
}

// Character devices of the test's own fake /dev: a full one fails the write
// with its error; a null one, which cannot be synchronised, takes the block
// all the same.
TEST_F(SerialBlock, CharacterDevices) {
    std::filesystem::create_directories(root.path() + "/dev");
    const std::string full = root.path() + "/dev/full", null = root.path() + "/dev/null";
    for (const auto& [node, minor] : {std::pair{full, 7u}, std::pair{null, 3u}}) {
        const std::string why = testsupport::makeCharDevice(node, 1, minor);
        if (!why.empty()) GTEST_SKIP() << why;
    }
    struct Case {
        std::string device;
        int result;
        std::string err;
    };
    const Case cases[] = {
        {full, -1, "Could not write to " + full + ": No space left on device\n"},
        {null, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        testing::internal::CaptureStderr();
        EXPECT_EQ(tool()->writeSerial("1234", c.device), c.result);
        EXPECT_EQ(withoutDmiNotes(testing::internal::GetCapturedStderr()), c.err);
        struct stat st;
        EXPECT_TRUE(stat(c.device.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) << "the node is gone or replaced";
    }
}

TEST_F(SerialBlock, WriteWithoutDeviceNeedsRootDisk) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(tool()->writeSerial("1234", ""), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no device given and root disk autodetection failed\n");
}

// However many actions of a run need the root disk, lsblk and partx are run
// for it once.
TEST_F(SerialBlock, RootDiskIsLookedUpOncePerTool) {
    for (const char* program : {"bin/lsblk", "sbin/partx"}) {
        std::string p = root.write(program, "#!/bin/sh\n");
        chmod(p.c_str(), 0755);
    }
    std::vector<std::string> lines;
    vesm::seam::setCommandHook([&lines](const std::string& line) {
        lines.push_back(line);
        return std::string("false");
    });
    auto t = tool();
    testing::internal::CaptureStderr();
    EXPECT_EQ(t->scanSerial(""), -1);
    EXPECT_EQ(t->writeSerial("1234", ""), -1);
    EXPECT_EQ(t->scanSerial(""), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines, std::vector<std::string>{root.path() + "/bin/lsblk -npPo NAME,PKNAME,MOUNTPOINT 2>/dev/null"});
}

TEST_F(SerialBlock, UnreadableSourcesFailSilently) {
    std::string fifo = root.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& device : {root.path() + "/missing.img", fifo}) {
        SCOPED_TRACE(device);
        auto t = tool(1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(t->scanSerial(device), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST_F(SerialBlock, VerboseLinesTellWhatWasFound) {
    struct Case {
        std::string serial;
        int verbosity;
        int result;
        std::string err;  // "@" stands for the image path
    };
    const Case cases[] = {
        {"1234", 1, 0, "Found serial string 1234 on device @\n"},
        {"1234", 0, 0, ""},
        {"123456789012345678901", 1, -1, "Found serial string 123456789012345678901 on device @\n"},
        {"12 34", 1, -1, "Found no serial string\n"},
        {"12 34", 0, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial + " -v" + std::to_string(c.verbosity));
        std::string img = block("disk.img", static_cast<unsigned char>(c.serial.size()), 0, c.serial);
        std::string err = c.err;
        if (size_t at = err.find('@'); at != std::string::npos) err.replace(at, 1, img);
        auto t = tool(c.verbosity);
        testing::internal::CaptureStderr();
        EXPECT_EQ(t->scanSerial(img), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), err);
    }
}

TEST_F(SerialBlock, FailedReadKeepsTheEarlierRecord) {
    std::string good = block("good.img", 4, 0, "1234");
    std::string bad = block("bad.img", 5, 0, "12_34");
    auto t = tool();
    ASSERT_EQ(t->scanSerial(good), 0);
    const std::string before = t->serialInfo.str();
    EXPECT_EQ(t->scanSerial(bad), -1);
    EXPECT_EQ(t->serialInfo.str(), before);
    EXPECT_EQ(t->serialInfo.fullString, "1234");
}

// A read needs the model first, even with a device: when the detection fails
// its result is the read's, and the block is never looked at.
TEST_F(SerialBlock, FailedModelDetectionFailsTheRead) {
    struct NoHypervisor : dravik::CpuidPort {
        dravik::CpuidRegs query(std::uint32_t) override { return {}; }
    } cpu;
    dravik::setCpuidPort(&cpu);
    std::string img = block("disk.img", 4, 0, "1234");
    auto t = std::make_unique<CDravik>(1, testsupport::makePci({}));
    testing::internal::CaptureStderr();
    EXPECT_EQ(t->scanSerial(img), -1);
    std::string err = testing::internal::GetCapturedStderr();
    dravik::setCpuidPort(nullptr);
    EXPECT_NE(err.find("Error detecting appliance model\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Found"), std::string::npos) << err;
    EXPECT_EQ(t->serialInfo.fullString, "");
}

// Without a device and without a root disk the fixed names are tried in
// order; the first that holds a record wins.
TEST_F(SerialBlock, FallbackDevicesInOrder) {
    const std::vector<std::string> names(std::begin(CDravik::serialFallbackDevices),
                                         std::end(CDravik::serialFallbackDevices));
    ASSERT_EQ(names, (std::vector<std::string>{"/dev/sda", "/dev/sdb", "/dev/hdc", "/dev/hda", "/dev/hdb",
                                                "/dev/vda"}));
    for (size_t first = 0; first < names.size(); ++first) {
        SCOPED_TRACE(names[first]);
        TempDir fake;
        vesm::seam::setRoot(fake.path());
        // Names before `first` open but hold no record; later ones hold records too.
        for (size_t i = 0; i < names.size(); ++i) {
            std::string serial = i < first ? "" : "100" + std::to_string(i);
            fake.write(names[i].substr(1), std::string(512, '\0') + static_cast<char>(serial.size()) + '\0' +
                                               serial + std::string(64, '\0'));
        }
        auto t = tool(1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(t->scanSerial(""), 0);
        std::string expected;
        for (size_t i = 0; i < first; ++i) expected += "Found no serial string\n";
        expected += "Found serial string 100" + std::to_string(first) + " on device " + fake.path() + names[first] +
                    "\nFound serial on device " + names[first] + "\n";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
        EXPECT_EQ(t->serialInfo.sn, "100" + std::to_string(first));
    }
}

TEST_F(SerialBlock, NoFallbackDeviceHoldsARecord) {
    root.write("dev/sdb", std::string(1024, '\0'));
    for (int verbosity : {0, 1}) {
        SCOPED_TRACE(verbosity);
        auto t = tool(verbosity);
        testing::internal::CaptureStderr();
        EXPECT_EQ(t->scanSerial(""), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string(verbosity ? "Found no serial string\n" : "") +
                      "root disk autodetection failed: can not read serial!\n");
    }
}


// The root disk: a loop device over an image with an MBR partition table,
// named as the disk behind "/" by a fake lsblk; the real partx reads its
// partitions.
class RootDisk : public SerialBlock {
protected:
    // Skips the test when no loop device can be had.
    void attach(uint32_t firstSector) {
        const std::string why = testsupport::loopDevicesUnavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        const std::string partx = testsupport::partxProgram();
        if (partx.empty()) GTEST_SKIP() << "partx is not installed";
        img = root.path() + "/root.img";
        testsupport::writeMbrImage(img, 4u << 20, {{firstSector, (4u << 11) - firstSector}});
        loop = std::make_unique<testsupport::LoopDevice>(img);
        ASSERT_TRUE(loop->ok()) << loop->error();
        dev = loop->device();
        root.write("bin/lsblk",
                   "#!/bin/sh\ncase \"$*\" in\n"
                   "*-npPo*) echo 'NAME=\"" + dev + "\" PKNAME=\"\" MOUNTPOINT=\"/\"' ;;\n"
                   "*-dpPo*) echo 'NAME=\"" + dev + "\" TYPE=\"disk\"' ;;\nesac\n");
        chmod((root.path() + "/bin/lsblk").c_str(), 0755);
        std::filesystem::create_directories(root.path() + "/sbin");
        std::filesystem::create_symlink(partx, root.path() + "/sbin/partx");
        // A record on the first fallback name shows whether the fallbacks were read.
        root.write("dev/sda", std::string(512, '\0') + "\x04" + '\0' + "9999");
        vesm::seam::setCommandHook(nullptr);
    }
    std::string img;
    std::string dev;
    std::unique_ptr<testsupport::LoopDevice> loop;  // detached before the image is removed
};

TEST_F(RootDisk, AloneHoldsTheSerial) {
    attach(2048);
    if (IsSkipped() || HasFatalFailure()) return;
    // No record yet: the read fails quietly, without trying the fallback names.
    auto t = tool(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(t->scanSerial(""), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Found no serial string\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(tool()->writeSerial("1234", ""), 0);
    EXPECT_EQ(withoutDmiNotes(testing::internal::GetCapturedStderr()), "");
    EXPECT_EQ(readFile(img).substr(510, 8), std::string("\x55\xaa\x04\x00", 4) + "1234");

    t = tool(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(t->scanSerial(""), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Found serial string 1234 on device " + dev + "\n");
    EXPECT_EQ(t->serialInfo.sn, "1234");
}

TEST_F(RootDisk, PartitionInTheWayIsNotTheRootDisk) {
    attach(512);
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string before = readFile(img);
    testing::internal::CaptureStderr();
    EXPECT_EQ(tool()->writeSerial("1234", ""), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no device given and root disk autodetection failed\n");
    EXPECT_EQ(readFile(img), before);

    auto t = tool();
    EXPECT_EQ(t->scanSerial(""), 0);
    EXPECT_EQ(t->serialInfo.sn, "9999");
}

}  // namespace
