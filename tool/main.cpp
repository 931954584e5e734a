// Entry point of dravik: prepares the process, reads the options, builds the
// one tool object of the run and performs the requested actions.
#include <sys/stat.h>

#include <cstdio>

#include "actions.h"
#include "dravik.h"
#include "interrupt.h"
#include "options.h"
#include "startup.h"

namespace {

int finishAfterInterrupt() { return dravik::finishAfterInterrupt<CDravik>(); }

}  // namespace

int main(int argc, char* argv[]) {
    umask(022);
    dravik::closeInheritedDescriptors();
    dravik::resetSignals();

    COptions options;
    int result = options.process(argc, argv);
    if (result != 0) {
        std::fprintf(stderr, "Error processing options\n");
        return result;
    }

    dravik::catchInterrupts();

    {
        CDravik tool(options.verbose);
        if (dravik::interrupted()) return finishAfterInterrupt();
        result = dravik::runActions(options, tool);
    }
    if (dravik::interrupted()) return finishAfterInterrupt();
    return result;
}
