#include "dravik.h"
#include "virt.h"

// Not built yet: every member fails without touching the machine.
int check_for_virt(bool) { return 0; }
int check_for_subvirt(bool) { return 0; }
int CDravik::scanVirtualizationMethod() { return -1; }
int CDravik::scanVirtualizationSubMethod() { return -1; }
