// Character classes that decide which typed characters a field accepts, and the conversions
// between 16-bit numbers and the fixed-width digit texts shown in fields and lists.
#include "forms/text.h"

int is_digit(uint16_t ch) {
    return ch >= '0' && ch <= '9' ? 1 : 0;
}

int is_letter(uint16_t ch) {
    // Small letters are folded onto the capitals first; codes 123 and above land on 91 and
    // above and so are never letters.
    if (ch >= 97) ch = static_cast<uint16_t>(ch - 32);
    return ch >= 65 && ch <= 90 ? 1 : 0;
}

int is_letter_or_digit(uint16_t ch) {
    return is_letter(ch) || is_digit(ch) ? 1 : 0;
}

int is_printable(uint16_t ch) {
    return ch >= 32 && ch <= 126 ? 1 : 0;
}

int is_filename_char(uint16_t ch) {
    if (is_letter_or_digit(ch)) return 1;
    if (ch == 63 || ch == 47 || ch == 64 || ch == 33 || ch == 45 || ch == 126) return 1;
    if (ch >= 35 && ch <= 41) return 1;
    if (ch >= 94 && ch <= 96) return 1;
    return 0;
}

int is_path_char(uint16_t ch) {
    // Like a file-name character, plus the backslash, but without the wildcard and the slash.
    return (is_filename_char(ch) || ch == 92) && ch != 63 && ch != 47 ? 1 : 0;
}

void format_number(int16_t value, char* buffer, int16_t width, int16_t blank_leading_zeros) {
    if (width < 1) {
        buffer[0] = '\0';
        return;
    }
    buffer[width] = '\0';
    int32_t place = 1;
    for (int16_t i = 1; i < width; ++i) place *= 10;
    // No caller passes a value outside 0 .. 10^width - 1. So that such a value still gives
    // exactly `width` digits, a negative value is written as 0 and a larger one keeps only its
    // low `width` digits.
    int32_t rest = value < 0 ? 0 : value % (place * 10);
    for (int16_t i = 0; i < width; ++i) {
        int32_t digit = rest / place;
        rest %= place;
        buffer[i] = static_cast<char>('0' + digit);
        place /= 10;
    }
    if (blank_leading_zeros) {
        for (char* p = buffer; *p == '0' || *p == ' '; ++p) *p = ' ';
    }
}

int32_t parse_number(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p == ' ' || *p == '\t' || *p == '+') ++p;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    // Unsigned arithmetic gives the wrap-around modulo 2^32 without undefined behaviour.
    uint32_t result = 0;
    while (*p >= '0' && *p <= '9') {
        result = result * 10u + static_cast<uint32_t>(*p - '0');
        ++p;
    }
    if (negative) result = 0u - result;
    return static_cast<int32_t>(result);
}
