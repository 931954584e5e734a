// The machine operations of the status LED, the sound and the buzzer
// drivers that are neither plain files nor shell commands: I/O ports, the
// console and the IPMI device, and the waits between steps.
//
// The base class does the real thing. Tests install a subclass that records
// each call and answers without touching the machine (this guest has no
// I/O-port access and no IPMI device).
#pragma once

#include <string>

namespace dravik {

class DeviceIo {
public:
    virtual ~DeviceIo() = default;

    // I/O privilege level; 0 or -1 with errno set.
    virtual int iopl(int level);
    virtual void outb(unsigned char value, unsigned short port);
    // The pausing forms: every access is followed by a byte write to 0x80.
    virtual unsigned int inl_p(unsigned short port);
    virtual void outl_p(unsigned int value, unsigned short port);

    // Console and IPMI device; the path is already resolved through the seam.
    virtual int open(const std::string& path, int flags);
    virtual int ioctl(int fd, unsigned long request, unsigned long arg);
    virtual int close(int fd);

    // Waits; false when an interrupt cut the wait short.
    virtual bool sleep(unsigned long microseconds);
};

DeviceIo& deviceIo();

// Tests only: nullptr restores the real operations.
void setDeviceIo(DeviceIo* io);

}  // namespace dravik
