#include "buzzer.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>

#include "devio.h"
#include "seam.h"

unsigned int CBuzzer::getlongbeep() const { return longbeep; }
unsigned int CBuzzer::getshortbeep() const { return shortbeep; }

namespace {

dravik::DeviceIo& io() { return dravik::deviceIo(); }

// Holds the I/O privilege for one driver operation. Without it no port may
// be touched, so the run ends here with the system's reason.
class IoPrivilege {
public:
    IoPrivilege() {
        if (io().iopl(3) != 0) {
            std::perror(nullptr);
            std::exit(1);
        }
    }
    ~IoPrivilege() { io().iopl(0); }
    IoPrivilege(const IoPrivilege&) = delete;
    IoPrivilege& operator=(const IoPrivilege&) = delete;
};

// Both Super-I/O chips: 0x87 twice on the index port opens the
// configuration registers, 0xAA closes them; a register is written as its
// number on the index port, then its value on the data port.
const unsigned char kEnterConfig = 0x87;
const unsigned char kLeaveConfig = 0xAA;
const unsigned char kLogicalDevice = 0x07;
const unsigned char kActivate = 0x30;

void writeRegister(unsigned short index, unsigned char reg, unsigned char value) {
    io().outb(reg, index);
    io().outb(value, static_cast<unsigned short>(index + 1));
}

}  // namespace

// ---- CBuzzerStd ----

namespace {
const unsigned short kStdIndex = 0x4E;

void stdEnter() {
    io().outb(kEnterConfig, kStdIndex);
    io().outb(kEnterConfig, kStdIndex);
}

void stdSilence() {
    stdEnter();
    writeRegister(kStdIndex, 0xE0, 0x00);
    writeRegister(kStdIndex, 0xE1, 0x00);
    io().outb(kLeaveConfig, kStdIndex);
}
}  // namespace

CBuzzerStd::CBuzzerStd() : CBuzzer(100000, 500000) {}

void CBuzzerStd::beep(unsigned int us) {
    IoPrivilege privilege;
    stdEnter();
    writeRegister(kStdIndex, kLogicalDevice, 0x09);
    writeRegister(kStdIndex, 0xE0, 0x00);
    writeRegister(kStdIndex, 0xE1, 0x08);
    io().outb(kLeaveConfig, kStdIndex);
    io().sleep(us);
    stdSilence();
}

void CBuzzerStd::stop() {
    IoPrivilege privilege;
    stdSilence();
}

// ---- CBuzzerR ----

namespace {
const unsigned short kRIndex = 0xA25;
const unsigned char kRBuzzerRegister = 0x93;
}  // namespace

CBuzzerR::CBuzzerR() : CBuzzer(1000000, 5000000) {}

void CBuzzerR::beep(unsigned int us) {
    IoPrivilege privilege;
    writeRegister(kRIndex, kRBuzzerRegister, 0x02);
    io().sleep(us);
    writeRegister(kRIndex, kRBuzzerRegister, 0x00);
}

void CBuzzerR::stop() {
    IoPrivilege privilege;
    writeRegister(kRIndex, kRBuzzerRegister, 0x00);
}

// ---- CBuzzerSC1911 ----

std::uint32_t CBuzzerSC1911::gpioBase = 0;

namespace {
const unsigned short kPciConfigAddress = 0xCF8;
const unsigned short kPciConfigData = 0xCFC;
// Enable bit, bus 0, device 31 (LPC bridge), function 0, register GPIOBASE.
const unsigned int kGpioBaseAddress = 0x80000000u | (31u << 11) | (0u << 8) | 0x48u;
const unsigned int kGpioUseSel2 = 0x30;
const unsigned int kGpLvl2 = 0x38;

// The chipset's GPIO base, read from its configuration space until a usable
// one is found. 0 means none: a base of 0 would put the GPIO registers on
// the interrupt controller's ports, and one beyond the 16-bit port space
// cannot be reached, so neither is ever used.
std::uint32_t gpioBaseLookup() {
    if (CBuzzerSC1911::gpioBase == 0) {
        io().outl_p(kGpioBaseAddress, kPciConfigAddress);
        std::uint32_t base = io().inl_p(kPciConfigData) & ~1u;
        if (base != 0 && base <= 0xFFFFu - kGpLvl2) CBuzzerSC1911::gpioBase = base;
    }
    return CBuzzerSC1911::gpioBase;
}

// Sets or clears bit 0 (GPIO 32) of one GPIO register, keeping the others.
void updateGpioBit(unsigned int offset, bool set) {
    std::uint32_t base = gpioBaseLookup();
    if (base == 0) return;
    unsigned short port = static_cast<unsigned short>(base + offset);
    unsigned int value = io().inl_p(port);
    value = set ? (value | 1u) : (value & ~1u);
    io().outl_p(value, port);
}

void selectGpio32() { updateGpioBit(kGpioUseSel2, true); }
}  // namespace

CBuzzerSC1911::CBuzzerSC1911() : CBuzzer(100000, 500000) {}

void CBuzzerSC1911::PCH_Wellsburg_GPIO_set_output_value(bool value) {
    selectGpio32();
    // The buzzer sounds while the pin is low.
    updateGpioBit(kGpLvl2, !value);
}

void CBuzzerSC1911::beep(unsigned int us) {
    IoPrivilege privilege;
    selectGpio32();
    PCH_Wellsburg_GPIO_set_output_value(true);
    io().sleep(us);
    PCH_Wellsburg_GPIO_set_output_value(false);
}

void CBuzzerSC1911::stop() {
    IoPrivilege privilege;
    selectGpio32();
    PCH_Wellsburg_GPIO_set_output_value(false);
}

// ---- CBuzzerQx28 ----

namespace {
const unsigned short kQx28Index = 0x2E;
const unsigned short kQx28Data = 0x2F;
const unsigned long kQx28BytePause = 2;  // microseconds before each byte

void qx28Write(unsigned char value, unsigned short port) {
    io().sleep(kQx28BytePause);
    io().outb(value, port);
}

void qx28Register(unsigned char reg, unsigned char value) {
    qx28Write(reg, kQx28Index);
    qx28Write(value, kQx28Data);
}

const unsigned char kQx28BuzzerRegister = 0xD1;
}  // namespace

CBuzzerQx28::CBuzzerQx28() : CBuzzer(1000000, 5000000) {
    IoPrivilege privilege;
    io().outb(kEnterConfig, kQx28Index);
    qx28Write(kEnterConfig, kQx28Index);
    qx28Register(kLogicalDevice, 0x06);
    qx28Register(kActivate, 0x01);
    qx28Register(0x2A, 0x8F);
    qx28Register(0xD0, 0x02);
}

CBuzzerQx28::~CBuzzerQx28() {
    IoPrivilege privilege;
    io().outb(kLeaveConfig, kQx28Index);
}

void CBuzzerQx28::beep(unsigned int us) {
    IoPrivilege privilege;
    qx28Register(kQx28BuzzerRegister, 0xFD);
    io().sleep(us);
    qx28Register(kQx28BuzzerRegister, 0xFF);
}

void CBuzzerQx28::stop() {
    IoPrivilege privilege;
    qx28Register(kQx28BuzzerRegister, 0xFF);
}

// ---- CBuzzerIPMI ----

namespace {
const char* const kIpmiDevice = "/dev/ipmi0";
const char* const kIpmiOn = "/usr/bin/ipmitool raw 0x1c 0x0a 0x02 0x00 0x01 2>&1";
const char* const kIpmiOff = "/usr/bin/ipmitool raw 0x1c 0x0a 0x02 0x00 0x00 2>&1";

// The device stays open while ipmitool runs; without it ipmitool is not run.
void ipmiSwitch(const char* command) {
    int fd = io().open(vesm::seam::path(kIpmiDevice), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::puts("could not open /dev/ipmi0");
        std::fflush(stdout);
        return;
    }
    // ipmitool writes to our standard output; keep the order of the lines.
    std::fflush(stdout);
    vesm::seam::system(command);
    io().close(fd);
}
}  // namespace

CBuzzerIPMI::CBuzzerIPMI() : CBuzzer(100000, 500000) {}

void CBuzzerIPMI::beep(unsigned int us) {
    ipmiSwitch(kIpmiOn);
    io().sleep(us);
    ipmiSwitch(kIpmiOff);
}

void CBuzzerIPMI::stop() { ipmiSwitch(kIpmiOff); }
