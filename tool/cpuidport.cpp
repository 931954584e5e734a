#include "cpuidport.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace dravik {

namespace {

class ProcessorCpuid : public CpuidPort {
public:
    CpuidRegs query(std::uint32_t leaf) override {
        CpuidRegs r;
#if defined(__x86_64__) || defined(__i386__)
        // Not __get_cpuid: it refuses leaves above the highest basic leaf,
        // and the hypervisor leaves always are.
        __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
#else
        (void)leaf;
#endif
        return r;
    }
};

CpuidPort*& installed() {
    static CpuidPort* port = nullptr;
    return port;
}

}  // namespace

CpuidPort& cpuidPort() {
    static ProcessorCpuid processor;
    CpuidPort* port = installed();
    return port ? *port : processor;
}

void setCpuidPort(CpuidPort* port) { installed() = port; }

}  // namespace dravik
