// The serial record: splitting a full record and joining the fields back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "serial.h"

namespace {

CSerial filled() {
    CSerial s;
    s.snTag = "T";
    s.sn = "S";
    s.installDate = "D";
    s.installVersion = "V";
    s.installModel = "M";
    s.hwRev = "H";
    s.oemModel = "O";
    s.fullString = "F";
    return s;
}

TEST(SerialRecord, FreshRecordJoinsToSixSemicolons) {
    CSerial s;
    EXPECT_EQ(s.str(), ";;;;;;");
    EXPECT_EQ(s.fullString, "");
}

TEST(SerialRecord, FullRecordSplitsIntoRecordOrder) {
    struct Case {
        const char* text;
        const char* str;  // str() after splitting over a record filled with T;S;D;V;M;H;O
    };
    const Case cases[] = {
        // Fields without a piece keep their values.
        {"TVSN;1234;abc", "TVSN;1234;abc;V;M;H;O"},
        {"TVSN;;;;;;", "TVSN;;;;;;"},
        {"TVSN;1;2;3;4;5;6", "TVSN;1;2;3;4;5;6"},
        // The eighth piece and everything after it are dropped.
        {"TVSN;1;2;3;4;5;6;7;8", "TVSN;1;2;3;4;5;6"},
        {"TVSN", "TVSN;S;D;V;M;H;O"},
        {"", ";S;D;V;M;H;O"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CSerial s = filled();
        s.fromFullVersionString(c.text);
        EXPECT_EQ(s.str(), c.str);
        EXPECT_EQ(s.fullString, "F");
    }
}

TEST(SerialRecord, FieldsLandInTheirOwnMembers) {
    CSerial s;
    s.fromFullVersionString("TVSN;1234;2020-01-01;7.1;Q950;2;OEM1");
    EXPECT_EQ(s.snTag, "TVSN");
    EXPECT_EQ(s.sn, "1234");
    EXPECT_EQ(s.installDate, "2020-01-01");
    EXPECT_EQ(s.installVersion, "7.1");
    EXPECT_EQ(s.installModel, "Q950");
    EXPECT_EQ(s.hwRev, "2");
    EXPECT_EQ(s.oemModel, "OEM1");
}

TEST(SerialRecord, ConversionsGiveTheRecordText) {
    CSerial s = filled();
    std::string text = s;
    EXPECT_EQ(text, "T;S;D;V;M;H;O");
    const char* p = s;
    EXPECT_STREQ(p, "T;S;D;V;M;H;O");
    // The pointer stays valid after the conversion returned, until the next one.
    std::string copy(p);
    EXPECT_EQ(copy, text);
}

}  // namespace
