// Drawing cells on the terminal from the strings of its description, and what the terminal
// is known to show meanwhile.
#include "bios/terminal_draw.h"

#include <cstdio>
#include <cstring>

#include "bios/keys.h"
#include "bios/paint_output.h"

#include <curses.h>
#include <term.h>  // last: it defines macros with common names (lines, columns, ...)

namespace {

// CGA colour numbers run blue, green, red; the terminal's run red, green, blue.
constexpr short cga_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The terminal strings a paint is made of, from the terminal description in use (nullptr
// where it has none), and the flags that decide how the last column may be written.
struct TerminalStrings {
    const char* move = nullptr;             // cup: to row, column
    const char* right = nullptr;            // cuf: n columns right
    const char* erase = nullptr;            // ech: n blanks from the cursor, which stays
    const char* plain = nullptr;            // sgr0: every attribute off
    const char* default_colours = nullptr;  // op
    const char* bold = nullptr;
    const char* blink = nullptr;
    const char* reverse = nullptr;
    const char* foreground = nullptr;  // setaf
    const char* background = nullptr;  // setab
    const char* clear = nullptr;
    const char* hide_cursor = nullptr;
    const char* show_cursor = nullptr;
    const char* enter = nullptr;   // smcup: the full-screen mode
    bool erase_in_colour = false;  // bce: erased cells take the current background
    bool wraps = false;            // am: writing the last column moves to the next row
    bool holds_wrap = false;       // xenl: ... only with the next character
};
TerminalStrings caps;

const char* string_cap(const char* name) {
    const char* s = tigetstr(name);
    return s == nullptr || s == reinterpret_cast<char*>(-1) || *s == '\0' ? nullptr : s;
}

// How one attribute byte is drawn: the terminal's attributes and colour numbers (-1 the
// terminal's own colour).
struct Pen {
    bool bold, blink, reverse;
    int fg, bg;
};
constexpr int UNKNOWN_COLOUR = -2;

Pen pen_of(uint8_t attr) {
    const int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    Pen p{false, (attr & 0x80) != 0, false, -1, -1};
    switch (draw_settings.colours) {
        case COLOURS_FIXED:
        case COLOURS_DIRECT:
            p.fg = draw_settings.colour_of[fg];
            p.bg = draw_settings.colour_of[bg];
            break;
        case COLOURS_16:
            p.fg = cga_to_ansi[fg & 7] + (fg & 8);
            p.bg = cga_to_ansi[bg];
            break;
        case COLOURS_8:
            p.bold = (fg & 8) != 0;
            p.fg = cga_to_ansi[fg & 7];
            p.bg = cga_to_ansi[bg];
            break;
        case COLOURS_NONE:
            p.bold = (fg & 8) != 0;
            p.reverse = bg != 0;
            break;
    }
    return p;
}

bool same_pen(const Pen& a, const Pen& b) {
    return a.bold == b.bold && a.blink == b.blink && a.reverse == b.reverse && a.fg == b.fg && a.bg == b.bg;
}

// What the terminal is known to be doing: its pen, and where its cursor is (-1: not known,
// as after the last column was written or after curses drew).
struct TerminalAt {
    bool pen_known = false;
    Pen pen{};
    int row = -1, col = -1;
    int cursor_visibility = -1;
};
TerminalAt term_at;

// Every attribute off and the terminal's own colours, so that what is cleared next takes
// the terminal's own background.
void put_plain() {
    put_paint_string(caps.plain);
    if (draw_settings.colours != COLOURS_NONE) put_paint_string(caps.default_colours);
    term_at.pen_known = true;
    term_at.pen = Pen{false, false, false, -1, -1};
}

void set_pen(const Pen& want) {
    Pen& now = term_at.pen;
    if (term_at.pen_known && same_pen(now, want)) return;
    if (!term_at.pen_known || (now.bold && !want.bold) || (now.blink && !want.blink) ||
        (now.reverse && !want.reverse)) {
        put_paint_string(caps.plain);
        term_at.pen_known = true;
        // Turning attributes off may or may not give back the terminal's own colours; in
        // colour they are set again whatever it did.
        const int after = draw_settings.colours == COLOURS_NONE ? -1 : UNKNOWN_COLOUR;
        now = Pen{false, false, false, after, after};
    }
    if (want.bold && !now.bold) put_paint_string(caps.bold);
    if (want.blink && !now.blink) put_paint_string(caps.blink);
    if (want.reverse && !now.reverse) put_paint_string(caps.reverse);
    if ((want.fg < 0 && now.fg != -1) || (want.bg < 0 && now.bg != -1)) {
        put_paint_string(caps.default_colours);
        now.fg = now.bg = -1;
    }
    if (want.fg >= 0 && want.fg != now.fg) put_paint_string(tiparm(caps.foreground, want.fg));
    if (want.bg >= 0 && want.bg != now.bg) put_paint_string(tiparm(caps.background, want.bg));
    now = want;
}

// The bytes that draw `cell`, and their number.
int cell_bytes(BiosCell cell, char* out) {
    if (!draw_settings.utf8) {
        out[0] = cp437_ascii[cell.ch];
        return 1;
    }
    const unsigned u = cp437_unicode[cell.ch];
    if (u < 0x80) {
        out[0] = static_cast<char>(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = static_cast<char>(0xC0 | (u >> 6));
        out[1] = static_cast<char>(0x80 | (u & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (u >> 12));
    out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (u & 0x3F));
    return 3;
}

bool is_blank(BiosCell cell) {
    char b[3];
    return cell_bytes(cell, b) == 1 && b[0] == ' ';
}

// A terminal string with its parameters filled in, copied out of the buffer the next one
// would overwrite; empty (length 0) where the terminal has no such string.
struct Filled {
    char text[64];
    int length;
};
Filled filled(const char* cap, int p1, int p2 = 0) {
    Filled f{};
    if (cap != nullptr) std::snprintf(f.text, sizeof f.text, "%s", tiparm(cap, p1, p2));
    f.length = static_cast<int>(std::strlen(f.text));
    return f;
}

// Moves the cursor to terminal row `row`, column `col` by the shortest of the address, a
// move right, and writing again the cells it passes over (`cells`: the screen row, whose
// column 0 is at terminal column `base`; only when they are already shown, in the pen in
// use).
void move_to(int row, int col, const BiosCell* cells, int base) {
    if (term_at.row == row && term_at.col == col) return;
    const Filled address = filled(caps.move, row, col);
    const Filled* best = &address;
    Filled right{};
    bool rewrite = false;
    if (term_at.row == row && term_at.col >= 0 && term_at.col < col) {
        const int gap = col - term_at.col;
        right = filled(caps.right, gap);
        if (right.length > 0 && right.length < best->length) best = &right;
        if (cells != nullptr && term_at.pen_known && gap < best->length) {
            int bytes = 0;
            bool fits = true;
            for (int c = term_at.col; c < col && fits; ++c) {
                const BiosCell cell = cells[c - base];
                char b[3];
                bytes += cell_bytes(cell, b);
                fits = same_pen(pen_of(cell.attr), term_at.pen);
            }
            rewrite = fits && bytes < best->length;
        }
    }
    if (rewrite) {
        for (int c = term_at.col; c < col; ++c) {
            char b[3];
            put_paint_text(b, cell_bytes(cells[c - base], b));
        }
    } else {
        put_paint_string(best->text);
    }
    term_at.row = row;
    term_at.col = col;
}

void set_cursor_visibility(int v) {
    if (v == term_at.cursor_visibility) return;
    put_paint_string(v ? caps.show_cursor : caps.hide_cursor);
    term_at.cursor_visibility = v;
}

}  // namespace

DrawSettings draw_settings;

void load_draw_strings() {
    struct Named {
        const char** slot;
        const char* name;
    } const strings[] = {
        {&caps.move, "cup"},          {&caps.right, "cuf"},          {&caps.erase, "ech"},
        {&caps.plain, "sgr0"},        {&caps.default_colours, "op"}, {&caps.bold, "bold"},
        {&caps.blink, "blink"},       {&caps.reverse, "rev"},        {&caps.foreground, "setaf"},
        {&caps.background, "setab"},  {&caps.clear, "clear"},        {&caps.hide_cursor, "civis"},
        {&caps.show_cursor, "cnorm"}, {&caps.enter, "smcup"},
    };
    for (const Named& n : strings) *n.slot = string_cap(n.name);
    caps.erase_in_colour = tigetflag("bce") > 0;
    caps.wraps = tigetflag("am") > 0;
    caps.holds_wrap = tigetflag("xenl") > 0;
}

int load_draw_strings_for(const char* term) {
    // The strings point into the description, which therefore stays set up until the next.
    static TERMINAL* loaded = nullptr;
    TERMINAL* before = cur_term;
    int err = 0;
    if (setupterm(term, -1, &err) != OK) {
        set_curterm(before);
        return -1;
    }
    if (loaded != nullptr) del_curterm(loaded);
    loaded = cur_term;
    load_draw_strings();
    return 0;
}

bool draw_has_colours() {
    return caps.foreground != nullptr && caps.background != nullptr;
}

void forget_drawn_state() {
    term_at.pen_known = false;
    term_at.row = term_at.col = -1;
    term_at.cursor_visibility = -1;
}

void begin_drawing() {
    reset_paint_output(1);
}

void draw_clear() {
    put_plain();
    put_paint_string(caps.clear);
    term_at.row = term_at.col = -1;
}

// A run of blanks goes out as one erase where the terminal erases in the current colours.
void draw_row(const BiosCell* cells, BiosCell* shown, int row, int left, bool all) {
    for (int c = 0; c < BIOS_COLUMNS; ++c) {
        const BiosCell cell = cells[c];
        if (!all && cell.ch == shown[c].ch && cell.attr == shown[c].attr) continue;
        const int col = left + c;
        const bool last_column = col == draw_settings.width - 1;
        if (last_column && row == draw_settings.height - 1 && caps.wraps && !caps.holds_wrap) {
            shown[c] = cell;  // writing the bottom right cell would scroll this terminal
            continue;
        }
        move_to(row, col, cells, left);
        const Pen pen = pen_of(cell.attr);
        set_pen(pen);
        if (caps.erase != nullptr && is_blank(cell) && !pen.reverse && (caps.erase_in_colour || pen.bg < 0)) {
            int n = 1;
            while (c + n < BIOS_COLUMNS && is_blank(cells[c + n]) && cells[c + n].attr == cell.attr) ++n;
            const Filled erase = filled(caps.erase, n);
            const bool more = c + n < BIOS_COLUMNS;  // then a move right follows the erase
            if (erase.length + (more ? filled(caps.right, n).length : 0) < n) {
                put_paint_string(erase.text);
                for (int k = 0; k < n; ++k) shown[c + k] = cells[c + k];
                c += n - 1;
                continue;
            }
        }
        char b[3];
        put_paint_text(b, cell_bytes(cell, b));
        shown[c] = cell;
        term_at.col = last_column ? -1 : col + 1;
        if (last_column) term_at.row = -1;
    }
}

void draw_text(int row, int col, const char* text, int n) {
    move_to(row, col, nullptr, 0);
    set_pen(Pen{false, false, false, -1, -1});
    put_paint_text(text, n);
    term_at.row = term_at.col = -1;  // the text may have reached the last column
}

// A terminal that cannot hide its cursor gets it at `row`, `col` all the same: the place the
// caller keeps free for it, rather than wherever the last cell drawn left it.
void draw_cursor(bool visible, int row, int col) {
    if (visible || caps.hide_cursor == nullptr) move_to(row, col, nullptr, 0);
    set_cursor_visibility(visible ? 1 : 0);
}

void draw_enter_full_screen() {
    put_paint_string(caps.enter);
    term_at.row = term_at.col = -1;
}

void end_drawing() {
    send_paint_output();
}

void draw_plain_ending() {
    reset_paint_output(1);
    put_plain();
    set_cursor_visibility(1);
    send_paint_output();
    forget_drawn_state();
}
