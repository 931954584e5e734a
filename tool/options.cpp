/*
 * Command-line parsing fills the COptions flags and values from getopt_long. It then checks any
 * serial number to be written and, when the device named is a partition, asks on the terminal
 * before going on. usage prints either the general help or the help for one topic, and process
 * calls it for -h and then exits. process returns 0 or -1. Help and a refused partition end the
 * process directly instead of returning.
 */
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "diskutil.h"

namespace {

// A letter followed by one colon takes a required argument, and "h::" an optional one. In short
// form an optional argument must be attached, as in -hled. 'p' is accepted but has no case of its
// own, so it does nothing.
const char* const kShortOptions = "a:ctd:rw:bvfmseph::xySol:EMP";

// The long forms return the same letters as the short ones. For the optional_argument entries,
// getopt_long passes an argument only in the --led=5 form, and optarg is null otherwise.
const struct option kLongOptions[] = {
    {"biosversion", no_argument, nullptr, 'b'},
    {"applmodel", no_argument, nullptr, 'm'},
    {"applmodel2", no_argument, nullptr, 'c'},
    {"vellicorn", no_argument, nullptr, 't'},
    {"origserial", required_argument, nullptr, 'r'},
    {"writeserial", required_argument, nullptr, 'w'},
    {"sound", optional_argument, nullptr, 'a'},
    {"led", optional_argument, nullptr, 'l'},
    {"report", no_argument, nullptr, 'e'},
    {"parsedserial", no_argument, nullptr, 's'},
    {"device", required_argument, nullptr, 'd'},
    {"virt", no_argument, nullptr, 'x'},
    {"subvirt", no_argument, nullptr, 'y'},
    {"signature", no_argument, nullptr, 'S'},
    {"signaturesorted", no_argument, nullptr, 'o'},
    {"help", optional_argument, nullptr, 'h'},
    {"verbose", no_argument, nullptr, 'v'},
    {"force", no_argument, nullptr, 'f'},
    {"encrypted", no_argument, nullptr, 'E'},
    {"macaddress", no_argument, nullptr, 'M'},
    {nullptr, 0, nullptr, 0},
};

// Every help text starts with this head; %s is the program name.
const char* const kHelpHead = "usage:\n-----\n\n%s [options]\n\n";

const char* const kHelpGeneral =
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

const char* const kHelpLed =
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

const char* const kHelpSound =
    "for option:\n"
    "-a\t--sound [1/2]\t\t\tplay sounds through pc speaker\n"
    "\t\t\t\t\tfor a buzzer:\n"
    "\t\t\t\t\t\t1 .. 3 x short\n"
    "\t\t\t\t\t\t2 .. 5 x long\n"
    "\t\t\t\t\tfor a PC speaker:\n"
    "\t\t\t\t\t\t1 .. 3 x trio (third third)\n"
    "\t\t\t\t\t\t2 .. 1 x third\n"
    "\n";

// The end pointer is not checked, so non-numeric text reads as 0 and "3x" reads as 3.
int readInt(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

// A serial number must begin with a positive decimal number that fits 64 bits.
bool validSerialNumber(const std::string& serial) {
    const char* begin = serial.c_str();
    char* end = nullptr;
    errno = 0;
    // errno is cleared first so that ERANGE can only come from this call. Trailing text is
    // allowed: "12ab" passes, while "-5", "0000" and "abc" fail.
    long long value = std::strtoll(begin, &end, 10);
    return end != begin && errno != ERANGE && value > 0;
}

}  // namespace

void COptions::usage(const char* progName, const char* topic) {
    // Only the part after the last slash is shown, so "/usr/bin/dravik" prints as "dravik".
    const char* name = std::strrchr(progName, '/');
    name = name ? name + 1 : progName;

    const char* body = nullptr;
    if (topic == nullptr) {
        body = kHelpGeneral;
    } else if (std::strncmp(topic, "led", 3) == 0) {
        body = kHelpLed;
    } else if (std::strncmp(topic, "sound", 5) == 0) {
        body = kHelpSound;
    } else {
        // An unknown topic goes to standard output with no usage head; the known topics go to
        // standard error.
        std::printf("Sorry, no detailed help available for %s\n\n", topic);
        std::fflush(stdout);
        return;
    }
    std::fprintf(stderr, kHelpHead, name);
    std::fputs(body, stderr);
}

int COptions::process(int argc, char* argv[]) {
    optind = 0;  // full re-initialisation of getopt, so process() can run again
    int c;
    while ((c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
        switch (c) {
        case 'b': biosVersion = true; break;
        case 'm': applModel = true; break;
        case 'c': applModel2 = true; break;
        case 't': vellicorn = true; break;
        case 'r': origSerial = true; break;
        case 'w':
            writeSerial = true;
            serial = optarg;
            break;
        // -a without an argument means 1, and non-numeric text means 0.
        case 'a': sound = optarg ? readInt(optarg) : 1; break;
        case 'l':
            if (optarg) {
                int value = readInt(optarg);
                // The cast to unsigned turns negative values into large ones, so "-l 12" and "-l
                // -3" both give 0, while "-l 7" gives 7.
                led = static_cast<unsigned>(value) <= 9 ? value : 0;
            } else {
                led = 0;
            }
            break;
        case 'e': report = true; break;
        case 's': parsedSerial = true; break;
        case 'd': device = optarg; break;
        case 'x': virt = true; break;
        case 'y': subVirt = true; break;
        case 'S': signature = true; break;
        case 'o': signatureSorted = true; break;
        case 'h':
            // The process exits with 0 at once, so no option after -h is read and none of the
            // later checks run.
            usage(argv[0], optarg);
            std::exit(0);
        // Each -v adds one, so -vv gives a verbosity of 2.
        case 'v': ++verbose; break;
        case 'f': force = true; break;
        case 'E': encrypted = true; break;
        case 'M': macAddress = true; break;
        case 'P': permanentMac = true; break;
        default: break;  // 'p', and getopt_long's own complaints
        }
    }

    if (writeSerial) {
        // The length is checked before the number itself: "123" fails here, while "0000" passes
        // here and then fails validSerialNumber.
        if (serial.size() < 4) {
            std::fprintf(stderr, "Enter a at least 4 digit serial number!\n");
            return -1;
        }
        if (!validSerialNumber(serial)) {
            std::fprintf(stderr, "%s is not a valid serial number\n", serial.c_str());
            return -1;
        }
    }

    if (!device.empty() && vesm::diskutil::isPartition(device)) {
        // The device the question is about, as the lookup that asks it
        // found it: only that one is the partition confirmed.
        const std::optional<dev_t> asked = vesm::diskutil::partitionNumber(device);
        std::fprintf(stderr,
                     "WARNING: %s does not look like a disk drive, but like a partition. "
                     "Proceeding may damage this partition seriously.\n"
                     "Do you really want to proceed? [yes/no] ",
                     device.c_str());
        std::fflush(stderr);
        char answer[255];
        // End of input, or any answer not starting with "yes", exits with 1 instead of returning.
        // "yesss" counts as yes.
        if (std::fgets(answer, sizeof answer, stdin) == nullptr || std::strncmp(answer, "yes", 3) != 0)
            std::exit(1);
        // This is set only after consent, so it stays empty whenever no partition was confirmed.
        confirmedPartition = asked;
    }
    return 0;
}
