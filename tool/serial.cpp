/*
 * Maps a serial record between its seven fields and its ";"-joined record text through one table
 * of member pointers, so parsing, joining and the const char* conversion all share one field
 * order. Joining always writes all seven fields, so empty ones still leave their separators.
 */
#include "serial.h"

#include <cstddef>

namespace {

// Where each piece of record text goes, in record order.
std::string CSerial::*const recordOrder[] = {
    &CSerial::snTag,          &CSerial::sn,    &CSerial::installDate, &CSerial::installVersion,
    &CSerial::installModel,   &CSerial::hwRev, &CSerial::oemModel,
};
constexpr std::size_t recordFields = sizeof recordOrder / sizeof recordOrder[0];

}  // namespace

void CSerial::fromFullVersionString(const std::string& text) {
    std::size_t pos = 0;
    for (std::size_t piece = 0; piece < recordFields; ++piece) {
        std::size_t end = text.find(';', pos);
        // For example, "TVSN01;123" sets snTag and sn, then find gives npos and the loop returns,
        // leaving the other five fields as they were.
        this->*recordOrder[piece] = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (end == std::string::npos) return;
        pos = end + 1;
    }
}

std::string CSerial::str() const {
    std::string out;
    for (std::size_t i = 0; i < recordFields; ++i) {
        if (i) out += ';';
        out += this->*recordOrder[i];
    }
    return out;
}

CSerial::operator const char*() const {
    text_ = str();
    return text_.c_str();
}
