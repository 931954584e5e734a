#include "dravik.h"

// Not built yet: every member fails without touching the machine.
int CDravik::scanVirtualizationMethod() { return -1; }
int CDravik::scanVirtualizationSubMethod() { return -1; }
