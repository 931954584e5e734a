// The whole program interrupted while one of its outside commands runs: a
// stand-in ipmitool or lsblk that sleeps, on a fake machine inside a private
// mount namespace. The signal ends the command, its children and the run at
// once, as it does at any other moment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "physmem.h"
#include "testsupport.h"

namespace {

// Firmware naming an appliance whose buzzer is switched by ipmitool.
void writeIpmiBuzzerFirmware(const std::string& path) {
    using testsupport::Bytes;
    Bytes fields(0x1b - 4, 0);
    fields[0] = 1;  // manufacturer: string 1
    fields[1] = 2;  // product name: string 2
    const Bytes table = testsupport::concat(
        {testsupport::smbiosStructure(1, 1, fields, {"Vesmarin", "Sorvenal Firewall Q950d"}),
         testsupport::smbiosEndOfTable()});
    testsupport::PhysMemImage mem;
    mem.put(0xF0000, testsupport::entryPoint21(0xF1000, static_cast<uint16_t>(table.size()), 2));
    mem.put(0xF1000, table);
    mem.write(path);
}

struct Interrupted {
    std::string status;    // "status=N" as the shell reports it
    long milliseconds;     // from the first signal to the end of the run (or a huge number)
    bool lingering;        // the command's sleeping child outlived the run
    std::string out, err;  // of dravik
    std::string shellErr;
};

// Runs dravik with `args` on a machine whose /dev is a tmpfs of its own
// (null, ipmi0 and tty0 are null devices; mem is dir/mem when the test wrote
// one) and whose /usr/bin shows the stand-ins in dir/bin first. A stand-in
// that sleeps writes the sleeping child's process id to dir/sleeper; then
// the `signals` go to dravik alone, one after the other.
Interrupted interruptDuringCommand(const testsupport::TempDir& dir, const std::string& args,
                                   const std::vector<std::string>& signals) {
    std::string kills;
    for (const std::string& sig : signals) kills += "kill -" + sig + " $p\n";
    const std::string script =
        "set -e\n"
        "T='" + dir.path() + "'\n"
        "mount --make-rprivate /\n"
        + testsupport::ownDevLines() +
        "mknod /dev/ipmi0 c 1 3\n"
        "mknod /dev/tty0 c 1 3\n"
        "if [ -e \"$T/mem\" ]; then cp \"$T/mem\" /dev/mem; fi\n"
        "chmod +x \"$T\"/bin/*\n"
        "mount -t overlay overlay -o \"lowerdir=$T/bin:/usr/bin\" /usr/bin\n"
        "set +e\n"
        "'" DRAVIK_BINARY "' " + args + " >\"$T/out\" 2>\"$T/err\" &\n"
        "p=$!\n"
        "i=0\n"
        "until [ -s \"$T/sleeper\" ]; do\n"
        "  i=$((i+1)); [ $i -gt 500 ] && break; sleep 0.01\n"
        "done\n"
        "start=$(date +%s%N)\n" +
        kills +
        "wait $p\n"
        "echo status=$?\n"
        "echo $(( ($(date +%s%N) - start) / 1000000 ))\n"
        "s=$(cat \"$T/sleeper\" 2>/dev/null)\n"
        "i=0\n"
        "while [ -n \"$s\" ] && [ -e /proc/$s ] && [ \"$(cut -d' ' -f3 /proc/$s/stat 2>/dev/null)\" != Z ]; do\n"
        "  i=$((i+1)); if [ $i -gt 100 ]; then echo lingering; kill -KILL $s; break; fi; sleep 0.01\n"
        "done\n";
    testsupport::RunResult r = testsupport::run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script});
    Interrupted result{};
    const std::string::size_type statusEnd = r.out.find('\n');
    result.status = r.out.substr(0, statusEnd == std::string::npos ? r.out.size() : statusEnd + 1);
    result.milliseconds = statusEnd == std::string::npos ? 1L << 30 : std::atol(r.out.c_str() + statusEnd + 1);
    result.lingering = r.out.find("lingering") != std::string::npos;
    result.out = testsupport::readFile(dir.path() + "/out");
    result.err = testsupport::readFile(dir.path() + "/err");
    result.shellErr = r.err;
    return result;
}

const char* const kIpmiOn = "raw 0x1c 0x0a 0x02 0x00 0x01\n";
const char* const kIpmiOff = "raw 0x1c 0x0a 0x02 0x00 0x00\n";

TEST(InterruptProgram, SignalDuringIpmitoolEndsTheRunAtOnceAndSilences) {
    REQUIRE_MOUNT_NAMESPACE();
    struct Case {
        std::vector<std::string> signals;
        const char* status;  // as a shell reports an end by the signal
    };
    const Case cases[] = {
        {{"INT"}, "status=0\n"},
        {{"TERM"}, "status=143\n"},
        {{"HUP"}, "status=129\n"},
        // A SIGINT after a termination signal changes nothing.
        {{"TERM", "INT"}, "status=143\n"},
        {{"HUP", "INT"}, "status=129\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.signals));
        testsupport::TempDir dir;
        writeIpmiBuzzerFirmware(dir.path() + "/mem");
        // Logs every call; the first "on" sleeps as a hanging controller does.
        dir.write("bin/ipmitool",
                  "#!/bin/sh\n"
                  "echo \"$*\" >>'" + dir.path() + "/calls'\n"
                  "if [ \"$6\" = 0x01 ] && [ ! -e '" + dir.path() + "/sleeper' ]; then\n"
                  "  sleep 5 & echo $! >'" + dir.path() + "/sleeper'\n"
                  "  wait\n"
                  "fi\n");
        Interrupted r = interruptDuringCommand(dir, "-a 1", k.signals);
        EXPECT_EQ(r.status, k.status) << r.shellErr << r.err;
        EXPECT_LT(r.milliseconds, 1000);
        EXPECT_FALSE(r.lingering);
        // One beep begun, then only the silencing.
        EXPECT_EQ(testsupport::readFile(dir.path() + "/calls"), std::string(kIpmiOn) + kIpmiOff);
        EXPECT_EQ(r.out, "");
    }
}

TEST(InterruptProgram, SigtermDuringLsblkEndsTheRunAtOnce) {
    REQUIRE_MOUNT_NAMESPACE();
    testsupport::TempDir dir;
    // Hangs as lsblk does on a dying disk.
    dir.write("bin/lsblk",
              "#!/bin/sh\n"
              "sleep 5 & echo $! >'" + dir.path() + "/sleeper'\n"
              "wait\n");
    Interrupted r = interruptDuringCommand(dir, "-s", {"TERM"});
    EXPECT_EQ(r.status, "status=143\n") << r.shellErr << r.err;
    EXPECT_LT(r.milliseconds, 1000);
    EXPECT_FALSE(r.lingering);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(testsupport::withoutDmiNotes(r.err), "");
}

}  // namespace
