#include "dravik.h"

// Not built yet: every member fails without touching the machine.
int CDravik::scanModel() { return -1; }
int CDravik::detectModelFromDMI() { return 1; }
int CDravik::scanModelBasedOnFingerprints() { return 1; }
int CDravik::scanModelBasedOnNICName() { return -1; }
int CDravik::detectWifiModels() { return 0; }
