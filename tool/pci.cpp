#include "pci.h"

CPCI::CPCI() : CPCI(0) {}

CPCI::CPCI(int verbosity) : verbosity(verbosity) {}
