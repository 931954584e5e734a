// One box serial record split into its fields.
#pragma once

#include <string>

class CSerial {
public:
    CSerial() = default;
    virtual ~CSerial() = default;

    std::string sn;
    std::string snTag;
    std::string installDate;
    std::string installVersion;
    std::string installModel;
    std::string hwRev;
    std::string oemModel;
    std::string fullString;
};
