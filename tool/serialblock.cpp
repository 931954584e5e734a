#include "dravik.h"

// Not built yet: every member fails without touching the machine.
int CDravik::writeSerial(const std::string&, const std::string&) { return -1; }
int CDravik::scanSerial(const std::string&) { return -1; }
