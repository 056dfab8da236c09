// Packed DOS dates and times: unpacking the 16-bit words of an index record into the decoded
// globals, and the 22-character display text of the found list and the last-index line.
#include <cstring>

#include "forms/text.h"
#include "index/index.h"

uint16_t decoded_year = 0;
uint16_t decoded_month = 0;
uint16_t decoded_day = 0;
uint16_t decoded_hour = 0;
uint16_t decoded_minute = 0;
uint16_t decoded_second = 0;

const char* const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

char date_time_text[23] = {};

// Shown in place of the month name when a damaged entry has month field 0 or 13..15; it has
// the names' three characters, so the text keeps its 22.
static const char unknown_month[] = "???";

void decode_date(DosDate date) {
    decoded_year = uint16_t((date >> 9) + 1980);
    decoded_month = uint16_t((date >> 5) & 0x0F);
    decoded_day = uint16_t(date & 0x1F);
}

void decode_time(DosTime time) {
    decoded_hour = uint16_t(time >> 11);
    decoded_minute = uint16_t((time >> 5) & 0x3F);
    decoded_second = uint16_t((time & 0x1F) * 2);
}

// Appends `value` as `width` digits (leading zeros blanked or kept) at `out`; returns the end.
static char* append_number(char* out, uint16_t value, int16_t width, int16_t blank_zeros) {
    format_number(int16_t(value), out, width, blank_zeros);
    return out + width;
}

static char* append_text(char* out, const char* text) {
    size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return out + n;
}

void format_date_time() {
    // Every decoded value fits its width (day <= 31, year <= 2107, hour <= 31, minute <= 63,
    // second <= 62), so the pieces always add up to 22 characters.
    char work[sizeof(date_time_text) + 8];
    char* p = work;
    bool month_ok = decoded_month >= 1 && decoded_month <= 12;
    p = append_text(p, month_ok ? month_names[decoded_month - 1] : unknown_month);
    p = append_text(p, " ");
    p = append_number(p, decoded_day, 2, 1);
    p = append_text(p, ", ");
    p = append_number(p, decoded_year, 4, 1);
    p = append_text(p, "  ");
    p = append_number(p, decoded_hour, 2, 0);
    p = append_text(p, ":");
    p = append_number(p, decoded_minute, 2, 0);
    p = append_text(p, ":");
    p = append_number(p, decoded_second, 2, 0);
    *p = '\0';
    std::memcpy(date_time_text, work, sizeof(date_time_text));
}
