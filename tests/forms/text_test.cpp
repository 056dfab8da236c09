// Character classes over every character code, and the number texts of fields and lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "forms/text.h"

namespace {

// The accepted sets written out as character lists, independent of how the classes compute.
bool in(const char* list, int ch) {
    // strchr also finds the terminating NUL, so without the first test code 0 would count as a
    // member of every list.
    return ch != 0 && std::strchr(list, ch) != nullptr;
}
const char* const kDigits = "0123456789";
const char* const kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Dot, colon, backslash and blank are absent, so the file name class has to refuse them.
const char* const kNameExtras = "!#$%&'()-/?@^_`~";

// Compares with exactly 1 or 0, so a class that returns some other non-zero value for a member
// fails as well.
TEST(CharacterClasses, EveryCodeAgainstTheLists) {
    for (int ch = 0; ch < 256; ++ch) {
        SCOPED_TRACE("code " + std::to_string(ch));
        bool digit = in(kDigits, ch);
        bool letter = in(kLetters, ch);
        bool name = digit || letter || in(kNameExtras, ch);
        // A path takes the file name characters and the backslash, but neither '?' nor '/'.
        bool path = (name || ch == '\\') && ch != '?' && ch != '/';
        EXPECT_EQ(is_digit(ch), digit ? 1 : 0);
        EXPECT_EQ(is_letter(ch), letter ? 1 : 0);
        EXPECT_EQ(is_letter_or_digit(ch), digit || letter ? 1 : 0);
        EXPECT_EQ(is_printable(ch), ch >= 32 && ch <= 126 ? 1 : 0);
        EXPECT_EQ(is_filename_char(ch), name ? 1 : 0);
        EXPECT_EQ(is_path_char(ch), path ? 1 : 0);
    }
}

// 256 + 'A' has the same low byte as 'A', so a class that cut its argument down to a byte would
// wrongly accept it.
TEST(CharacterClasses, CodesAboveAByteBelongToNoClass) {
    for (int ch : {256, 256 + 'A', 256 + 'a', 256 + '0', 0xFFFF}) {
        SCOPED_TRACE(ch);
        EXPECT_EQ(is_digit(ch) + is_letter(ch) + is_printable(ch) + is_filename_char(ch) + is_path_char(ch),
                  0);
    }
}

// With blank set, leading zeros become spaces, and a value of 0 leaves the whole field blank:
// width 2 gives two spaces instead of "00".
TEST(FormatNumber, FixedWidthTexts) {
    struct Case {
        int16_t value;
        int16_t width;
        int16_t blank;
        const char* text;
    };
    const Case cases[] = {
        {37, 5, 1, "   37"},
        {512, 3, 1, "512"},
        {5, 2, 1, " 5"},
        {5, 2, 0, "05"},
        {1980, 4, 0, "1980"},
        {0, 2, 1, "  "},
        {0, 2, 0, "00"},
        {0, 5, 1, "     "},
        {0, 5, 0, "00000"},
        {12345, 5, 1, "12345"},
        {99, 2, 1, "99"},
        {7, 1, 0, "7"},
        {100, 3, 1, "100"},
        {24, 2, 0, "24"},
        // Outside 0 .. 10^width - 1 (no caller passes these): still exactly `width` digits.
        {-5, 3, 0, "000"},
        {123, 2, 0, "23"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " width " + std::to_string(c.width) + " blank " +
                     std::to_string(c.blank));
        // Room for the widest case, five digits and a NUL, with marker bytes left behind it.
        char buffer[8];
        std::memset(buffer, 'Z', sizeof buffer);
        format_number(c.value, buffer, c.width, c.blank);
        EXPECT_EQ(std::string(buffer), c.text);
        // Index width is the NUL, so width + 1 is the first byte that must still hold the marker.
        EXPECT_EQ(buffer[c.width + 1], 'Z') << "wrote past the NUL";
    }
}

// Blanks, tabs and plus signs are skipped, then one minus may follow, directly before the digits:
// "+-5" is -5, but "- 5" and "--5" give 0. Reading stops at the first other character, so a
// leading fill character gives 0.
TEST(ParseNumber, LeadingSignsBlanksAndStops) {
    const std::string fill(1, FILL_CHAR);
    struct Case {
        std::string text;
        int32_t value;
    };
    // The value wraps instead of stopping at a limit: 4294967297 is 2^32 + 1 and reads as 1.
    const Case cases[] = {
        {fill + "12", 0},
        {"", 0},
        {"12" + fill, 12},
        {" +7", 7},
        {"- 5", 0},
        {"+-5", -5},
        {"\t+ \t+42x", 42},
        {"--5", 0},
        {"-0", 0},
        {"1980", 1980},
        {"007", 7},
        {"24 00", 24},
        {"2147483647", 2147483647},
        {"2147483648", INT32_MIN},  // wraps modulo 2^32
        {"4294967297", 1},
        {"-2147483648", INT32_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text '" + c.text + "'");
        EXPECT_EQ(parse_number(c.text.c_str()), c.value);
    }
}

}  // namespace
