// Extended report helpers.
#pragma once

#include <ostream>

// Writes "KEY = word" for each identity file that exists.
void writeVesmarinFiles(std::ostream& out);
