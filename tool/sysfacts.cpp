#include "dravik.h"

// Not built yet: every member fails without touching the machine.
int CDravik::detectCPUModel() { return -1; }
int CDravik::detectKernelVersion() { return -1; }
int CDravik::scanBiosVersion() { return -1; }
