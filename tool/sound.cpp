// The -a sound patterns: the model's buzzer when it has one, otherwise the
// PC speaker through the console.
#include <fcntl.h>
#include <linux/kd.h>

#include <cstdio>
#include <memory>

#include "buzzer.h"
#include "devio.h"
#include "dravik.h"
#include "interrupt.h"
#include "seam.h"

namespace {

template <class Driver>
CBuzzer* makeBuzzer() {
    return new Driver;
}

struct BuzzerModel {
    const char* model;
    CBuzzer* (*make)();
};

// Exact model names; every other name, "VM" and "" included, has the PC
// speaker.
const BuzzerModel buzzerModelTable[] = {
    {"Q36", makeBuzzer<CBuzzerStd>},      {"Q71", makeBuzzer<CBuzzerStd>},
    {"Q73", makeBuzzer<CBuzzerStd>},      {"Q362", makeBuzzer<CBuzzerStd>},
    {"Q364", makeBuzzer<CBuzzerStd>},     {"Q715b", makeBuzzer<CBuzzerStd>},
    {"M540", makeBuzzer<CBuzzerStd>},     {"Q950c", makeBuzzer<CBuzzerSC1911>},
    {"Q310b", makeBuzzer<CBuzzerSC1911>}, {"M310", makeBuzzer<CBuzzerSC1911>},
    {"Q362R", makeBuzzer<CBuzzerR>},      {"Q364R", makeBuzzer<CBuzzerR>},
    {"Q28", makeBuzzer<CBuzzerQx28>},     {"Q628", makeBuzzer<CBuzzerQx28>},
    {"M28", makeBuzzer<CBuzzerQx28>},     {"M628", makeBuzzer<CBuzzerQx28>},
    {"Q950d", makeBuzzer<CBuzzerIPMI>},   {"Q310c", makeBuzzer<CBuzzerIPMI>},
    {"M310c", makeBuzzer<CBuzzerIPMI>},
};

const char* const kConsole = "/dev/tty0";
// Both of modprobe's streams go away: its complaints must not join the
// answers on standard output, nor may it hold that output open.
const char* const kLoadSpeakerModule = "/sbin/modprobe pcspkr > /dev/null 2>&1 &";

// Periods in cycles of the PC's interval timer (about 1.193 MHz).
struct Tone {
    unsigned int period;
    unsigned int milliseconds;
};
const Tone kTrio[] = {{1140, 100}, {905, 100}, {761, 100}, {1140, 100}, {905, 100},
                      {761, 100},  {1140, 100}, {905, 100}, {761, 100}};
const Tone kThird[] = {{761, 100}, {806, 300}};
const unsigned long kTonePause = 100000;  // microseconds between two tones

dravik::DeviceIo& io() { return dravik::deviceIo(); }

// Plays `count` beeps of `length` with a short pause between two, and stops
// at once when an interrupt arrives.
void beepSeries(CBuzzer& buzzer, int count, unsigned int length) {
    for (int i = 0; i < count && !dravik::interrupted(); ++i) {
        if (i > 0 && !io().sleep(buzzer.getshortbeep())) break;
        buzzer.beep(length);
    }
}

// Opens the console for the PC speaker and starts loading its module in the
// background; -1 when the console cannot be opened.
int openSpeaker(int verbosity) {
    int fd = io().open(vesm::seam::path(kConsole), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (verbosity >= 1) std::fputs("Could not open device!\n", stderr);
        return -1;
    }
    vesm::seam::system(kLoadSpeakerModule);
    return fd;
}

}  // namespace

CBuzzer* CDravik::getBuzzer() {
    for (const BuzzerModel& entry : buzzerModelTable) {
        if (model == entry.model) return entry.make();
    }
    return nullptr;
}

int CDravik::playSound(int pattern) {
    // On failure the model stays whatever detection left, normally the
    // PC speaker's empty name.
    if (!modelScanned) scanModel();
    std::unique_ptr<CBuzzer> buzzer(getBuzzer());
    if (buzzer) {
        if (pattern == 0) {
            buzzer->stop();
        } else if (pattern == 2) {
            beepSeries(*buzzer, 5, buzzer->getlongbeep());
        } else {
            beepSeries(*buzzer, 3, buzzer->getshortbeep());
        }
        return 0;
    }

    int fd = openSpeaker(verbosity);
    if (fd < 0) return -1;
    const Tone* tones = nullptr;
    size_t count = 0;
    if (pattern == 1) {
        tones = kTrio;
        count = sizeof kTrio / sizeof kTrio[0];
    } else if (pattern == 2) {
        tones = kThird;
        count = sizeof kThird / sizeof kThird[0];
    }
    // A tone request returns at once and the console ends the tone itself,
    // so the pauses set the rhythm.
    for (size_t i = 0; i < count && !dravik::interrupted(); ++i) {
        if (i > 0 && !io().sleep(kTonePause)) break;
        io().ioctl(fd, KDMKTONE, (static_cast<unsigned long>(tones[i].milliseconds) << 16) | tones[i].period);
    }
    io().close(fd);
    return 0;
}

int CDravik::stopSound() {
    if (!modelScanned) scanModel();
    std::unique_ptr<CBuzzer> buzzer(getBuzzer());
    if (buzzer) {
        buzzer->stop();
        return 0;
    }
    int fd = openSpeaker(verbosity);
    if (fd < 0) return -1;
    io().ioctl(fd, KIOCSOUND, 0);
    io().close(fd);
    return 0;
}
