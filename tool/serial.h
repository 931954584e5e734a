// One box serial record split into its fields.
//
// Record text is the fields joined by ";" in record order: snTag, sn,
// installDate, installVersion, installModel, hwRev, oemModel. fullString is
// the text as it was read and never part of record text.
#pragma once

#include <string>

class CSerial {
public:
    CSerial() = default;
    virtual ~CSerial() = default;

    // Fills the fields of a full record ("TVSN;sn;date;...") from its
    // ";"-separated pieces in record order. Fields without a piece keep their
    // values; pieces after the seventh are dropped. fullString is untouched.
    void fromFullVersionString(const std::string& text);

    // The seven fields in record order, joined by ";".
    std::string str() const;

    operator std::string() const { return str(); }
    // Valid until the next conversion of this record or its destruction.
    operator const char*() const;

    std::string sn;
    std::string snTag;
    std::string installDate;
    std::string installVersion;
    std::string installModel;
    std::string hwRev;
    std::string oemModel;
    std::string fullString;

private:
    // Backing store for the const char* conversion only.
    mutable std::string text_;
};
