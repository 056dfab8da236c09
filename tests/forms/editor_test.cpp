// The field editor and moving between the fields of FIND FILES.
#include <cstring>
#include <string>

#include "form_fixture.h"
#include "support.h"

namespace {

using EditorTest = FormTest;

// Positions of four fields in the FIND FILES field table. MONTH is the digit field that holds two
// characters, and COMMAND is the first of three fields (13, 14 and 15) that share one cell.
constexpr int16_t FILE_NAME = 0;
constexpr int16_t PATH = 2;
constexpr int16_t MONTH = 3;
constexpr int16_t COMMAND = 13;

// One key pressed in one field: the text, offset and mode before it, and the same three after it.
// Both texts have to be written out to the full length of the field, 8 characters for FILE_NAME,
// 40 for PATH, 2 for MONTH and 1 for COMMAND.
struct EditCase {
    const char* name;
    int16_t field;  // a field of FIND FILES
    int16_t mode;
    const char* before;  // '*' is FILL_CHAR
    int16_t offset;
    KeyCode key;
    const char* after;
    int16_t offset_after;
    int16_t mode_after;
};

constexpr int16_t R = EDIT_REPLACE;
constexpr int16_t I = EDIT_INSERT;

// The offset runs from 0 to length - 1 and never onto the NUL. Typing Y at offset 7 of the eight
// positions therefore stores it and stays at 7, so that the next key replaces it. Insert shifts
// the rest right and drops what falls off: X at 0 turns ABCDEFGH into XABCDEFG. End goes to the
// first free position, 2 for AB, or to 7 when the field is full.
const EditCase edit_cases[] = {
    {"replace X at 0", FILE_NAME, R, "ABCDEFGH", 0, 'X', "XBCDEFGH", 1, R},
    {"insert X at 0 drops H", FILE_NAME, I, "ABCDEFGH", 0, 'X', "XABCDEFG", 1, I},
    {"insert in the middle", FILE_NAME, I, "AB******", 1, 'X', "AXB*****", 2, I},
    {"typing on the last position stays", FILE_NAME, R, "ABCDEFG*", 7, 'Y', "ABCDEFGY", 7, R},
    {"a second key there replaces it", FILE_NAME, R, "ABCDEFGY", 7, 'Z', "ABCDEFGZ", 7, R},
    {"insert on the last position replaces", FILE_NAME, I, "ABCDEFGY", 7, 'Z', "ABCDEFGZ", 7, I},
    {"command cell: a letter replaces", COMMAND, R, "F", 0, 'I', "I", 0, R},
    {"command cell: insert replaces too", COMMAND, I, "F", 0, 'R', "R", 0, I},
    {"command cell: Del fills", COMMAND, R, "F", 0, KEY_DEL, "*", 0, R},
    {"command cell: Backspace nothing", COMMAND, R, "F", 0, KEY_BACKSPACE, "F", 0, R},
    {"End on AB", FILE_NAME, R, "AB******", 0, KEY_END, "AB******", 2, R},
    {"End on a full field", FILE_NAME, R, "ABCDEFGH", 0, KEY_END, "ABCDEFGH", 7, R},
    {"Right stops at the first free", FILE_NAME, R, "AB******", 2, KEY_RIGHT, "AB******", 2, R},
    {"Right over text", FILE_NAME, R, "AB******", 0, KEY_RIGHT, "AB******", 1, R},
    {"Right stops at the last", FILE_NAME, R, "ABCDEFGH", 7, KEY_RIGHT, "ABCDEFGH", 7, R},
    {"Home", FILE_NAME, R, "AB******", 2, KEY_HOME, "AB******", 0, R},
    {"Left at 0", FILE_NAME, R, "AB******", 0, KEY_LEFT, "AB******", 0, R},
    {"Left", FILE_NAME, R, "AB******", 2, KEY_LEFT, "AB******", 1, R},
    {"Backspace at 1", FILE_NAME, R, "AB******", 1, KEY_BACKSPACE, "B*******", 0, R},
    {"then Del at 0", FILE_NAME, R, "B*******", 0, KEY_DEL, "********", 0, R},
    {"Backspace at 0 nothing", FILE_NAME, R, "AB******", 0, KEY_BACKSPACE, "AB******", 0, R},
    {"Backspace on the last closes up", FILE_NAME, R, "ABCDEFGH", 7, KEY_BACKSPACE, "ABCDEFH*", 6, R},
    {"Del in the middle closes up", FILE_NAME, R, "ABCD****", 1, KEY_DEL, "ACD*****", 1, R},
    {"'.' rejected in FILE NAME", FILE_NAME, R, "AB******", 2, '.', "AB******", 2, R},
    {"':' rejected in FILE NAME", FILE_NAME, I, "AB******", 0, ':', "AB******", 0, I},
    {"'?' accepted in FILE NAME", FILE_NAME, R, "AB******", 2, '?', "AB?*****", 3, R},
    {"'?' rejected in PATH", PATH, R, "\\***************************************", 1, '?',
     "\\***************************************", 1, R},
    {"'/' rejected in PATH", PATH, R, "\\***************************************", 1, '/',
     "\\***************************************", 1, R},
    {"':' rejected in PATH", PATH, R, "C***************************************", 1, ':',
     "C***************************************", 1, R},
    {"'\\' accepted in PATH", PATH, R, "\\UTIL***********************************", 5, '\\',
     "\\UTIL\\**********************************", 6, R},
    {"':' rejected in a digit field", MONTH, R, "01", 0, ':', "01", 0, R},
    {"a letter rejected in a digit field", MONTH, R, "01", 0, 'A', "01", 0, R},
    {"Ins in a digit field", MONTH, R, "01", 1, KEY_INS, "01", 1, I},
    {"Ins back to replace", MONTH, I, "01", 0, KEY_INS, "01", 0, R},
    {"a translated key is never stored", FILE_NAME, R, "AB******", 0, KEY_F1, "AB******", 0, R},
};

// Runs each case through handle_field_key and compares the buffer, the form state and the screen,
// since a key can be right in one of them and wrong in another.
TEST_F(EditorTest, KeysOnFields) {
    for (const EditCase& c : edit_cases) {
        SCOPED_TRACE(c.name);
        // The framework has already called SetUp once for the test. Calling it again here gives
        // each case a blank screen and form, so no case depends on the one before.
        SetUp();
        form.current_window = WIN_FIND_FILES;
        form.current_field = c.field;
        form.edit_offset = c.offset;
        form.edit_mode = c.mode;
        // The definition is looked up through the form, so the window and field have to be set
        // before this call.
        const FieldDef& f = current_field_def();
        std::string before = with_fill(c.before);
        // A text of the wrong length in the table ends the test here, before the copy below could
        // run past the end of the field's buffer.
        ASSERT_EQ(static_cast<int>(before.size()), f.length);
        // The extra byte is the NUL, which belongs at index f.length of the buffer.
        std::memcpy(f.buffer, before.c_str(), before.size() + 1);

        // 0 says that the key was used up in the field. A rejected character gives 0 as well, so a
        // refusal shows only in the unchanged text and offset.
        EXPECT_EQ(handle_field_key(c.key), 0);

        EXPECT_EQ(shown(f.buffer), c.after);
        // An insert into a full field must lose its last character rather than push it over the
        // NUL at index 8.
        EXPECT_EQ(f.buffer[f.length], '\0');
        EXPECT_EQ(form.edit_offset, c.offset_after);
        EXPECT_EQ(form.edit_mode, c.mode_after);
        // Editing keys do not leave the field, even Right on the last position or Left at 0.
        EXPECT_EQ(form.current_field, c.field);
        // The whole field is redrawn, the cursor is back in it and the indicator shows the mode.
        const WindowDef& w = window_table[WIN_FIND_FILES];
        // Field positions are relative to the window. FILE NAME has input row 3 and column 20 in a
        // window at row 2, column 3, which gives row 5, column 23 on the screen.
        int row = w.top + f.input_row;
        int col = w.left + f.input_col;
        EXPECT_EQ(shown(screen_text(row, col, col + f.length - 1)), c.after);
        EXPECT_EQ(bios_video.cursor_row, row);
        EXPECT_EQ(bios_video.cursor_col, col + c.offset_after);
        // Both indicator texts are padded to the same 15 columns, so the shorter INSERT leaves no
        // letter of REPLACE behind.
        EXPECT_EQ(screen_text(1, 64, 78),
                  c.mode_after == EDIT_INSERT ? " edit: INSERT  " : " edit: REPLACE ");
    }
}

// Types through the middle command field and then looks through its two neighbours. All three must
// give the same screen cell and the same text.
TEST_F(EditorTest, ThreeCommandFieldsShareOneCell) {
    form.current_window = WIN_FIND_FILES;
    form.current_field = 14;
    // The offset is still 0 from the fixture, so the letter lands in the only position of the
    // field.
    handle_field_key('F');
    for (int16_t field : {13, 15}) {
        form.current_field = field;
        form.edit_offset = 0;
        place_field_cursor();
        EXPECT_EQ(bios_video.cursor_row, 20);
        EXPECT_EQ(bios_video.cursor_col, 43);
        // The matching cursor proves only a shared place on the screen; this check proves that the
        // fields share their text too.
        EXPECT_EQ(std::string(current_field_def().buffer), "F");
    }
    EXPECT_EQ(screen_text(20, 43, 43), "F");
}

// One key that changes the field or is handed back to the caller. A result of 0 means the move was
// made, or had nowhere to go, inside the window.
struct MoveCase {
    const char* name;
    int16_t field;
    int16_t offset;
    KeyCode key;
    KeyCode result;
    int16_t field_after;
    int16_t offset_after;
    int cursor_row;  // -1: the key does not move the cursor
    int cursor_col;
};

// Moving to another field starts it at offset 0. Up on the first field changes nothing, so offset
// 3 stays. On the last field Down leaves the cursor alone, while Enter places it in the cell
// again. F3, F5 and Esc come back as the result with field and offset untouched.
const MoveCase move_cases[] = {
    {"PgDn to the command cell", 2, 5, KEY_PGDN, 0, 15, 0, 20, 43},
    {"PgUp to FILE NAME", 15, 0, KEY_PGUP, 0, 0, 0, 5, 23},
    {"Down", 0, 3, KEY_DOWN, 0, 1, 0, 5, 32},
    {"Down on the last field", 15, 0, KEY_DOWN, 0, 15, 0, -1, -1},
    {"Enter to the next field", 1, 2, KEY_ENTER, 0, 2, 0, 7, 15},
    {"Enter on the last field stays on the cell", 15, 0, KEY_ENTER, 0, 15, 0, 20, 43},
    {"Up", 2, 5, KEY_UP, 0, 1, 0, 5, 32},
    {"Up on the first field keeps the offset", 0, 3, KEY_UP, 0, 0, 3, -1, -1},
    {"F3", 4, 1, KEY_F3, KEY_F3, 4, 1, -1, -1},
    {"F5", 4, 1, KEY_F5, KEY_F5, 4, 1, -1, -1},
    {"Esc", 4, 1, KEY_ESC, KEY_ESC, 4, 1, -1, -1},
};

TEST_F(EditorTest, MovingBetweenFields) {
    for (const MoveCase& c : move_cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        form.current_window = WIN_FIND_FILES;
        form.current_field = c.field;
        form.edit_offset = c.offset;
        bios_set_cursor(0, 24, 0);  // somewhere no field lies
        EXPECT_EQ(handle_field_key(c.key), c.result);
        EXPECT_EQ(form.current_field, c.field_after);
        EXPECT_EQ(form.edit_offset, c.offset_after);
        // With -1 in the table the cursor must still be at the parking place, row 24 and column 0,
        // and the column given in the case is not used.
        EXPECT_EQ(bios_video.cursor_row, c.cursor_row < 0 ? 24 : c.cursor_row);
        EXPECT_EQ(bios_video.cursor_col, c.cursor_row < 0 ? 0 : c.cursor_col);
    }
}

TEST_F(EditorTest, LabelBufferIsNeverWritten) {
    // A label of length 0 given to the editor must neither write before its buffer nor over
    // its NUL.
    char guarded[3] = {'G', '\0', 'G'};
    form.current_window = WIN_FOUND_FILES;
    form.edit_mode = EDIT_INSERT;
    for (KeyCode key : {KeyCode('A'), KEY_DEL, KEY_BACKSPACE, KEY_END}) {
        // The editor gets a buffer that starts at the middle byte. With length 0 the last position
        // would be index -1, which is the first guard, and a shift to the right would reach the
        // second.
        edit_field(is_printable, guarded + 1, 0, key);
        EXPECT_EQ(guarded[0], 'G');
        EXPECT_EQ(guarded[1], '\0');
        EXPECT_EQ(guarded[2], 'G');
        EXPECT_EQ(form.edit_offset, 0);
    }
}

}  // namespace
