// A recording stand-in for the port, console and IPMI operations of the
// sound and LED code: every call lands in one log, in order, and nothing
// touches the machine. Shell commands are recorded in the same log through
// the seam's command hook and replaced by `true`.
#pragma once

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "devio.h"
#include "seam.h"

namespace testsupport {

inline std::string hex(unsigned long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", v);
    return buf;
}

class FakeDeviceIo : public dravik::DeviceIo {
public:
    std::vector<std::string> log;
    // Double-word registers behind ports; reads answer what was last
    // written (or the preset value).
    std::map<unsigned short, unsigned int> ports;
    // Paths that open; every other open fails with ENOENT.
    std::set<std::string> devices;
    int ioplResult = 0;
    int ioplErrno = 0;
    // Called before each sleep is recorded; returning false ends the wait
    // as SIGINT would.
    std::function<bool(unsigned long)> onSleep;

    FakeDeviceIo() {
        dravik::setDeviceIo(this);
        vesm::seam::setCommandHook([this](const std::string& line) {
            log.push_back("system(" + line + ")");
            return std::string("true");
        });
    }
    ~FakeDeviceIo() override {
        dravik::setDeviceIo(nullptr);
        vesm::seam::setCommandHook(nullptr);
    }
    FakeDeviceIo(const FakeDeviceIo&) = delete;
    FakeDeviceIo& operator=(const FakeDeviceIo&) = delete;

    int iopl(int level) override {
        log.push_back("iopl(" + std::to_string(level) + ")");
        if (ioplResult != 0) errno = ioplErrno;
        return ioplResult;
    }
    void outb(unsigned char value, unsigned short port) override {
        log.push_back("outb(" + hex(value) + ", " + hex(port) + ")");
    }
    unsigned int inl_p(unsigned short port) override {
        log.push_back("inl_p(" + hex(port) + ")");
        return ports[port];
    }
    void outl_p(unsigned int value, unsigned short port) override {
        log.push_back("outl_p(" + hex(value) + ", " + hex(port) + ")");
        ports[port] = value;
    }
    int open(const std::string& path, int) override {
        log.push_back("open(" + path + ")");
        if (devices.count(path) == 0) {
            errno = ENOENT;
            return -1;
        }
        return 42;
    }
    int ioctl(int fd, unsigned long request, unsigned long arg) override {
        log.push_back("ioctl(" + std::to_string(fd) + ", " + hex(request) + ", " + hex(arg) + ")");
        return 0;
    }
    int close(int fd) override {
        log.push_back("close(" + std::to_string(fd) + ")");
        return 0;
    }
    bool sleep(unsigned long us) override {
        log.push_back("sleep(" + std::to_string(us) + ")");
        return onSleep ? onSleep(us) : true;
    }

    // The entries of the log that begin with `prefix`.
    std::vector<std::string> only(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& e : log)
            if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
        return out;
    }
};

}  // namespace testsupport
