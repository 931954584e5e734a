// Facts of the running system read from the kernel's text files: processor
// model and serial number, kernel version, BIOS identification.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "dravik.h"
#include "seam.h"

namespace {

void message(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// The value column of a /proc/cpuinfo line starts at a fixed position; a
// line too short to reach it has an empty value.
std::string valueFrom(const std::string& line, std::string::size_type pos) {
    return pos < line.size() ? line.substr(pos) : std::string();
}

}  // namespace

int CDravik::detectCPUModel() {
    std::ifstream in(vesm::seam::path("/proc/cpuinfo"));
    if (!in) {
        message("Could not detect CPU model");
        return -1;
    }
    std::string line;
    while (std::getline(in, line)) {
        // "model name\t: value" and "serial number\t: value": the kernel pads
        // the name with one TAB, so the values start at 13 and 16.
        if (line.find("model name") != std::string::npos) cpuModel = valueFrom(line, 13);
        if (line.find("serial number") != std::string::npos) cpuSerial = valueFrom(line, 16);
    }
    in.close();
    if (verbosity != 0) {
        message("Found CPU " + cpuModel);
        message("Found Serial " + cpuSerial);
    }
    if (cpuModel.empty()) {
        message("Could not detect CPU model");
        return -1;
    }
    return 0;
}

int CDravik::detectKernelVersion() {
    static const std::string marker = "Linux version ";
    std::ifstream in(vesm::seam::path("/proc/version"));
    if (!in) {
        message("Could not detect kernel version");
        return -1;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(marker) == std::string::npos) continue;
        // The release follows the marker at the start of the line; keep its
        // major and minor number ("6.1" of "6.1.0-13-amd64").
        const std::string::size_type start = marker.size();
        std::string::size_type end = line.find('.', start);
        if (end != std::string::npos) end = line.find('.', end + 1);
        kernelVersion = end == std::string::npos ? line.substr(start) : line.substr(start, end - start);
        break;
    }
    in.close();
    if (verbosity != 0) message("Found kernel " + kernelVersion);
    if (kernelVersion.empty()) {
        message("Could not detect kernel version");
        return -1;
    }
    return 0;
}

namespace {

// Appends the label and the file's whole content, line end included, when
// the file can be opened; false when it cannot.
bool appendFile(std::string& text, const char* label, const char* file) {
    std::ifstream in(vesm::seam::path(file), std::ios::binary);
    if (!in) return false;
    text += label;
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

int CDravik::scanBiosVersion() {
    std::string text;
    appendFile(text, "Bios Manufacturer: ", "/sys/class/dmi/id/bios_vendor");
    // Without a version there is no BIOS answer at all.
    if (!appendFile(text, "Bios Version: ", "/sys/class/dmi/id/bios_version")) return -1;
    appendFile(text, "Bios Release: ", "/sys/class/dmi/id/bios_release");
    appendFile(text, "Bios Date: ", "/sys/class/dmi/id/bios_date");
    biosInfo = text;
    return 0;
}
