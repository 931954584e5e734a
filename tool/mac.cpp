#include "dravik.h"

// Not built yet: every member fails without touching the machine.
int CDravik::detectMAC() { return -1; }
int CDravik::readMACFromEEPROM(std::vector<std::string>, char*, char*) { return -1; }
int CDravik::readMACFromEEPROM(std::string, char*) { return -1; }
