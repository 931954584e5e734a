// Entry point of dravik: prepares the process, reads the options, builds the
// one tool object of the run and performs the requested actions.
#include <sys/stat.h>

#include <csignal>
#include <cstdio>

#include "actions.h"
#include "dravik.h"
#include "interrupt.h"
#include "options.h"
#include "startup.h"

namespace {

void sig_hndl(int sig) { dravik::noteInterrupt(sig); }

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

    std::signal(SIGINT, sig_hndl);

    {
        CDravik tool(options.verbose);
        if (dravik::interrupted()) return finishAfterInterrupt();
        result = dravik::runActions(options, tool);
    }
    if (dravik::interrupted()) return finishAfterInterrupt();
    return result;
}
