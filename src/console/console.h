// Console: text output with attributes, colour schemes and window palettes, boxes, scrolled
// rectangles, the message and status lines; keyboard input with translated extended keys.
// Everything goes through the video and keyboard services of src/bios.
#pragma once

#include <cstdint>

// ---- Keys ---------------------------------------------------------------------------------
// An 8-bit key value carried in 16 bits: a typed character's code, or a translated code for
// an extended key.
using KeyCode = uint16_t;

constexpr KeyCode KEY_BACKSPACE = 8;
constexpr KeyCode KEY_ENTER = 13;
constexpr KeyCode KEY_ESC = 27;
constexpr KeyCode KEY_RIGHT = 28;
constexpr KeyCode KEY_LEFT = 29;
constexpr KeyCode KEY_UP = 30;
constexpr KeyCode KEY_DOWN = 31;
constexpr KeyCode KEY_HOME = 200;
constexpr KeyCode KEY_END = 201;
constexpr KeyCode KEY_PGUP = 202;
constexpr KeyCode KEY_PGDN = 203;
constexpr KeyCode KEY_CTRL_HOME = 204;
constexpr KeyCode KEY_CTRL_END = 205;
constexpr KeyCode KEY_INS = 206;
constexpr KeyCode KEY_DEL = 207;
constexpr KeyCode KEY_CTRL_RIGHT = 208;
constexpr KeyCode KEY_CTRL_LEFT = 209;
constexpr KeyCode KEY_F1 = 210;  // F1..F10 are 210..219
constexpr KeyCode KEY_F3 = 212;  // next window
constexpr KeyCode KEY_F5 = 214;  // previous window
constexpr KeyCode KEY_F10 = 219;
constexpr KeyCode KEY_UNMAPPED = 255;

// One (scan code, key code) pair of the extended-key table; the table ends with (0, 255).
struct ScanPair {
    uint8_t scan;
    uint8_t key;
};
extern const ScanPair scan_table[25];

KeyCode read_key();  // waits; never returns 0
KeyCode poll_key();  // 0 when no key is waiting, else read_key()
uint8_t to_lower(uint8_t ch);
uint8_t to_upper(uint8_t ch);

// ---- Screen -------------------------------------------------------------------------------
using ColorScheme = uint16_t;
constexpr ColorScheme SCHEME_MONOCHROME = 0;
constexpr ColorScheme SCHEME_COLOUR = 1;

// The three screen-wide attributes of a scheme.
struct ScreenAttributes {
    uint8_t clear;   // empty screen, cleared message line
    uint8_t status;  // row 1: last-index text and edit-mode indicator
    uint8_t help;    // row 23: help line
};
constexpr int SCHEME_COUNT = 2;
extern const ScreenAttributes screen_attributes[SCHEME_COUNT];  // by ColorScheme

// The three attributes a window is drawn with.
struct Palette {
    uint8_t normal;
    uint8_t highlight;
    uint8_t message;
};
extern const Palette monochrome_palette;
// The windows of the program (FIND FILES, FOUND FILES, SELECTED FILE, CONFIGURATION), by which
// the colour palettes are indexed.
constexpr int WINDOW_COUNT = 4;
extern const Palette colour_palettes[WINDOW_COUNT];  // by window index

struct ScreenState {
    uint16_t columns = 80;
    uint16_t rows = 25;
    uint8_t video_mode = 0;
    uint8_t active_page = 0;
    uint8_t fill_attr = 0x07;
    uint8_t cursor_row = 0;
    uint8_t cursor_col = 0;
    uint8_t cur_attr = 0;
    uint8_t cur_char = 0;
};
extern ScreenState screen;
extern Palette current_palette;  // palette of the window opened last
void reset_console();            // fresh ScreenState and the monochrome palette

// The scheme in use: color_scheme of path_header; any value other than 1 counts as monochrome.
ColorScheme current_scheme();
// The ScreenAttributes row of the current scheme, looked up anew on every call.
const ScreenAttributes& scheme_attributes();

// Edit modes shown by show_edit_mode (the field editor owns the setting).
constexpr int16_t EDIT_INSERT = 0;
constexpr int16_t EDIT_REPLACE = 1;

void detect_video_mode();
void set_cursor(uint16_t row, uint16_t col);
void sync_cursor();
void cursor_home();
void hide_cursor();
void show_cursor();
void set_fill_attribute(uint16_t attr);
void clear_screen();
void scroll_up(uint16_t lines, uint16_t top, uint16_t left, uint16_t bottom, uint16_t right);
void scroll_down(uint16_t lines, uint16_t top, uint16_t left, uint16_t bottom, uint16_t right);
void write_cell();
void put_char(uint16_t attr, uint8_t ch);
void put_text(uint16_t attr, const char* text);
void draw_box(uint16_t top, uint16_t left, uint16_t height, uint16_t width);
void clear_message();
// The message line from column 4 in the message attribute; it reaches the terminal at once.
void show_message(const char* text);
// The same with `tail` (a path, say) right after the text, the two shown as one.
void show_message_with(const char* text, const char* tail);
// The text of the message line from column 4 without the blanks after it, at most size - 1
// bytes: what a message says, for a caller that reports it elsewhere (a search from the shell).
void read_message_line(char* out, uint16_t size);
void show_edit_mode(int16_t mode);
// Whole-screen clear for the scheme: cur_attr, fill_attr and current_palette.normal become
// the scheme's clear attribute, then clear_screen.
void clear_screen_for_scheme();
