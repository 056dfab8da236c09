// Packed dates and times: decoding and the 22-character display text.
#include <gtest/gtest.h>

#include <cstring>

#include "index/index.h"

namespace {

// Packs a date with the day in bits 0 to 4, the month from bit 5 and the year, counted from 1980,
// from bit 9. For example, (12, 10, 15) gives 6144 + 320 + 15 = 6479, or 15 October 1992. Nothing
// is masked, so a field too big for its bits would spill into the next one.
constexpr DosDate make_date(int year_field, int month, int day) {
    return DosDate(year_field << 9 | month << 5 | day);
}
// Seconds are stored in steps of two, so a field of 29 decodes to 58 and odd seconds cannot be
// expressed.
constexpr DosTime make_time(int hour, int minute, int half_seconds) {
    return DosTime(hour << 11 | minute << 5 | half_seconds);
}

struct DateCase {
    const char* what;
    DosDate date;
    DosTime time;
    const char* text;
};

const DateCase date_cases[] = {
    {"5 Jan 1980 08:03:02", make_date(0, 1, 5), make_time(8, 3, 1), "Jan  5, 1980  08:03:02"},
    {"year field 0, April 5th, midnight", make_date(0, 4, 5), 0, "Apr  5, 1980  00:00:00"},
    {"two-digit day, last second of the day", make_date(12, 10, 15), make_time(23, 59, 29),
     "Oct 15, 1992  23:59:58"},
    {"year field 127", make_date(127, 12, 31), make_time(0, 0, 1), "Dec 31, 2107  00:00:02"},
    {"month field 0", make_date(5, 0, 9), make_time(1, 2, 3), "???  9, 1985  01:02:06"},
    {"month field 13", make_date(5, 13, 9), make_time(1, 2, 3), "???  9, 1985  01:02:06"},
};

TEST(DateTimeText, FormatsEveryCaseInTwentyTwoCharacters) {
    for (const DateCase& c : date_cases) {
        // The fill leaves no NUL and no text of the previous case, so both the characters and the
        // terminator must come from format_date_time.
        std::memset(date_time_text, 'x', sizeof(date_time_text));
        decode_date(c.date);
        decode_time(c.time);
        format_date_time();
        EXPECT_STREQ(date_time_text, c.text) << c.what;
        EXPECT_EQ(std::strlen(date_time_text), 22u) << c.what;
    }
}

TEST(DateTimeText, DecodesFieldsIntoTheGlobals) {
    decode_date(make_date(127, 4, 5));
    EXPECT_EQ(decoded_year, 2107);
    EXPECT_EQ(decoded_month, 4);
    EXPECT_EQ(decoded_day, 5);
    decode_time(make_time(23, 59, 29));
    EXPECT_EQ(decoded_hour, 23);
    EXPECT_EQ(decoded_minute, 59);
    EXPECT_EQ(decoded_second, 58);
    // The order of the two decodes does not matter to the text.
    decode_time(make_time(8, 3, 1));
    decode_date(make_date(0, 1, 5));
    format_date_time();
    EXPECT_STREQ(date_time_text, "Jan  5, 1980  08:03:02");
}

}  // namespace
