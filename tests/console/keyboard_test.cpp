// The console's key reading: (scan code, character) keystrokes to key codes, the poll, and the
// case mappings.
#include <gtest/gtest.h>

#include "bios/bios.h"
#include "console/console.h"

namespace {

// Every test starts with an empty key script and a reset console, so no keystroke left over from
// one test can be read by the next.
class KeyboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bios_use_headless();
        reset_console();
    }
};

// A keystroke with character 0 is known by its scan code alone; otherwise the character decides,
// whatever the scan code. The pair 0, 0 is listed twice, as KEY_UNMAPPED and as 255, which pins
// the two to the same value: an unmapped key and a typed character 255 cannot be told apart.
TEST_F(KeyboardTest, KeystrokesBecomeKeyCodes) {
    struct Case {
        const char* what;
        uint8_t scan, ch;
        KeyCode key;
    } cases[] = {
        {"Up", 0x48, 0, KEY_UP},
        {"Down", 0x50, 0, KEY_DOWN},
        {"Left", 0x4B, 0, KEY_LEFT},
        {"Right", 0x4D, 0, KEY_RIGHT},
        {"Home", 0x47, 0, KEY_HOME},
        {"End", 0x4F, 0, KEY_END},
        {"PgUp", 0x49, 0, KEY_PGUP},
        {"PgDn", 0x51, 0, KEY_PGDN},
        {"Ctrl+Home", 0x77, 0, KEY_CTRL_HOME},
        {"Ctrl+End", 0x75, 0, KEY_CTRL_END},
        {"Ins", 0x52, 0, KEY_INS},
        {"Del", 0x53, 0, KEY_DEL},
        {"Ctrl+Left", 0x73, 0, KEY_CTRL_LEFT},
        {"Ctrl+Right", 0x74, 0, KEY_CTRL_RIGHT},
        {"F1", 0x3B, 0, 210},
        {"F2", 0x3C, 0, 211},
        {"F3", 0x3D, 0, KEY_F3},
        {"F4", 0x3E, 0, 213},
        {"F5", 0x3F, 0, KEY_F5},
        {"F6", 0x40, 0, 215},
        {"F7", 0x41, 0, 216},
        {"F8", 0x42, 0, 217},
        {"F9", 0x43, 0, 218},
        {"F10", 0x44, 0, KEY_F10},
        {"F11", 0x85, 0, KEY_UNMAPPED},
        {"F12", 0x86, 0, KEY_UNMAPPED},
        {"Shift+F1", 0x54, 0, KEY_UNMAPPED},
        {"Alt+A", 0x1E, 0, KEY_UNMAPPED},
        {"Alt+Z", 0x2C, 0, KEY_UNMAPPED},
        {"Ctrl+Break", 0x00, 0, KEY_UNMAPPED},
        {"scan 0 with the end pair's key code", 0x00, 0, 255},
        {"Esc", 0x01, 27, KEY_ESC},
        {"Enter", 0x1C, 13, KEY_ENTER},
        {"Backspace", 0x0E, 8, KEY_BACKSPACE},
        {"a", 0x1E, 'a', 'a'},
        {"Z", 0x2C, 'Z', 'Z'},
        {"Ctrl+] reads as Left", 0x1B, 29, KEY_LEFT},
        {"Ctrl+C", 0x2E, 3, 3},
        {"Alt+keypad 200 reads as Home", 0x00, 200, KEY_HOME},
        {"character 255", 0x00, 255, 255},
        // A character with an arrow's scan code is still the character.
        {"character with scan 0x48", 0x48, '8', '8'},
    };
    // One key is pushed and one read per case, so the script is empty again before the next case
    // and a wrong code cannot shift the results that follow.
    for (const Case& c : cases) {
        bios_push_key(c.scan, c.ch);
        EXPECT_EQ(read_key(), c.key) << c.what;
    }
}

// Row 24 is the end row: scan code 0 with KEY_UNMAPPED as its key. Rows 0 to 23 must therefore
// have non-zero scan codes, and a new key has to go in before the end row, which moves the indexes
// used here.
TEST_F(KeyboardTest, ScanTableRowsAreInOrderAndEnd) {
    EXPECT_EQ(scan_table[0].scan, 0x48);
    EXPECT_EQ(scan_table[12].scan, 0x73);
    EXPECT_EQ(scan_table[12].key, KEY_CTRL_LEFT);
    EXPECT_EQ(scan_table[13].key, KEY_CTRL_RIGHT);
    EXPECT_EQ(scan_table[24].scan, 0);
    EXPECT_EQ(scan_table[24].key, KEY_UNMAPPED);
    for (int i = 0; i < 24; ++i) EXPECT_NE(scan_table[i].scan, 0) << "row " << i << " ends the table early";
}

TEST_F(KeyboardTest, PollTakesOnlyWaitingKeys) {
    // 0 means that no key is waiting; the poll returns at once where read_key would throw on the
    // empty script.
    EXPECT_EQ(poll_key(), 0);
    EXPECT_FALSE(bios_key_waiting());
    bios_push_key(0x3D, 0);
    bios_push_key(0x1E, 'a');
    // Both keys are queued before the first poll, to show that one poll takes exactly one key and
    // leaves the order alone.
    EXPECT_EQ(poll_key(), KEY_F3);
    EXPECT_TRUE(bios_key_waiting());  // the second key is still there
    EXPECT_EQ(poll_key(), 'a');
    EXPECT_EQ(poll_key(), 0);
    // A blocking read with nothing scripted ends the test run instead of hanging.
    EXPECT_THROW(read_key(), BiosKeysExhausted);
}

// 64 and 91 lie just outside 'A' to 'Z', 96 and 123 just outside 'a' to 'z', so a range that is
// one too wide fails here. The values from 130 up must come back unchanged as well; they include
// 200, which the keystroke test reads as KEY_HOME.
TEST_F(KeyboardTest, CaseMappingsTouchOnlyLetters) {
    struct Case {
        uint8_t in, lower, upper;
    } cases[] = {
        {'A', 'a', 'A'}, {'Z', 'z', 'Z'}, {'a', 'a', 'A'}, {'z', 'z', 'Z'}, {64, 64, 64},
        {91, 91, 91},    {96, 96, 96},    {123, 123, 123}, {'5', '5', '5'}, {28, 28, 28},
        {31, 31, 31},    {200, 200, 200}, {219, 219, 219}, {255, 255, 255}, {130, 130, 130},
    };
    for (const Case& c : cases) {
        // The cast to int makes a failure print the code as a number, since a uint8_t would be
        // streamed as a raw character.
        EXPECT_EQ(to_lower(c.in), c.lower) << int(c.in);
        EXPECT_EQ(to_upper(c.in), c.upper) << int(c.in);
    }
}

}  // namespace
