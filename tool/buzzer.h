// Buzzer drivers: one per kind of appliance board. A driver object lives for
// one sound operation; the port drivers raise the I/O privilege level for
// each operation and drop it again at its end.
#pragma once

#include <cstdint>

class CBuzzer {
public:
    virtual ~CBuzzer() = default;
    // Sounds the buzzer, waits `us` microseconds (less when an interrupt
    // arrives), silences it.
    virtual void beep(unsigned int us) = 0;
    virtual unsigned int getlongbeep() const;
    virtual unsigned int getshortbeep() const;
    virtual void stop() = 0;

protected:
    CBuzzer(std::uint32_t shortLength, std::uint32_t longLength)
        : shortbeep(shortLength), longbeep(longLength) {}

    std::uint32_t shortbeep;  // microseconds; also every pause between beeps
    std::uint32_t longbeep;   // microseconds
};

// Super-I/O chip at 0x4E/0x4F, logical device 9.
class CBuzzerStd : public CBuzzer {
public:
    CBuzzerStd();
    void beep(unsigned int us) override;
    void stop() override;
};

// Register 0x93 behind 0xA25/0xA26.
class CBuzzerR : public CBuzzer {
public:
    CBuzzerR();
    void beep(unsigned int us) override;
    void stop() override;
};

// GPIO 32 of an Intel Wellsburg PCH.
class CBuzzerSC1911 : public CBuzzer {
public:
    CBuzzerSC1911();
    void beep(unsigned int us) override;
    void stop() override;
    // true sounds the buzzer (pin low). The caller holds the I/O privilege.
    void PCH_Wellsburg_GPIO_set_output_value(bool value);

    // The chipset's GPIO base, shared by every object and kept for the run
    // once it has been read as usable; 0 until then.
    static std::uint32_t gpioBase;
};

// Super-I/O chip at 0x2E/0x2F, logical device 6; the chip stays in its
// configuration mode for the object's lifetime.
class CBuzzerQx28 : public CBuzzer {
public:
    CBuzzerQx28();
    ~CBuzzerQx28() override;
    CBuzzerQx28(const CBuzzerQx28&) = delete;
    CBuzzerQx28& operator=(const CBuzzerQx28&) = delete;
    void beep(unsigned int us) override;
    void stop() override;
};

// The board management controller, through ipmitool.
class CBuzzerIPMI : public CBuzzer {
public:
    CBuzzerIPMI();
    void beep(unsigned int us) override;
    void stop() override;
};
