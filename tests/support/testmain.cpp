// The main of every test program. CTest runs each test in a process of its
// own, but a program run directly runs all its tests in one process (also
// repeated or shuffled): after each test the process-wide state that tests
// change is put back as it was when the program started. PATH gets the
// system program directories it lacks, so every test finds tools such as
// sfdisk the same way, whoever runs it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "buzzer.h"
#include "cpuidport.h"
#include "devio.h"
#include "diskutil.h"
#include "ethtool.h"
#include "interrupt.h"
#include "seam.h"
#include "testsupport.h"

namespace {

class ProcessStateReset : public testing::EmptyTestEventListener {
public:
    ProcessStateReset() {
        for (int sig = 1; sig < NSIG; ++sig) saved_[sig] = sigaction(sig, nullptr, &actions_[sig]) == 0;
        sigprocmask(SIG_SETMASK, nullptr, &mask_);
    }

    // Runs after the fixture is gone, so nothing of the test can undo it.
    void OnTestEnd(const testing::TestInfo&) override {
        vesm::seam::setRoot("");
        vesm::seam::setCommandHook(nullptr);
        vesm::seam::setInterruptCheck(nullptr);
        dravik::setDeviceIo(nullptr);
        dravik::setCpuidPort(nullptr);
        dravik::setEthtoolPort(nullptr);
        dravik::clearInterrupt();
        vesm::diskutil::clearDeviceTypeCache();
        CBuzzerSC1911::gpioBase = 0;
        alarm(0);
        for (int sig = 1; sig < NSIG; ++sig)
            if (saved_[sig] && sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &actions_[sig], nullptr);
        sigprocmask(SIG_SETMASK, &mask_, nullptr);
    }

private:
    struct sigaction actions_[NSIG] = {};
    bool saved_[NSIG] = {};
    sigset_t mask_;
};

}  // namespace

int main(int argc, char** argv) {
    testsupport::addSystemDirectoriesToPath();
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new ProcessStateReset);
    return RUN_ALL_TESTS();
}
