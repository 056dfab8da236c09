// The text screen and keyboard services of the PC, over a virtual 80x25 screen.
// Everything above this layer reaches the display and the keyboard only through these calls;
// a back end (the ncursesw terminal, or the headless one used by tests) shows the virtual
// screen and feeds the keystroke queue.
#pragma once

#include <cstdint>

constexpr int BIOS_COLUMNS = 80;
constexpr int BIOS_ROWS = 25;

// One character cell: a code page 437 character and its attribute byte.
struct BiosCell {
    uint8_t ch = 32;
    uint8_t attr = 0x07;
};

// The whole video state. Tests read it directly; a test may set `mode` before start-up
// to report a monochrome adapter (7) or a graphics mode.
struct BiosVideo {
    BiosCell cells[BIOS_ROWS][BIOS_COLUMNS];
    uint8_t cursor_row = 0;
    uint8_t cursor_col = 0;
    uint8_t cursor_start = 6;  // cursor shape: start > end hides the cursor
    uint8_t cursor_end = 7;
    uint8_t mode = 3;  // 80-column colour text
    uint8_t page = 0;  // active display page
};
extern BiosVideo bios_video;

struct VideoStateInfo {
    uint8_t mode;
    uint8_t columns;
    uint8_t page;
};

// Video services. Positions outside the 80x25 screen are clipped, never written. A back end
// that shows the screen hears of every write and scroll, so that long work (a rebuild, a
// search of a slow disk) is painted while it runs, at most every 100 ms.
VideoStateInfo bios_get_video_state();
void bios_set_cursor(uint8_t page, uint8_t row, uint8_t col);
void bios_get_cursor(uint8_t page, uint8_t* row, uint8_t* col);
void bios_set_cursor_shape(uint8_t start, uint8_t end);
// Writes one character with an attribute at the cursor; the cursor does not move.
void bios_write_char_attr(uint8_t page, uint8_t ch, uint8_t attr);
// Scrolls the inclusive rectangle by `lines` (0 blanks it whole), blanking in `attr`.
void bios_scroll_up(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);
void bios_scroll_down(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);

// A keystroke exactly as the PC keyboard service gives it.
struct Keystroke {
    uint8_t scan;
    uint8_t ch;
};

// Shows the screen on the display at once: what the program puts on the message line must be
// seen before the work that follows it starts. A burst of such requests is shown at most
// every 100 ms; the rest of the burst follows with the next change or key wait.
void bios_show_now();

// Waits for a keystroke and takes it from the queue.
Keystroke bios_read_key();
// Tells whether a keystroke is waiting; takes nothing.
bool bios_key_waiting();

// Back ends.
// The terminal: 0 when started; -1 (after a message on stderr) when standard input or
// output is not a terminal. Restores the terminal on every way out once started.
int bios_open_terminal();
void bios_close_terminal();
// Hands the terminal to a child program and takes it back with a full repaint.
void bios_suspend_terminal();
void bios_resume_terminal();
// While the terminal is handed to a child: shows `notice` after what the child wrote and
// waits for a key, so that the child's last words can be read (a child that failed).
// Headless, it is only noted (bios_headless_log) and returns at once.
void bios_hold_child_output(const char* notice);

// Headless (tests, benchmarks): a fresh blank screen in mode 3, an empty key script and an
// empty log.
void bios_use_headless();
// Headless: what the program asked of the terminal it does not have, for tests to read.
struct BiosHeadlessLog {
    bool handed_over = false;  // the terminal is with a child program now
    int hand_overs = 0;        // bios_suspend_terminal calls so far
    int holds = 0;             // bios_hold_child_output calls so far
};
extern BiosHeadlessLog bios_headless_log;
void bios_push_key(uint8_t scan, uint8_t ch);
// Pushes each byte of `text` as a printable keystroke (scan code 0 is fine for characters).
void bios_push_text(const char* text);
// Thrown by bios_read_key in the headless back end when the script has run out, so a test
// whose program waits for a key it was never given ends instead of hanging.
struct BiosKeysExhausted {};
