// The buzzer drivers' exact port, device, command and wait sequences,
// recorded through a fake device layer.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "buzzer.h"
#include "deviceio_fake.h"

namespace {

using Log = std::vector<std::string>;
using testsupport::FakeDeviceIo;
using testsupport::hex;

// Joins several expected fragments into one log, in order.
Log seq(std::initializer_list<Log> parts) {
    Log out;
    for (const Log& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Log outb(unsigned value, unsigned port) { return {"outb(" + hex(value) + ", " + hex(port) + ")"}; }
// An index/data register write: the register number goes to index, then the value goes to index +
// 1. E.g. reg(0x4e, 0x07, 0x09) gives outb(0x07, 0x4e), then outb(0x09, 0x4f).
Log reg(unsigned index, unsigned r, unsigned value) { return seq({outb(r, index), outb(value, index + 1)}); }
Log sleep(unsigned long us) { return {"sleep(" + std::to_string(us) + ")"}; }
Log inl(unsigned port) { return {"inl_p(" + hex(port) + ")"}; }
Log outl(unsigned value, unsigned port) { return {"outl_p(" + hex(value) + ", " + hex(port) + ")"}; }
// Each port sequence is bracketed by raising the I/O privilege to level 3 and dropping it back to
// 0.
const Log kRaise = {"iopl(3)"};
const Log kDrop = {"iopl(0)"};

// One step of a driver's life and the exact log it must leave.
struct Step {
    const char* what;
    std::function<void(std::unique_ptr<CBuzzer>&)> act;
    Log expected;
};

template <class Driver>
void checkSteps(FakeDeviceIo& io, const std::vector<Step>& steps) {
    // One driver lives across all steps, so a later step sees what earlier ones left. The log is
    // cleared per step, so each expected log covers only that step.
    std::unique_ptr<CBuzzer> driver;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        io.log.clear();
        s.act(driver);
        EXPECT_EQ(io.log, s.expected);
    }
}

template <class Driver>
Step create(Log expected) {
    return {"create", [](std::unique_ptr<CBuzzer>& d) { d.reset(new Driver); }, std::move(expected)};
}
Step beep(unsigned us, Log expected) {
    return {"beep", [us](std::unique_ptr<CBuzzer>& d) { d->beep(us); }, std::move(expected)};
}
Step stop(Log expected) {
    return {"stop", [](std::unique_ptr<CBuzzer>& d) { d->stop(); }, std::move(expected)};
}
Step destroy(Log expected) {
    return {"destroy", [](std::unique_ptr<CBuzzer>& d) { d.reset(); }, std::move(expected)};
}

TEST(Buzzer, LengthsOfEachDriver) {
    FakeDeviceIo io;
    struct Case {
        std::function<CBuzzer*()> make;
        unsigned shortLength, longLength;
    };
    // The R and Qx28 drivers use tenfold lengths, while the others share 100000 and 500000.
    const Case cases[] = {
        {[] { return new CBuzzerStd; }, 100000, 500000},
        {[] { return new CBuzzerR; }, 1000000, 5000000},
        {[] { return new CBuzzerSC1911; }, 100000, 500000},
        {[] { return new CBuzzerQx28; }, 1000000, 5000000},
        {[] { return new CBuzzerIPMI; }, 100000, 500000},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CBuzzer> b(c.make());
        EXPECT_EQ(b->getshortbeep(), c.shortLength);
        EXPECT_EQ(b->getlongbeep(), c.longLength);
    }
}

TEST(Buzzer, StdSequences) {
    FakeDeviceIo io;
    // Entering configuration takes 0x87 written twice to port 0x4e, and leaving takes 0xaa.
    const Log enter = seq({outb(0x87, 0x4e), outb(0x87, 0x4e)});
    const Log leave = outb(0xaa, 0x4e);
    // Silencing zeroes registers 0xe0 and 0xe1 inside its own enter and leave.
    const Log silence = seq({enter, reg(0x4e, 0xe0, 0x00), reg(0x4e, 0xe1, 0x00), leave});
    // Std touches no port when created or destroyed. A beep selects register 0x07 to 0x09, sets
    // 0xe1 to 0x08, sleeps its length, then silences.
    checkSteps<CBuzzerStd>(io, {
        create<CBuzzerStd>({}),
        beep(100000, seq({kRaise, enter, reg(0x4e, 0x07, 0x09), reg(0x4e, 0xe0, 0x00),
                          reg(0x4e, 0xe1, 0x08), leave, sleep(100000), silence, kDrop})),
        stop(seq({kRaise, silence, kDrop})),
        destroy({}),
    });
}

TEST(Buzzer, RSequences) {
    FakeDeviceIo io;
    checkSteps<CBuzzerR>(io, {
        create<CBuzzerR>({}),
        beep(5000000, seq({kRaise, reg(0xa25, 0x93, 0x02), sleep(5000000), reg(0xa25, 0x93, 0x00), kDrop})),
        stop(seq({kRaise, reg(0xa25, 0x93, 0x00), kDrop})),
        destroy({}),
    });
}

TEST(Buzzer, Qx28Sequences) {
    FakeDeviceIo io;
    // Every byte but the very first is preceded by a 2 microsecond pause.
    auto paused = [](unsigned r, unsigned v) {
        return seq({sleep(2), outb(r, 0x2e), sleep(2), outb(v, 0x2f)});
    };
    // Qx28 does its setup at creation under its own privilege bracket, and only the destroy step
    // writes 0xaa to 0x2e.
    checkSteps<CBuzzerQx28>(io, {
        create<CBuzzerQx28>(seq({kRaise, outb(0x87, 0x2e), sleep(2), outb(0x87, 0x2e), paused(0x07, 0x06),
                                 paused(0x30, 0x01), paused(0x2a, 0x8f), paused(0xd0, 0x02), kDrop})),
        beep(5000000, seq({kRaise, paused(0xd1, 0xfd), sleep(5000000), paused(0xd1, 0xff), kDrop})),
        stop(seq({kRaise, paused(0xd1, 0xff), kDrop})),
        destroy(seq({kRaise, outb(0xaa, 0x2e), kDrop})),
    });
}

TEST(Buzzer, Sc1911SequencesReadTheGpioBaseOnce) {
    FakeDeviceIo io;
    // gpioBase is static and outlives objects, so it is reset here to make the first beep look it
    // up.
    CBuzzerSC1911::gpioBase = 0;
    // The low bit is masked off: 0x501 becomes base 0x500, so GPIO_USE_SEL2 is at 0x530 and
    // GP_LVL2 at 0x538.
    io.ports[0xcfc] = 0x501;  // base 0x500 with the I/O-space flag
    io.ports[0x530] = 0x10;   // GPIO_USE_SEL2
    io.ports[0x538] = 0x05;   // GP_LVL2: pin high (silent)
    // Writes the configuration address to 0xcf8, then reads the answer from 0xcfc.
    const Log lookup = seq({outl(0x8000f848, 0xcf8), inl(0xcfc)});
    // Read-modify-write that sets bit 0: 0x10 becomes 0x11.
    const Log select = seq({inl(0x530), outl(0x11, 0x530)});
    // Clears bit 0 of the level register (0x05 to 0x04) to sound; pinHigh sets it back to 0x05 to
    // silence.
    const Log pinLow = seq({select, inl(0x538), outl(0x04, 0x538)});
    const Log pinHigh = seq({select, inl(0x538), outl(0x05, 0x538)});
    checkSteps<CBuzzerSC1911>(io, {
        create<CBuzzerSC1911>({}),
        beep(100000, seq({kRaise, lookup, select, pinLow, sleep(100000), pinHigh, kDrop})),
        stop(seq({kRaise, select, pinHigh, kDrop})),
        destroy({}),
        // A new object in the same run reuses the base.
        create<CBuzzerSC1911>({}),
        stop(seq({kRaise, select, pinHigh, kDrop})),
    });
    // The base read in the first beep stays for the rest of the run.
    EXPECT_EQ(CBuzzerSC1911::gpioBase, 0x500u);
}

TEST(Buzzer, Sc1911LeavesTheGpioAloneWithoutAUsableBase) {
    // A base of 0 would alias the interrupt controller's ports, one past the
    // port space would wrap onto low ports: no GPIO access at all, and the
    // chipset is asked again next time.
    for (unsigned answer : {0x0u, 0x1u, 0xffffffffu}) {
        SCOPED_TRACE(hex(answer));
        FakeDeviceIo io;
        CBuzzerSC1911::gpioBase = 0;
        io.ports[0xcfc] = answer;
        const Log lookup = seq({outl(0x8000f848, 0xcf8), inl(0xcfc)});
        CBuzzerSC1911 b;
        b.beep(100000);
        // With no usable base, the lookup takes the place of each GPIO step, three before the
        // sleep and two after, and no GPIO port is read or written.
        EXPECT_EQ(io.log, seq({kRaise, lookup, lookup, lookup, sleep(100000), lookup, lookup, kDrop}));
        EXPECT_EQ(CBuzzerSC1911::gpioBase, 0u);
    }
}

TEST(Buzzer, IpmiWithTheDevice) {
    FakeDeviceIo io;
    io.devices.insert("/dev/ipmi0");
    // Each command opens /dev/ipmi0, runs ipmitool, then closes the fake's descriptor 42. The last
    // byte is 0x01 to sound and 0x00 to silence.
    const Log on = {"open(/dev/ipmi0)", "system(/usr/bin/ipmitool raw 0x1c 0x0a 0x02 0x00 0x01 2>&1)", "close(42)"};
    const Log off = {"open(/dev/ipmi0)", "system(/usr/bin/ipmitool raw 0x1c 0x0a 0x02 0x00 0x00 2>&1)", "close(42)"};
    testing::internal::CaptureStdout();
    checkSteps<CBuzzerIPMI>(io, {
        create<CBuzzerIPMI>({}),
        beep(500000, seq({on, sleep(500000), off})),
        stop(off),
        destroy({}),
    });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Buzzer, IpmiWithoutTheDeviceRunsNoCommand) {
    FakeDeviceIo io;
    testing::internal::CaptureStdout();
    CBuzzerIPMI b;
    b.beep(100000);
    // Without the device, each command is given up after its open, and the sleep still runs.
    EXPECT_EQ(io.log, Log({"open(/dev/ipmi0)", "sleep(100000)", "open(/dev/ipmi0)"}));
    // One message per failed open, printed on standard output.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "could not open /dev/ipmi0\ncould not open /dev/ipmi0\n");
    io.log.clear();
    testing::internal::CaptureStdout();
    b.stop();
    EXPECT_EQ(io.log, Log({"open(/dev/ipmi0)"}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "could not open /dev/ipmi0\n");
}

TEST(BuzzerDeathTest, NoIoPrivilegeEndsTheRunWithStatus1) {
    // Each port driver fails at its first operation (the Qx28 at creation)
    // with the system's text and no prefix.
    const std::function<void()> firstOperations[] = {
        [] { CBuzzerStd().beep(100000); },
        [] { CBuzzerR().stop(); },
        [] { CBuzzerSC1911().beep(100000); },
        [] { CBuzzerQx28 b; },
    };
    // EXPECT_EXIT runs each operation in a child, so exit status 1 does not end the test binary.
    for (const auto& op : firstOperations) {
        EXPECT_EXIT(
            {
                FakeDeviceIo io;
                io.ioplResult = -1;
                io.ioplErrno = EPERM;
                op();
            },
            testing::ExitedWithCode(1), std::string("^") + std::strerror(EPERM) + "\n$");
    }
}

TEST(BuzzerDeathTest, RealIoplRefusalOnThisMachine) {
    // Probe in a child whether the real privilege can be raised: where it
    // can, the real ports are never touched by a test.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child reports the real errno as its exit status, so the parent learns why the privilege
    // was refused without touching ports itself.
    if (pid == 0) _exit(dravik::deviceIo().iopl(3) == 0 ? 0 : errno);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    int err = WEXITSTATUS(status);
    if (err == 0) GTEST_SKIP() << "this machine grants I/O privilege; real ports stay untouched";
    // With the real device layer, the refusal must end the run the same way, with that errno's
    // text.
    EXPECT_EXIT(CBuzzerStd().stop(), testing::ExitedWithCode(1), std::string("^") + std::strerror(err) + "\n$");
}

}  // namespace
