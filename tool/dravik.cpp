/*
 * Constructors differ only in how pci is built: from verbosity, by default, or moved in.
 */
#include "dravik.h"

#include <utility>

CDravik::CDravik(int verbosity) : verbosity(verbosity), pci(verbosity) {}

CDravik::CDravik() : verbosity(0), pci() {}

CDravik::CDravik(int verbosity, CPCI&& inventory) : verbosity(verbosity), pci(std::move(inventory)) {}

CDravik::~CDravik() = default;
