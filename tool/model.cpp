// Appliance model detection: the firmware's system information first, then
// the PCI identifiers of the management appliances, then the vendor of the
// network card of a virtual machine.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "dravik.h"
#include "modelrules.h"
#include "seam.h"
#include "smbiosdecoder.h"
#include "virt.h"

namespace {

// fwrite writes exactly text.size() bytes, so embedded NUL bytes do not shorten the output.
void printLabelled(const char* label, const std::string& text) {
    std::fputs(label, stderr);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
}

bool exists(const char* absolute) { return access(vesm::seam::path(absolute).c_str(), F_OK) == 0; }

// A device-mapper identity beginning "CRYPT" belongs to an encrypted
// mapping. Anything unreadable simply is not one.
bool isCryptMapping(const char* uuidFile) {
    // The file is read through the path seam like every other machine file here.
    FILE* f = std::fopen(vesm::seam::path(uuidFile).c_str(), "r");
    if (!f) return false;
    char head[5];
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    // A file shorter than five bytes cannot match.
    return n == sizeof head && std::memcmp(head, "CRYPT", sizeof head) == 0;
}

}  // namespace

// Each strategy returns a negative value on error, 0 when found and a positive value when it
// cannot decide, so a later strategy runs only after a positive result. modelScanned is set only
// on success, so a failed scan is retried on the next call.
int CDravik::scanModel() {
    if (modelScanned) return 0;

    if (verbosity != 0) {
        printLabelled("PCI fingerprint sorted:   ", pci.fingerprintSorted);
        printLabelled("PCI fingerprint unsorted: ", pci.fingerprintUnsorted);
        printLabelled("PCI fingerprint BDF:      ", pci.fingerprintBDF);
        printLabelled("PCI fingerprint NICs:     ", pci.fingerprintNICs);
        printLabelled("PCI fingerprint no NICs:     ", pci.fingerprintNoNICs);
    }

    int r = detectModelFromDMI();
    if (r > 0) r = scanModelBasedOnFingerprints();
    if (r > 0) {
        r = scanModelBasedOnNICName();
        // A model already set to "VM" by the firmware step is accepted, even though a later step
        // returned "undecided".
        if (r == 1 && model == "VM") r = 0;
    }
    if (r < 0) {
        std::fputs("Error detecting appliance model\n", stderr);
        return -1;
    }
    if (r > 0) {
        std::fputs("Could not detect appliance model\n", stderr);
        return -1;
    }

    // Whether a virtual machine counts as vellicorn depends only on a marker file, and this
    // overrides any earlier value.
    if (model == "VM") isVellicorn = exists("/etc/tarvo/vellicorn");
    for (const char* uuidFile :
         {"/sys/devices/virtual/block/dm-0/dm/uuid", "/sys/devices/virtual/block/dm-2/dm/uuid"}) {
        // The second mapping is examined only if the first is not encrypted. A value already true
        // from before is kept.
        if (isEncrypted) break;
        isEncrypted = isCryptMapping(uuidFile);
    }
    modelScanned = true;
    return 0;
}

int CDravik::detectModelFromDMI() {
    using dravik::modelrules::containsNoCase;
    using Target = vesm::smbios::SmBiosDecoder::Target;

    // Any nonzero result counts as running virtualised.
    const int virt = check_for_virt(verbosity != 0);

    std::string found;
    std::string manufacturer;
    std::string productName;
    bool read = false;
    // If the decoder throws, read stays false and only the virtualisation result decides.
    try {
        vesm::smbios::SmBiosDecoder decoder;
        manufacturer = decoder.decode<std::string>(Target::SystemManufacturer);
        productName = decoder.decode<std::string>(Target::SystemProductName);
        read = true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error reading dmi data: %s\n", e.what());
    }

    if (read) {
        if (containsNoCase(manufacturer, "vesmarin")) {
            found = dravik::modelrules::modelFromProductName(productName);
            // isVellicorn is set only for product names containing a blank; otherwise it keeps its
            // earlier value.
            if (productName.find(' ') != std::string::npos)
                isVellicorn = dravik::modelrules::isVellicornProductName(productName);
        } else if (productName == "VMware Virtual Platform" || virt != 0) {
            found = "VM";
        } else if (containsNoCase(manufacturer, "zuridoz") &&
                   dravik::modelrules::startsWithNoCase(productName, "ATM-4")) {
            found = "Q53b";
        }
        if (verbosity != 0) {
            printLabelled("DMI Data: Manufacturer:", manufacturer);
            printLabelled("DMI Data: ProductName:", productName);
        }
    }

    // With no firmware match, a virtual machine still becomes "VM" and returns 0. A physical one
    // returns 1, which hands over to the PCI fingerprints.
    if (found.empty()) {
        if (virt == 0) return 1;
        model = "VM";
        return 0;
    }
    model = found;
    // The wifi flag and the port layout are set only for models found from the firmware data. The
    // layout's result becomes the step's result.
    detectWifiModels();
    return portLayoutDispatch();
}

int CDravik::scanModelBasedOnFingerprints() {
    const std::string management = dravik::modelrules::managementModel(pci.fingerprintSorted);
    if (!management.empty()) {
        model = management;
        return 0;
    }
    // Facts the last strategy and its failure message need.
    if (int r = detectMAC()) return r;
    if (int r = detectKernelVersion()) return r;
    if (int r = detectCPUModel()) return r;
    // Returns 1 even after collecting all the facts, so that scanModelBasedOnNICName makes the
    // final decision.
    return 1;
}

int CDravik::scanModelBasedOnNICName() {
    if (nicVendor == "VMware") {
        model = "VM";
        return 0;
    }
    // A model set by an earlier step remains "undecided" here rather than being reported as an
    // error.
    if (!model.empty()) return 1;
    std::fprintf(stderr, "Could not detect appliance model for NIC vendor %s and cpu model %s with %d devices\n",
                 nicVendor.c_str(), cpuModel.c_str(), pci.numNetworkControllers);
    return -1;
}

int CDravik::detectWifiModels() {
    // The flag is only ever raised here, never cleared.
    if (dravik::modelrules::isWifiModel(model)) hasWifi = true;
    return 0;
}
