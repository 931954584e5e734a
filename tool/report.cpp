#include "report.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <iostream>
#include <string>

#include "dravik.h"
#include "interrupt.h"
#include "regularfile.h"
#include "seam.h"

namespace {

const char* const portMapDirs[] = {
    "/opt/tarvo/appliances/modules/box/quorlan/",
    "/mnt/oldroot/opt/tarvo/appliances/modules/box/quorlan/",
};

struct IdentityFile {
    const char* path;
    const char* key;
};

const IdentityFile identityFiles[] = {
    {"/etc/vesmarin/sfserial", "SFSN"},
    {"/etc/vesmarin/sfmodel", "SFMODEL"},
    {"/etc/vesmarin/poolserial", "POOLSN"},
    {"/etc/vesmarin/poolmodel", "POOLMODEL"},
};

bool exists(const std::string& path) {
    struct stat st;
    return stat(vesm::seam::path(path).c_str(), &st) == 0;
}

// Once an interrupt has arrived the report says nothing more: a detector it
// ended answered nothing (an empty serial, say), and the run is ending.
bool goesOn() { return !dravik::interrupted(); }

void line(const std::string& key, const std::string& value) {
    if (goesOn()) std::cout << key << " = " << value << std::endl;
}

// The first port-map file that exists, by name only; empty when none does.
std::string portMapFile(const std::string& model, const std::string& layout) {
    const std::string names[] = {model + "-" + layout + ".map", model + ".map"};
    for (const std::string& name : names)
        for (const char* dir : portMapDirs)
            if (exists(std::string(dir) + name)) return name;
    return std::string();
}

}  // namespace

void writeVesmarinFiles(std::ostream& out) {
    for (const IdentityFile& f : identityFiles) {
        // Only a regular file holds a word: a directory has none.
        std::FILE* in = dravik::openRegularFile(vesm::seam::path(f.path));
        if (in == nullptr) continue;
        // The first word: blanks and line ends before it are skipped.
        std::string word;
        int c;
        while ((c = std::getc(in)) != EOF && std::isspace(c)) {
        }
        for (; c != EOF && !std::isspace(c); c = std::getc(in)) word += static_cast<char>(c);
        std::fclose(in);
        out << f.key << " = " << word << std::endl;
    }
}

int CDravik::report() {
    int result = scanModel();
    if (result != 0) {
        line("MODEL", "unknown");
        line("SN", "");
        if (goesOn()) writeVesmarinFiles(std::cout);
        return result;
    }
    line("MODEL", model);
    if (model == "VM") {
        line("VIRTMETHOD", scanVirtualizationMethod() == 0 ? virtMethod : std::string());
        line("VIRTSUBMETHOD", scanVirtualizationSubMethod() == 0 ? virtSubMethod : std::string());
    }
    line("DEVMAP", portMapFile(model, devMapSub));
    line("DEVMAPSUB", devMapSub);
    // A full record overwrites only the fields it has: start from an empty
    // one, so no field of a record read earlier from another device shows.
    serialInfo = CSerial();
    if (scanSerial("") == 0) {
        line("SNTAG", serialInfo.snTag);
        line("SN", serialInfo.sn);
        line("INSTALLDATE", serialInfo.installDate);
        line("INSTALLVERSION", serialInfo.installVersion);
        line("INSTALLMODEL", serialInfo.installModel);
        line("HWREV", serialInfo.hwRev);
        line("OEMMODEL", serialInfo.oemModel);
    } else {
        line("SN", "");
    }
    if (goesOn()) writeVesmarinFiles(std::cout);
    line("WIFI", hasWifi ? "1" : "0");
    line("VELLICORN", isVellicorn ? "1" : "0");
    line("ENCRYPTED", isEncrypted ? "1" : "0");
    if (!goesOn()) return 0;
    std::cout << "[macperm]\n";
    macAddrInfo(true);
    return 0;
}

std::string CDravik::signature(bool sorted) {
    scanModel();  // at once when a detection already succeeded
    // Only what this read finds belongs in the signature, never a record
    // read earlier in the run from another device.
    serialInfo = CSerial();
    scanSerial("");
    scanModelBasedOnFingerprints();
    detectMAC();
    detectCPUModel();
    return model + "\n" + (sorted ? pci.fingerprintNoNICsSorted : pci.fingerprintNoNICs) + "\n" +
           serialInfo.fullString + "\n" + macAddr + "\n" + cpuSerial + "\n";
}
