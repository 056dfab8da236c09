// Character classes (which characters a field accepts) and the fixed-width number texts
// shown in fields and lists.
#pragma once

#include <cstdint>

// Marks a field position that holds no character (code page 437 light shade).
constexpr char FILL_CHAR = char(176);

int is_digit(uint16_t ch);
int is_letter(uint16_t ch);
int is_letter_or_digit(uint16_t ch);
int is_printable(uint16_t ch);
int is_filename_char(uint16_t ch);
int is_path_char(uint16_t ch);

// Writes `value` as exactly `width` (1..5) digits and a NUL into `buffer`; with
// `blank_leading_zeros` the leading zeros become blanks (0 becomes all blanks).
void format_number(int16_t value, char* buffer, int16_t width, int16_t blank_leading_zeros);
// Reads a decimal number from the start of `text` (leading blanks, tabs and '+' skipped, one
// optional '-'), in 32-bit arithmetic that wraps.
int32_t parse_number(const char* text);
