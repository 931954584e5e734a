#include "dravik.h"

// Not built yet: every member fails without touching the machine.
int CDravik::report() { return -1; }
std::string CDravik::signature(bool) { return std::string(); }
