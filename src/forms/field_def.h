// The field record of the window tables: where a field's prompt and input area lie, its
// buffer (whose size gives the field's length), the characters it accepts and its default.
#pragma once

#include <cstddef>
#include <cstdint>

using FieldValidator = int (*)(uint16_t ch);

// Today's date as the clock gives it, for the defaults taken from it.
struct CalendarDay {
    int16_t year;
    int16_t month;
    int16_t day;
};
using TodayPart = int16_t (*)(const CalendarDay& today);
inline int16_t today_year(const CalendarDay& today) {
    return today.year;
}
inline int16_t today_month(const CalendarDay& today) {
    return today.month;
}
inline int16_t today_day(const CalendarDay& today) {
    return today.day;
}

// What a field holds once it has been blanked and given its default: nothing more (both
// null), `text` written from its first position without the NUL, so that the fill characters
// after it stay, or the part of today's date that `today` picks as exactly `length` digits
// with leading zeros.
struct FieldDefault {
    const char* text = nullptr;
    TodayPart today = nullptr;
};

// A field is made from its buffer itself: its length is the buffer's size less the NUL, so a
// length the buffer cannot hold cannot be written, and a default text longer than the field
// stops the build.
struct FieldDef {
    int16_t prompt_row;  // relative to the window's top border
    int16_t prompt_col;  // relative to the window's left border
    const char* prompt;
    int16_t input_row;
    int16_t input_col;
    int16_t length;  // 0: a label (prompt only)
    char* buffer;    // length + 1 bytes, NUL at index length
    FieldValidator validator;
    FieldDefault initial;

    template <size_t N>
    constexpr FieldDef(int16_t prompt_row, int16_t prompt_col, const char* prompt, int16_t input_row,
                       int16_t input_col, char (&buffer)[N], FieldValidator validator,
                       FieldDefault initial = {})
        : prompt_row(prompt_row),
          prompt_col(prompt_col),
          prompt(prompt),
          input_row(input_row),
          input_col(input_col),
          length(static_cast<int16_t>(N - 1)),
          buffer(buffer),
          validator(validator),
          initial(initial) {
        static_assert(N >= 1 && N - 1 <= INT16_MAX, "a field buffer holds its characters and a NUL");
        if (initial.text != nullptr) {
            size_t n = 0;
            while (initial.text[n] != '\0') ++n;
            // Reached only when the default does not fit: a table of fields is built at compile
            // time, where this throw is an error.
            if (n > N - 1) throw "a field's default text is longer than the field";
        }
    }
};
