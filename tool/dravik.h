// The hardware-identification tool: one object per run holds everything the
// tool has found out, and every detector and action is one of its members.
//
// Members return 0 for success, 1 for "this strategy found nothing, try the
// next one" and -1 for failure after a message, unless noted otherwise.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pci.h"
#include "serial.h"

class CBuzzer;

class CDravik {
public:
    explicit CDravik(int verbosity);
    CDravik();
    // Tests hand in a recorded PCI inventory instead of scanning the bus.
    CDravik(int verbosity, CPCI&& inventory);
    virtual ~CDravik();

    CDravik(const CDravik&) = delete;
    CDravik& operator=(const CDravik&) = delete;

    // ---- appliance model detection ----
    int scanModel();
    int detectModelFromDMI();
    int scanModelBasedOnFingerprints();
    int scanModelBasedOnNICName();
    int detectWifiModels();

    // ---- port layouts by model ----
    // Run for the model the firmware named: fills devMapSub from the PCI
    // inventory or refines the model name; 0, or -1 when the layout of the
    // model cannot be determined.
    int portLayoutDispatch();
    int q950_port_detection();
    int q950b_port_detection();
    int q950c_port_detection();
    int q950d_port_detection();
    int q310_port_detection();
    int q310b_port_detection();
    int q310c_port_detection();
    int q2400_port_detection();
    int q830a_q490b_port_detection();
    int q830b_port_detection();
    int q830c_port_detection();
    int q490c_port_detection();
    int q490d_port_detection();
    int q73_dsl_detection();
    int q36X_detection();
    int q36Xr_detection();
    int q47_detection();
    int q260b_port_detection();

    // ---- virtualization and cloud ----
    int scanVirtualizationMethod();
    int scanVirtualizationSubMethod();

    // ---- system facts ----
    int detectCPUModel();
    int detectKernelVersion();
    int scanBiosVersion();

    // ---- box MAC address and NIC vendor ----
    int detectMAC();
    int readMACFromEEPROM(std::vector<std::string> names, char* mac, char* ifname);
    int readMACFromEEPROM(std::string name, char* mac);

    // ---- MAC inventory across network namespaces ----
    void macAddrInfo(bool permanent);
    int switchNS(std::string ns);
    bool isIfVirtual(std::string ifname);
    void readMacFromMacVlanIf(std::string ifname, char* out);
    void printMacAddr(bool perm);

    // ---- extended report and signature ----
    int report();
    std::string signature(bool sorted);

    // ---- serial block on disk ----
    // The serial block: at byte 512 of a whole disk, a 16-bit little-endian
    // length L and then L bytes of record text. `confirmedPartition`: the
    // device number of a partition the operator confirmed as the device,
    // the one target whose contents are not looked at before the write.
    int writeSerial(const std::string& serial, const std::string& device,
                    std::optional<dev_t> confirmedPartition = std::nullopt);
    int scanSerial(const std::string& device);
    // Tried in this order by a read without a device when no root disk is found.
    static constexpr const char* serialFallbackDevices[] = {"/dev/sda", "/dev/sdb", "/dev/hdc",
                                                            "/dev/hda", "/dev/hdb", "/dev/vda"};

    // ---- status LED ----
    int setStatusLed(unsigned char code);

    // ---- sound ----
    CBuzzer* getBuzzer();
    int playSound(int pattern);
    int stopSound();

    // ---- fields ----
    static const int SERIAL_INFO_MAX_LENGTH = 180;

    int verbosity = 0;
    CPCI pci;
    std::string model;
    std::string devMapSub;
    std::string macAddr;
    std::string nicVendor;
    std::string kernelVersion;
    std::string cpuModel;
    std::string cpuSerial;
    bool modelScanned = false;
    CSerial serialInfo;
    std::string biosInfo;
    bool hasWifi = false;
    bool isVellicorn = false;
    bool isEncrypted = false;
    std::string virtMethod;
    std::string virtSubMethod;
    std::map<std::string, std::string> macAddrs;
    std::map<std::string, std::string> permMacAddrs;

private:
    // The whole disk behind "/" that can hold the serial block, "" when there
    // is none; looked up by the first serial action that needs it.
    const std::string& rootDisk();
    std::optional<std::string> rootDisk_;
};
