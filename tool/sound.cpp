#include "dravik.h"

// Not built yet: every member fails without touching the machine.
CBuzzer* CDravik::getBuzzer() { return nullptr; }
int CDravik::playSound(int) { return 0; }
int CDravik::stopSound() { return 0; }
