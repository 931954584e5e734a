#include "dravik.h"

// Not built yet: every member fails without touching the machine.
void CDravik::macAddrInfo(bool) {}
int CDravik::switchNS(std::string) { return 1; }
bool CDravik::isIfVirtual(std::string) { return false; }
void CDravik::readMacFromMacVlanIf(std::string, char*) {}
void CDravik::printMacAddr(bool) {}
