#include "dravik.h"

// Not built yet: every member fails without touching the machine.
int CDravik::portLayoutDispatch() { return 0; }
