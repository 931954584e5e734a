// The command line: flags, counts and strings for the entry point.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

class COptions {
public:
    COptions() = default;
    virtual ~COptions() = default;

    // 0 when the options are accepted, -1 after a message. Ends the process
    // itself after a help text (0) and when the partition question is
    // declined (1).
    int process(int argc, char* argv[]);

    static void usage(const char* progName, const char* topic);

    bool biosVersion = false;
    bool applModel = false;
    bool applModel2 = false;
    bool origSerial = false;
    bool writeSerial = false;
    std::string serial;
    int sound = 0;
    int led = -1;
    bool report = false;
    bool parsedSerial = false;
    std::string device;
    // The device number of the partition that `device` named when the
    // partition question was answered "yes"; none when none was asked or
    // its number could not be told.
    std::optional<dev_t> confirmedPartition;
    int verbose = 0;
    bool force = false;
    bool virt = false;
    bool subVirt = false;
    bool signature = false;
    bool signatureSorted = false;
    bool vellicorn = false;
    bool encrypted = false;
    bool macAddress = false;
    bool permanentMac = false;
};
