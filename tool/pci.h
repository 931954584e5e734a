// The machine's PCI inventory, scanned once when the tool object is built.
#pragma once

class CPCI {
public:
    CPCI();
    explicit CPCI(int verbosity);
    virtual ~CPCI() = default;

    CPCI(const CPCI&) = delete;
    CPCI& operator=(const CPCI&) = delete;
    CPCI(CPCI&&) = default;
    CPCI& operator=(CPCI&&) = default;

    int verbosity = 0;
};
