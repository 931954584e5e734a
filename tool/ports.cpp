// Port layouts of the appliance models: each model reads its layout from
// the PCI bridge tree, the buses, the controller count or an exact NIC
// fingerprint, and a few models refine their own name the same way.
#include <cstdio>
#include <string>

#include "dravik.h"
#include "portrules.h"

namespace {

using Routine = int (CDravik::*)();

struct PortRule {
    const char* model;
    Routine routine;
};

// Compared with the model in this order; the first row that matches decides.
const PortRule portLayoutRules[] = {
    {"Q950", &CDravik::q950_port_detection},
    {"Q310", &CDravik::q310_port_detection},
    {"Q310b", &CDravik::q310b_port_detection},
    {"Q310c", &CDravik::q310c_port_detection},
    {"Q2400", &CDravik::q2400_port_detection},
    {"Q2400b", &CDravik::q2400_port_detection},
    {"Q830", &CDravik::q830a_q490b_port_detection},
    {"Q830b", &CDravik::q830b_port_detection},
    {"Q830c", &CDravik::q830c_port_detection},
    {"Q490b", &CDravik::q830a_q490b_port_detection},
    {"Q490c", &CDravik::q490c_port_detection},
    {"Q490d", &CDravik::q490d_port_detection},
    {"Q950b", &CDravik::q310_port_detection},
    {"Q950c", &CDravik::q310b_port_detection},
    {"Q950d", &CDravik::q310c_port_detection},
    {"Q71", &CDravik::q73_dsl_detection},
    {"Q362", &CDravik::q36X_detection},
    {"Q362R", &CDravik::q36Xr_detection},
    {"Q47", &CDravik::q47_detection},
    {"Q260b", &CDravik::q260b_port_detection},
};

void showPortsFound(const CDravik& tool, const std::string& groups) {
    if (tool.verbosity == 0) return;
    std::fputs("Ports found: ", stdout);
    std::fwrite(groups.data(), 1, groups.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Fixed layout when the machine has exactly `count` network controllers;
// other counts keep the layout as it was.
int layoutForCount(CDravik& tool, int count, const char* layout) {
    if (tool.pci.numNetworkControllers == count) tool.devMapSub = layout;
    return 0;
}

// A variant with more controllers is sold under a name of its own.
int renameForCount(CDravik& tool, int count, const char* model) {
    if (tool.pci.numNetworkControllers == count) tool.model = model;
    return 0;
}

// The text "4S1" anywhere in the tree's groups (a 4S10 or 14S1 group holds
// it too) chooses the layout with the module, the one whose port-map file
// such machines have always been given.
int layoutForFibreModule(CDravik& tool, const char* with, const char* without) {
    tool.devMapSub = tool.pci.root.to_string().find("4S1") != std::string::npos ? with : without;
    return 0;
}

}  // namespace

int CDravik::portLayoutDispatch() {
    for (const PortRule& rule : portLayoutRules)
        if (model == rule.model) return (this->*rule.routine)();
    return 0;
}

int CDravik::q950_port_detection() {
    devMapSub = dravik::portrules::firstGroupLast(pci.root.to_string());
    return devMapSub.empty() ? -1 : 0;
}

int CDravik::q950b_port_detection() { return q310_port_detection(); }
int CDravik::q950c_port_detection() { return q310b_port_detection(); }
int CDravik::q950d_port_detection() { return q310c_port_detection(); }

int CDravik::q310_port_detection() {
    devMapSub = pci.root.to_string();
    return devMapSub.empty() ? -1 : 0;
}

int CDravik::q310b_port_detection() {
    std::string groups = pci.root.to_string();
    showPortsFound(*this, groups);
    devMapSub = dravik::portrules::groupedLayout(groups);
    return 0;
}

int CDravik::q310c_port_detection() {
    std::string groups = pci.to_string_by_bus();
    showPortsFound(*this, groups);
    devMapSub = dravik::portrules::perBusLayout(groups);
    return 0;
}

int CDravik::q2400_port_detection() {
    const int count = pci.numNetworkControllers;
    const std::string layout =
        dravik::portrules::q2400Layout(count, count == 41 ? pci.root.to_string() : std::string());
    if (layout.empty()) return -1;
    devMapSub = layout;
    return 0;
}

int CDravik::q830a_q490b_port_detection() {
    using namespace dravik::portrules;
    static const struct {
        const char* fingerprint;
        const char* layout;  // nullptr keeps the layout as it is
    } boards[] = {
        {nicFingerprintBase, nullptr},
        {nicFingerprint4C, "4C"},
        {nicFingerprint4S1, "4S1"},
    };
    for (const auto& board : boards) {
        if (pci.fingerprintNICs != board.fingerprint) continue;
        if (board.layout) devMapSub = board.layout;
        return 0;
    }
    return -1;
}

int CDravik::q830b_port_detection() { return layoutForCount(*this, 12, "8C-4S1"); }
int CDravik::q830c_port_detection() { return layoutForFibreModule(*this, "8C-4S1-2S10", "8C-2S10"); }
int CDravik::q490c_port_detection() { return layoutForCount(*this, 10, "8C-2S10"); }

int CDravik::q490d_port_detection() {
    devMapSub = dravik::portrules::q490dLayout(pci.root.to_string());
    return 0;
}

int CDravik::q73_dsl_detection() { return renameForCount(*this, 6, "Q73"); }
int CDravik::q36X_detection() { return renameForCount(*this, 9, "Q364"); }
int CDravik::q36Xr_detection() { return renameForCount(*this, 7, "Q364R"); }

int CDravik::q47_detection() {
    if (pci.fingerprintNICs == dravik::portrules::nicFingerprintQ47) model = "Q47";
    return 0;
}

int CDravik::q260b_port_detection() { return layoutForFibreModule(*this, "8C-4S1-2S10", ""); }
