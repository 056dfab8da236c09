// Drawing the virtual screen's cells on the terminal with the strings of its description:
// cursor motions, erases, attributes and colours, gathered for one write (paint_output.h).
// What the terminal is known to show (its attributes, where its cursor is) is kept here, so
// that a paint sends only what changes it. The terminal back end (terminal.cpp) decides what
// to paint and when.
#pragma once

#include "bios/bios.h"

// How attribute colours reach the terminal.
enum ColourMode {
    COLOURS_NONE,    // attributes only: bold and reverse video in the terminal's own colours
    COLOURS_8,       // the 8 ANSI colours, bright foreground as bold
    COLOURS_16,      // the 16 ANSI colours, in the terminal's theme
    COLOURS_FIXED,   // the nearest of the 256-colour palette's fixed colours to the PC's own
    COLOURS_DIRECT,  // the PC's own colours, as the terminal takes them directly (0xRRGGBB)
};

// How cells are drawn, set when the terminal is opened (and its size at each paint).
struct DrawSettings {
    ColourMode colours = COLOURS_NONE;
    int colour_of[16] = {};  // COLOURS_FIXED and COLOURS_DIRECT: the colour number of each
    bool utf8 = true;        // false: plain ASCII look-alikes
    int height = 0, width = 0;
};
extern DrawSettings draw_settings;

// How one attribute byte is drawn: the terminal's attributes and colour numbers (-1 the
// terminal's own colour).
struct Pen {
    bool bold, blink, reverse;
    int fg, bg;
};

// What the terminal is known to be doing: its pen, and where its cursor is (-1: not known,
// as after the last column was written or after curses drew).
struct TerminalAt {
    bool pen_known = false;
    Pen pen{};
    int row = -1, col = -1;
    int cursor_visibility = -1;
};

// A point in a paint to measure from and go back to: the bytes gathered and what the terminal
// was known to be doing then.
struct DrawMark {
    int length, open_sgr;
    bool open_sgr_empty, measuring;
    TerminalAt at;
};

// The strings of the terminal description now set up (after setupterm or newterm).
void load_draw_strings();
// The same from the description of terminal type `term`, set up on its own (for tests): 0, or
// -1 when the type is unknown.
int load_draw_strings_for(const char* term);
// The description sets foreground and background colours by number.
bool draw_has_colours();
// Forgets what the terminal is known to show: curses or another program drew on it.
void forget_drawn_state();

// A paint: begun, drawn, and sent in one write by end_drawing.
void begin_drawing();
// The whole terminal blank in its own colours.
void draw_clear();
// The cells of one screen row that differ from `shown` (all of them when `all`), at terminal
// row `row` from column `left`; `shown` becomes the row.
void draw_row(const BiosCell* cells, BiosCell* shown, int row, int left, bool all);
// Moves the terminal's lines `top`..`bottom` (terminal rows) up by `count` lines, down where
// it is negative, with the terminal's own line insert and delete or its scrolling region,
// whichever sends fewer bytes; the lines that come free are blank in no colour known, and the
// rows outside `top`..`bottom` stay as they were. 0, or -1 (nothing sent) where the terminal
// has neither.
int draw_shift_lines(int top, int bottom, int count);
// Plain text in the terminal's own attributes.
void draw_text(int row, int col, const char* text, int n);
// The cursor shown at `row`, `col`, or hidden; where the terminal cannot hide it, it is put
// at `row`, `col` instead (the caller's parking place).
void draw_cursor(bool visible, int row, int col);
// The terminal's full-screen mode entered again (after a stop gave it back to the shell).
void draw_enter_full_screen();
void end_drawing();

// Trials: from a mark on, the bytes are measured and not sent; going back to the mark drops
// them and forgets what they did to the terminal.
DrawMark draw_mark();
int draw_bytes_since(const DrawMark& mark);
void draw_rewind(const DrawMark& mark);

// The terminal's own attributes and its cursor shown, sent at once: before curses gives the
// terminal back (to a viewer, or at the end).
void draw_plain_ending();
