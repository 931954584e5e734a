// Buzzer choice, sound patterns and silencing on a tool object whose model
// is set by the test; the machine is reached only through a recording fake.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <string>
#include <typeinfo>
#include <vector>

#include "buzzer.h"
#include "deviceio_fake.h"
#include "devio.h"
#include "dravik.h"
#include "interrupt.h"

namespace {

using Log = std::vector<std::string>;
using testsupport::FakeDeviceIo;

// The exact entry the fake logs when the PC speaker path asks for its module; the trailing & runs
// the load in the background, so playing never waits for it.
const std::string kModprobe = "system(/sbin/modprobe pcspkr > /dev/null 2>&1 &)";

// Clears any interrupt noted by an earlier test first, since a noted interrupt ends a pattern at
// once. It also sets the model as already scanned, so each case picks its buzzer from the string
// given here.
std::unique_ptr<CDravik> toolFor(const std::string& model, int verbosity = 0) {
    dravik::clearInterrupt();
    auto tool = std::make_unique<CDravik>(verbosity);
    tool->modelScanned = true;
    tool->model = model;
    return tool;
}

// One console tone request on the fake's descriptor 42, with the length in milliseconds in the
// high 16 bits and the period in the low 16. For example, tone(100, 1140) is (0x64 << 16) | 0x474
// = 0x640474.
Log tone(unsigned ms, unsigned period) {
    return {"ioctl(42, 0x4b30, " + testsupport::hex((ms << 16) | period) + ")"};
}

TEST(Sound, BuzzerChoiceByModel) {
    FakeDeviceIo io;
    struct Case {
        const char* model;
        const std::type_info* driver;  // nullptr: PC speaker
    };
    // Matching is exact: "q71", "Q715", "Q950" and "Q362 " with its trailing space get no buzzer,
    // so they fall to the PC speaker, as do "VM" and the empty model.
    const Case cases[] = {
        {"Q36", &typeid(CBuzzerStd)},     {"Q71", &typeid(CBuzzerStd)},      {"Q73", &typeid(CBuzzerStd)},
        {"Q362", &typeid(CBuzzerStd)},    {"Q364", &typeid(CBuzzerStd)},     {"Q715b", &typeid(CBuzzerStd)},
        {"M540", &typeid(CBuzzerStd)},    {"Q950c", &typeid(CBuzzerSC1911)}, {"Q310b", &typeid(CBuzzerSC1911)},
        {"M310", &typeid(CBuzzerSC1911)}, {"Q362R", &typeid(CBuzzerR)},      {"Q364R", &typeid(CBuzzerR)},
        {"Q28", &typeid(CBuzzerQx28)},    {"Q628", &typeid(CBuzzerQx28)},    {"M28", &typeid(CBuzzerQx28)},
        {"M628", &typeid(CBuzzerQx28)},   {"Q950d", &typeid(CBuzzerIPMI)},   {"Q310c", &typeid(CBuzzerIPMI)},
        {"M310c", &typeid(CBuzzerIPMI)},  {"VM", nullptr},                   {"", nullptr},
        {"Q950", nullptr},                {"q71", nullptr},                  {"Q715", nullptr},
        {"Q362 ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        auto tool = toolFor(c.model);
        // The returned object is wrapped here so that each case deletes it.
        std::unique_ptr<CBuzzer> b(tool->getBuzzer());
        if (c.driver == nullptr) {
            EXPECT_EQ(b, nullptr);
        } else {
            ASSERT_NE(b, nullptr);
            // Compares the object's type against the expected driver class.
            EXPECT_EQ(typeid(*b), *c.driver);
        }
    }
}

TEST(Sound, BuzzerPatterns) {
    // The waits of a pattern (beeps and the pauses between them) and how
    // often the buzzer was switched on.
    struct Case {
        const char* model;
        int pattern;
        std::string on;  // the log entry that switches this buzzer on
        int beeps;
        std::vector<unsigned long> waits;
    };
    const std::string stdOn = "outb(0x8, 0x4f)", rOn = "outb(0x2, 0xa26)";
    // Waits are in microseconds: 0.1 s for a short beep or pause and 0.5 s for a long beep. The R
    // models take ten times as long. Pattern 1 gives 3 beeps with 2 pauses (5 waits), and pattern
    // 2 gives 5 long beeps with 4 short pauses (9 waits).
    const unsigned long s = 100000, L = 500000, rs = 1000000, rl = 5000000;
    // Patterns 3 and -4 play the same as pattern 1 on this buzzer.
    const Case cases[] = {
        {"Q71", 1, stdOn, 3, {s, s, s, s, s}},
        {"Q71", 3, stdOn, 3, {s, s, s, s, s}},
        {"Q71", -4, stdOn, 3, {s, s, s, s, s}},
        {"Q71", 2, stdOn, 5, {L, s, L, s, L, s, L, s, L}},
        {"Q71", 0, stdOn, 0, {}},
        {"Q362R", 1, rOn, 3, {rs, rs, rs, rs, rs}},
        {"Q362R", 2, rOn, 5, {rl, rs, rl, rs, rl, rs, rl, rs, rl}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " pattern " + std::to_string(c.pattern));
        FakeDeviceIo io;
        auto tool = toolFor(c.model);
        EXPECT_EQ(tool->playSound(c.pattern), 0);
        Log waits;
        for (unsigned long w : c.waits) waits.push_back("sleep(" + std::to_string(w) + ")");
        EXPECT_EQ(io.only("sleep"), waits);
        EXPECT_EQ(io.only(c.on).size(), static_cast<size_t>(c.beeps));
        // The buzzer path never starts the module load.
        EXPECT_EQ(io.only("system"), Log());
        if (c.pattern == 0) {
            // Pattern 0 is the driver's stop: the buzzer switched off only.
            EXPECT_EQ(io.log, Log({"iopl(3)", "outb(0x87, 0x4e)", "outb(0x87, 0x4e)", "outb(0xe0, 0x4e)",
                                   "outb(0x0, 0x4f)", "outb(0xe1, 0x4e)", "outb(0x0, 0x4f)", "outb(0xaa, 0x4e)",
                                   "iopl(0)"}));
        }
    }
}

TEST(Sound, PcSpeakerPatterns) {
    // Three rounds of 100 ms tones with periods 1140, 905 and 761, and a 0.1 s wait before every
    // tone but the first: 9 tones and 8 waits.
    Log trio;
    for (int i = 0; i < 3; ++i) {
        for (unsigned period : {1140u, 905u, 761u}) {
            if (!trio.empty()) trio.push_back("sleep(100000)");
            Log t = tone(100, period);
            trio.insert(trio.end(), t.begin(), t.end());
        }
    }
    // Pattern 2 on the speaker is one short tone, a pause, then tone(300, 806), which is
    // 0x12c0326.
    Log third = tone(100, 761);
    third.push_back("sleep(100000)");
    third.push_back(tone(300, 806)[0]);

    struct Case {
        const char* model;
        int pattern;
        Log tones;
    };
    // Patterns 3 and 0 send no tone, but the console is still opened, the module asked for, and
    // the console closed.
    const Case cases[] = {
        {"VM", 1, trio}, {"", 1, trio}, {"Q950", 2, third}, {"VM", 3, {}}, {"VM", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " pattern " + std::to_string(c.pattern));
        FakeDeviceIo io;
        // Lets the fake's open of the console succeed; it hands back descriptor 42.
        io.devices.insert("/dev/tty0");
        auto tool = toolFor(c.model);
        EXPECT_EQ(tool->playSound(c.pattern), 0);
        Log expected = {"open(/dev/tty0)", kModprobe};
        expected.insert(expected.end(), c.tones.begin(), c.tones.end());
        expected.push_back("close(42)");
        EXPECT_EQ(io.log, expected);
    }
}

TEST(Sound, StopSound) {
    struct Case {
        const char* model;
        Log expected;
    };
    // The PC speaker is stopped with a 0 request. "Q310c" lists no /dev/ipmi0 among the fake's
    // devices, so its open fails and a message goes to standard output, yet stopSound still
    // returns 0.
    const Case cases[] = {
        {"VM", {"open(/dev/tty0)", kModprobe, "ioctl(42, 0x4b2f, 0x0)", "close(42)"}},
        {"Q362R", {"iopl(3)", "outb(0x93, 0xa25)", "outb(0x0, 0xa26)", "iopl(0)"}},
        {"Q310c", {"open(/dev/ipmi0)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        FakeDeviceIo io;
        io.devices.insert("/dev/tty0");
        auto tool = toolFor(c.model);
        testing::internal::CaptureStdout();
        EXPECT_EQ(tool->stopSound(), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(io.log, c.expected);
        EXPECT_EQ(out, c.model == std::string("Q310c") ? "could not open /dev/ipmi0\n" : "");
    }
}

// No device is inserted, so the console open fails and both calls return -1.
TEST(Sound, NoConsole) {
    // Without /dev/tty0 nothing else happens; only a verbose run says so.
    for (int verbosity : {0, 1}) {
        for (bool stopping : {false, true}) {
            SCOPED_TRACE(std::to_string(verbosity) + (stopping ? " stop" : " play"));
            FakeDeviceIo io;
            auto tool = toolFor("VM", verbosity);
            testing::internal::CaptureStderr();
            EXPECT_EQ(stopping ? tool->stopSound() : tool->playSound(1), -1);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), verbosity ? "Could not open device!\n" : "");
            EXPECT_EQ(io.log, Log({"open(/dev/tty0)"}));
        }
    }
}

TEST(Sound, InterruptEndsThePatternAtOnce) {
    {
        SCOPED_TRACE("PC speaker: SIGINT in the third pause");
        FakeDeviceIo io;
        io.devices.insert("/dev/tty0");
        int waits = 0;
        // A sleep that returns false stands for a wait cut short. Waits 1 and 2 pass and the third
        // fails, so three tones were sent, and the console is still closed.
        io.onSleep = [&waits](unsigned long) {
            if (++waits < 3) return true;
            dravik::noteInterrupt(SIGINT);
            return false;
        };
        auto tool = toolFor("VM");
        EXPECT_EQ(tool->playSound(1), 0);
        EXPECT_EQ(io.only("ioctl").size(), 3u);
        EXPECT_EQ(io.log.back(), "close(42)");
    }
    {
        SCOPED_TRACE("buzzer: SIGINT during the first long beep");
        FakeDeviceIo io;
        // The very first wait, the 5 s beep, fails. The buzzer is switched off right away and iopl
        // is dropped, with no pause or further beep.
        io.onSleep = [](unsigned long) {
            dravik::noteInterrupt(SIGINT);
            return false;
        };
        auto tool = toolFor("Q362R");
        EXPECT_EQ(tool->playSound(2), 0);
        // The beep that was sounding is switched off, and no other follows.
        EXPECT_EQ(io.log, Log({"iopl(3)", "outb(0x93, 0xa25)", "outb(0x2, 0xa26)", "sleep(5000000)",
                               "outb(0x93, 0xa25)", "outb(0x0, 0xa26)", "iopl(0)"}));
    }
    {
        SCOPED_TRACE("buzzer: SIGINT in a pause between beeps");
        FakeDeviceIo io;
        int waits = 0;
        // The first wait (the beep) passes and the second (the pause) fails, so the buzzer was
        // switched on once.
        io.onSleep = [&waits](unsigned long) {
            if (++waits < 2) return true;
            dravik::noteInterrupt(SIGINT);
            return false;
        };
        auto tool = toolFor("Q71");
        EXPECT_EQ(tool->playSound(1), 0);
        EXPECT_EQ(io.only("outb(0x8, 0x4f)").size(), 1u);
        EXPECT_EQ(io.only("sleep").size(), 2u);
    }
}

// The machine's own waits between beeps and tones (no fake here) end as
// soon as an interrupt arrives, not when their time is up.
TEST(Sound, RealWaitsEndAtTheInterrupt) {
    // Must come before any pthread_kill below, so the three signals are noted instead of taking
    // their default action on the test process.
    dravik::catchInterrupts();
    dravik::clearInterrupt();
    {
        // Without one, a wait runs its time.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(dravik::deviceIo().sleep(30000));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    }
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        dravik::clearInterrupt();
        // The signal is aimed at this thread so that it interrupts this thread's own wait; a
        // signal sent to the whole process could be taken by the signaller thread instead.
        const pthread_t waiting = pthread_self();
        std::thread signaller([waiting, sig] {
            // The 50 ms delay lets the 5 s wait begin first. The 2000 ms bound then shows the wait
            // ended early rather than running its time.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            pthread_kill(waiting, sig);
        });
        const auto start = std::chrono::steady_clock::now();
        const bool waited = dravik::deviceIo().sleep(5000000);
        const auto took = std::chrono::steady_clock::now() - start;
        signaller.join();
        EXPECT_FALSE(waited);
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 2000);
        // Once one has arrived, a further wait does not even begin.
        const auto again = std::chrono::steady_clock::now();
        EXPECT_FALSE(dravik::deviceIo().sleep(5000000));
        const auto tookAgain = std::chrono::steady_clock::now() - again;
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(tookAgain).count(), 1000);
    }
    // Leaves no noted interrupt behind for the tests that follow.
    dravik::clearInterrupt();
}

}  // namespace
