// Command-line parsing, the serial-number check and the help texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "options.h"
#include "testsupport.h"

namespace {

// Outcome of one parse: the value COptions::process returned, the options object it filled in, and
// everything it wrote to stderr while running.
struct Parsed {
    int result;
    COptions o;
    std::string err;
};

// Builds an argv like main would get. It puts the program name "dravik" in front, points each
// entry into the strings of the by-value args vector, and ends the array with a null entry. The
// strings live until parse returns, so the pointers stay valid through process.
Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "dravik");
    std::vector<char*> argv;
    // data() on a non-const std::string gives a writable char*, which matches the char** that
    // process takes.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Parsed p{0, COptions(), ""};
    testing::internal::CaptureStderr();
    // argc is args.size() after the name was inserted, so it counts "dravik" but not the trailing
    // null entry.
    p.result = p.o.process(static_cast<int>(args.size()), argv.data());
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

TEST(Options, Defaults) {
    Parsed p = parse({});
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.o.sound, 0);
    // led starts at -1, a value that no -l or --led case below ever produces (those give 0..9).
    EXPECT_EQ(p.o.led, -1);
    EXPECT_EQ(p.o.verbose, 0);
    EXPECT_FALSE(p.o.applModel || p.o.writeSerial || p.o.macAddress || p.o.permanentMac);
    EXPECT_EQ(p.err, "");
}

TEST(Options, FlagsFromShortAndLongForms) {
    struct Case {
        std::vector<std::string> args;
        // A pointer to a bool member, so one loop can check a different flag for each row.
        bool COptions::*flag;
    };
    // Each flag is set by both spellings. --macaddr is a second long name for macAddress, and -P
    // has only its short form. The extra "x" after --origserial is a leftover argument that must
    // not cause an error.
    const Case cases[] = {
        {{"-b"}, &COptions::biosVersion},      {{"--biosversion"}, &COptions::biosVersion},
        {{"-m"}, &COptions::applModel},        {{"--applmodel"}, &COptions::applModel},
        {{"-c"}, &COptions::applModel2},       {{"--applmodel2"}, &COptions::applModel2},
        {{"-t"}, &COptions::vellicorn},        {{"--vellicorn"}, &COptions::vellicorn},
        {{"-r"}, &COptions::origSerial},       {{"--origserial", "x"}, &COptions::origSerial},
        {{"-e"}, &COptions::report},           {{"--report"}, &COptions::report},
        {{"-s"}, &COptions::parsedSerial},     {{"--parsedserial"}, &COptions::parsedSerial},
        {{"-x"}, &COptions::virt},             {{"--virt"}, &COptions::virt},
        {{"-y"}, &COptions::subVirt},          {{"--subvirt"}, &COptions::subVirt},
        {{"-S"}, &COptions::signature},        {{"--signature"}, &COptions::signature},
        {{"-o"}, &COptions::signatureSorted},  {{"--signaturesorted"}, &COptions::signatureSorted},
        {{"-f"}, &COptions::force},            {{"--force"}, &COptions::force},
        {{"-E"}, &COptions::encrypted},        {{"--encrypted"}, &COptions::encrypted},
        {{"-M"}, &COptions::macAddress},       {{"--macaddress"}, &COptions::macAddress},
        {{"--macaddr"}, &COptions::macAddress}, {{"-P"}, &COptions::permanentMac},
    };
    for (const Case& c : cases) {
        // Labels failures with the row's first argument.
        SCOPED_TRACE(c.args[0]);
        Parsed p = parse(c.args);
        EXPECT_EQ(p.result, 0);
        EXPECT_TRUE(p.o.*c.flag);
        EXPECT_EQ(p.err, "");
    }
}

// The rows show the value rules. --sound with no value gives 1 and --led with no value gives 0.
// "-a x" leaves sound 0, and " -5" is taken as -5 with no range check. For led, "10", "-1" and "x"
// all give 0 while "9" stays 9. Each -v adds one, so "-vv --verbose" gives 3. --origserial does
// not set device.
TEST(Options, NumbersAndStrings) {
    struct Case {
        std::vector<std::string> args;
        int sound, led, verbose;
        std::string device;
    };
    const Case cases[] = {
        {{"--sound"}, 1, -1, 0, ""},
        {{"--sound=2"}, 2, -1, 0, ""},
        {{"-a2"}, 2, -1, 0, ""},
        {{"-a", "2"}, 2, -1, 0, ""},
        {{"-a", " -5"}, -5, -1, 0, ""},
        {{"-a", "x"}, 0, -1, 0, ""},
        {{"-l", "10"}, 0, 0, 0, ""},
        {{"-l", "-1"}, 0, 0, 0, ""},
        {{"-l", "x"}, 0, 0, 0, ""},
        {{"-l", "9"}, 0, 9, 0, ""},
        {{"-l7"}, 0, 7, 0, ""},
        {{"--led"}, 0, 0, 0, ""},
        {{"--led=3"}, 0, 3, 0, ""},
        {{"-v", "-v", "-v"}, 0, -1, 3, ""},
        {{"-vv", "--verbose"}, 0, -1, 3, ""},
        {{"-d", "/dev/sdb"}, 0, -1, 0, "/dev/sdb"},
        {{"--device=img"}, 0, -1, 0, "img"},
        {{"--origserial", "/dev/sdc"}, 0, -1, 0, ""},
        {{"-w", "1234"}, 0, -1, 0, ""},
        {{"-p", "stray", "-f"}, 0, -1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Parsed p = parse(c.args);
        // Every row returns 0, even when a value was out of range or not a number.
        EXPECT_EQ(p.result, 0);
        EXPECT_EQ(p.o.sound, c.sound);
        EXPECT_EQ(p.o.led, c.led);
        EXPECT_EQ(p.o.verbose, c.verbose);
        EXPECT_EQ(p.o.device, c.device);
    }
}

// The short -a needs a value ("-a2" and "-a 2" both work), so a bare -a at the end is an error.
// The error is only printed: process still returns 0, sound keeps its default and the earlier -m
// still counts.
TEST(Options, MissingArgumentIsReportedAndIgnored) {
    Parsed p = parse({"-m", "-a"});
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.o.sound, 0);
    EXPECT_TRUE(p.o.applModel);
    EXPECT_EQ(p.err, "dravik: option requires an argument -- 'a'\n");
}

// The rows show the serial rules. A serial shorter than four characters, including an empty one,
// gets the length message. "0000", "-1234", "abcd" and values past 9223372036854775807 (the
// largest signed 64-bit value) are rejected, and the text is printed exactly as given. A leading
// space, a plus sign or trailing letters after the digits are accepted.
TEST(Options, SerialNumberCheck) {
    struct Case {
        const char* serial;
        int result;
        const char* err;
    };
    const Case cases[] = {
        {"123", -1, "Enter a at least 4 digit serial number!\n"},
        {"", -1, "Enter a at least 4 digit serial number!\n"},
        {"0000", -1, "0000 is not a valid serial number\n"},
        {"-1234", -1, "-1234 is not a valid serial number\n"},
        {"abcd", -1, "abcd is not a valid serial number\n"},
        {"1234567890123456789012345", -1, "1234567890123456789012345 is not a valid serial number\n"},
        {"9223372036854775808", -1, "9223372036854775808 is not a valid serial number\n"},
        {"%s%n", -1, "%s%n is not a valid serial number\n"},
        {"9223372036854775807", 0, ""},
        {"1234abc", 0, ""},
        {" 1234", 0, ""},
        {"+0042", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        Parsed p = parse({"-w", c.serial});
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.err, c.err);
        // writeSerial is set and the serial is stored word for word even when the check fails with
        // -1.
        EXPECT_TRUE(p.o.writeSerial);
        EXPECT_EQ(p.o.serial, c.serial);
    }
}

// ---- help texts, through the real binary ----

const std::string kHead = "usage:\n-----\n\ndravik [options]\n\n";

// The general help text. The Help tests expect it on stderr, after the shared kHead banner.
const std::string kGeneral =
    kHead +
    "where options may be:\n"
    "-b\t--biosversion\t\t\tshow bios version string\n"
    "-m\t--applmodel\t\t\tdetect appliance model\n"
    "-c\t--applmodel2\t\t\tdetect appliance model and port mapping\n"
    "-t\t--vellicorn\t\t\tdetect Vesmarin Sorvenal WAN appliances\n"
    "-E\t--encrypted\t\t\tdetect encrypted appliances\n"
    "-r\t--origserial\t\t\tread serial number from device given with -d\n"
    "-w\t--writeserial <serial number>\twrite serial number\n"
    "-a\t--sound [1/2]\t\t\tplay sounds through pc speaker\n"
    "-e\t--report\t\t\tgenerate extended report\n"
    "-s\t--parsedserial\t\t\tread serial number (device will be searched automatically)\n"
    "-d\t--device <device name>\t\tdevice used for writing/reading operations where applicable\n"
    "-x\t--virt\t\t\t\tshow virtualization method\n"
    "-y\t--subvirt\t\t\tshow virtualization sub-method\n"
    "-l\t--led [0-9]\t\t\tindicate status via front-panel LED\n"
    "-v\t--verbose\t\t\tshow verbose output\n"
    "-M\t--macaddr\t\t\tshow configured mac address of all interfaces(-MP) for permanent mac \n"
    "-h\t--help\t\t\t\tguess what\n";

// The led topic, with one line for each value 0..9.
const std::string kLed =
    kHead +
    "for option:\n"
    "-l\t--led [0-9]\t\t\tindicate status via front-panel LED\n"
    "\t\t\t\t\t\t0 .. none\n"
    "\t\t\t\t\t\t1 .. red, solid\n"
    "\t\t\t\t\t\t2 .. red, blinking\n"
    "\t\t\t\t\t\t3 .. red, blinking, fast\n"
    "\t\t\t\t\t\t4 .. yellow, solid\n"
    "\t\t\t\t\t\t5 .. yellow, blinking\n"
    "\t\t\t\t\t\t6 .. yellow, blinking, fast\n"
    "\t\t\t\t\t\t7 .. green, solid\n"
    "\t\t\t\t\t\t8 .. green, blinking\n"
    "\t\t\t\t\t\t9 .. green, blinking, fast\n"
    "\n";

const std::string kSound =
    kHead +
    "for option:\n"
    "-a\t--sound [1/2]\t\t\tplay sounds through pc speaker\n"
    "\t\t\t\t\tfor a buzzer:\n"
    "\t\t\t\t\t\t1 .. 3 x short\n"
    "\t\t\t\t\t\t2 .. 5 x long\n"
    "\t\t\t\t\tfor a PC speaker:\n"
    "\t\t\t\t\t\t1 .. 3 x trio (third third)\n"
    "\t\t\t\t\t\t2 .. 1 x third\n"
    "\n";

// Runs the real binary. A help text goes to stderr with exit status 0. An unknown topic instead
// gives a "Sorry" line on stdout and nothing on stderr. A topic matches when it begins with "led"
// or "sound", so "ledfoo" and "sounds" match but "soun" does not. The last row exits 0 even though
// "-w 1" is too short a serial, because nothing after -h is processed.
TEST(Help, TextsByTopic) {
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
    };
    const Case cases[] = {
        {{"-h"}, "", kGeneral},
        {{"--help"}, "", kGeneral},
        {{"-h", "led"}, "", kGeneral},  // an optional argument must be attached
        {{"-hled"}, "", kLed},
        {{"-hledfoo"}, "", kLed},
        {{"--help=led"}, "", kLed},
        {{"-hsounds"}, "", kSound},
        {{"--help=sound"}, "", kSound},
        {{"-hsoun"}, "Sorry, no detailed help available for soun\n\n", ""},
        {{"-hx"}, "Sorry, no detailed help available for x\n\n", ""},
        {{"-h%s%s%n"}, "Sorry, no detailed help available for %s%s%n\n\n", ""},
        {{"-m", "-h", "-w", "1"}, "", kGeneral},  // nothing after -h is looked at
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        testsupport::RunResult r = testsupport::runDravik(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// The usage line names only the last part of argv[0]: the path dir/tool becomes "tool".
TEST(Help, ProgramNameIsTheLastPathComponent) {
    testsupport::TempDir dir;
    std::string link = dir.path() + "/tool";
    // DRAVIK_BINARY is the path of the built program. ASSERT stops the test if the link cannot be
    // made.
    ASSERT_EQ(symlink(DRAVIK_BINARY, link.c_str()), 0);
    testsupport::RunResult r = testsupport::run({link, "-hled"});
    // rfind(s, 0) == 0 checks that the text starts with s.
    EXPECT_EQ(r.err.rfind("usage:\n-----\n\ntool [options]\n\nfor option:\n", 0), 0u);
    // bash's exec -a sets argv[0] to the literal text '%s%n', and the usage line must show that
    // text unchanged.
    testsupport::RunResult odd = testsupport::run({"/bin/bash", "-c", "exec -a '%s%n' " DRAVIK_BINARY " -h"});
    EXPECT_EQ(odd.err.rfind("usage:\n-----\n\n%s%n [options]\n\nwhere", 0), 0u);
}

}  // namespace
