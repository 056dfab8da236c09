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
    const char* enter = nullptr;       // smcup: the full-screen mode
    const char* add_line = nullptr;    // il1
    const char* add_lines = nullptr;   // il: n lines
    const char* drop_line = nullptr;   // dl1
    const char* drop_lines = nullptr;  // dl: n lines
    const char* region = nullptr;      // csr: the scrolling region, top and bottom row
    const char* up = nullptr;          // ind: at the region's bottom, its lines up by one
    const char* ups = nullptr;         // indn: by n
    const char* down = nullptr;        // ri: at the region's top, its lines down by one
    const char* downs = nullptr;       // rin: by n
    bool erase_in_colour = false;      // bce: erased cells take the current background
    bool wraps = false;                // am: writing the last column moves to the next row
    bool holds_wrap = false;           // xenl: ... only with the next character
};
TerminalStrings caps;

const char* string_cap(const char* name) {
    const char* s = tigetstr(name);
    return s == nullptr || s == reinterpret_cast<char*>(-1) || *s == '\0' ? nullptr : s;
}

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

TerminalAt term_at;

// Every attribute off and the terminal's own colours, so that what is cleared next takes
// the terminal's own background.
void put_plain() {
    put_paint_string(caps.plain);
    if (draw_settings.colours != COLOURS_NONE) put_paint_string(caps.default_colours);
    term_at.pen_known = true;
    term_at.pen = Pen{false, false, false, -1, -1};
}

void put_filled(const char* cap, int p1);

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
    if (want.fg >= 0 && want.fg != now.fg) put_filled(caps.foreground, want.fg);
    if (want.bg >= 0 && want.bg != now.bg) put_filled(caps.background, want.bg);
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

// The strings filled in so far, by string and parameters, so that a paint fills in each cursor
// move and colour once per terminal rather than once per use. A slot holds the last string that
// fell on it; all of them stop counting when the generation moves on: a new description, or the
// terminal taken back, resized or continued.
struct FilledSlot {
    const char* cap;
    int p1, p2;
    uint32_t generation;
    Filled filled;
};
// 256 slots (24 KB): a paint's moves and colours fit with few collisions, and the pages the slots
// touch stay few (4,096 of them, spread by the hash, added some 300 kB to the resident size).
constexpr unsigned FILLED_SLOTS = 256;  // a power of two
struct FilledCache {
    uint32_t generation = 1;
    FilledSlot slots[FILLED_SLOTS];
};
FilledCache filled_cache;

FilledSlot& filled_slot(const char* cap, int p1, int p2) {
    const auto key = reinterpret_cast<uintptr_t>(cap);
    const uint32_t h =
        uint32_t(key >> 4) * 0x9E3779B1u ^ uint32_t(p1) * 0x85EBCA77u ^ uint32_t(p2) * 0xC2B2AE3Du;
    return filled_cache.slots[(h ^ (h >> 15)) & (FILLED_SLOTS - 1)];
}

// A string that keeps variables from one use to the next (%P and %g of a capital) fills in by
// what came before, not by its parameters alone: it is filled in afresh each time.
bool fills_by_parameters(const char* cap) {
    for (const char* c = cap; *c != '\0'; ++c)
        if (c[0] == '%' && (c[1] == 'P' || c[1] == 'g') && c[2] >= 'A' && c[2] <= 'Z') return false;
    return true;
}

Filled filled(const char* cap, int p1, int p2 = 0) {
    if (cap == nullptr) return Filled{};
    FilledSlot& slot = filled_slot(cap, p1, p2);
    if (slot.generation == filled_cache.generation && slot.cap == cap && slot.p1 == p1 && slot.p2 == p2)
        return slot.filled;
    Filled f{};
    std::snprintf(f.text, sizeof f.text, "%s", tiparm(cap, p1, p2));
    f.length = static_cast<int>(std::strlen(f.text));
    if (fills_by_parameters(cap)) slot = FilledSlot{cap, p1, p2, filled_cache.generation, f};
    return f;
}

// A string with one parameter sent as filled in, whatever its length.
void put_filled(const char* cap, int p1) {
    const Filled f = filled(cap, p1);
    put_paint_string(f.length < int(sizeof f.text) - 1 ? f.text : tiparm(cap, p1));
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
        {&caps.move, "cup"},           {&caps.right, "cuf"},
        {&caps.erase, "ech"},          {&caps.plain, "sgr0"},
        {&caps.default_colours, "op"}, {&caps.bold, "bold"},
        {&caps.blink, "blink"},        {&caps.reverse, "rev"},
        {&caps.foreground, "setaf"},   {&caps.background, "setab"},
        {&caps.clear, "clear"},        {&caps.hide_cursor, "civis"},
        {&caps.show_cursor, "cnorm"},  {&caps.enter, "smcup"},
        {&caps.add_line, "il1"},       {&caps.add_lines, "il"},
        {&caps.drop_line, "dl1"},      {&caps.drop_lines, "dl"},
        {&caps.region, "csr"},         {&caps.up, "ind"},
        {&caps.ups, "indn"},           {&caps.down, "ri"},
        {&caps.downs, "rin"},
    };
    for (const Named& n : strings) *n.slot = string_cap(n.name);
    ++filled_cache.generation;  // a new description may keep its strings where the old one did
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
    ++filled_cache.generation;
    term_at.pen_known = false;
    term_at.row = term_at.col = -1;
    term_at.cursor_visibility = -1;
}

void begin_drawing() {
    reset_paint_output(1);
}

// The scrolling region is set to the whole terminal as well: a program that ran meanwhile
// may have left it smaller, and the line moves of the paints that follow count on it.
void draw_clear() {
    put_plain();
    if (caps.region != nullptr && draw_settings.height > 0)
        put_paint_string(filled(caps.region, 0, draw_settings.height - 1).text);
    put_paint_string(caps.clear);
    term_at.row = term_at.col = -1;
}

// A run of blanks goes out as one erase where the terminal erases in the current colours.
void draw_row(const BiosCell* cells, BiosCell* shown, int row, int left, bool all) {
    // The pen of the last attribute drawn: a row's cells mostly share a few.
    int pen_attr = -1;
    Pen pen{};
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
        if (cell.attr != pen_attr) {
            pen = pen_of(cell.attr);
            pen_attr = cell.attr;
        }
        set_pen(pen);
        char b[3];
        const int bytes = cell_bytes(cell, b);
        const bool blank = bytes == 1 && b[0] == ' ';
        if (caps.erase != nullptr && blank && !pen.reverse && (caps.erase_in_colour || pen.bg < 0)) {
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
        put_paint_text(b, bytes);
        shown[c] = cell;
        term_at.col = last_column ? -1 : col + 1;
        if (last_column) term_at.row = -1;
    }
}

namespace {

// `count` times the string `one`, or once `many` with the count, whichever is shorter; false
// where the terminal has neither.
bool put_repeated(const char* one, const char* many, int count) {
    const Filled n = filled(many, count);
    const int ones = one != nullptr ? count * static_cast<int>(std::strlen(one)) : -1;
    if (n.length > 0 && (ones < 0 || n.length < ones)) {
        put_paint_string(n.text);
        return true;
    }
    if (one == nullptr) return false;
    for (int i = 0; i < count; ++i) put_paint_string(one);
    return true;
}

// Lines `top`..`bottom` up by `count` (down where negative) with line delete and insert: the
// lines leave at one end and come back blank at the other; what lies below `bottom` moves up
// and back again. The cursor ends at the start of the row of the insert.
bool shift_by_lines(int top, int bottom, int count) {
    const int n = count > 0 ? count : -count;
    if ((caps.add_line == nullptr && caps.add_lines == nullptr) ||
        (caps.drop_line == nullptr && caps.drop_lines == nullptr))
        return false;
    const int leave = count > 0 ? top : bottom - n + 1;
    const int enter = count > 0 ? bottom - n + 1 : top;
    move_to(leave, 0, nullptr, 0);
    put_repeated(caps.drop_line, caps.drop_lines, n);
    move_to(enter, 0, nullptr, 0);
    put_repeated(caps.add_line, caps.add_lines, n);
    // Both move whole lines and leave the cursor in its row, at its start (where it was).
    term_at.row = enter;
    term_at.col = 0;
    return true;
}

// The same with a scrolling region of those lines, set back to the whole terminal after.
bool shift_by_region(int top, int bottom, int count) {
    const int n = count > 0 ? count : -count;
    const bool up = count > 0;
    if (caps.region == nullptr || draw_settings.height <= 0) return false;
    if (up ? (caps.up == nullptr && caps.ups == nullptr) : (caps.down == nullptr && caps.downs == nullptr))
        return false;
    put_paint_string(filled(caps.region, top, bottom).text);
    term_at.row = term_at.col = -1;  // setting the region may move the cursor anywhere
    move_to(up ? bottom : top, 0, nullptr, 0);
    if (up)
        put_repeated(caps.up, caps.ups, n);
    else
        put_repeated(caps.down, caps.downs, n);
    put_paint_string(filled(caps.region, 0, draw_settings.height - 1).text);
    term_at.row = term_at.col = -1;
    return true;
}

}  // namespace

int draw_shift_lines(int top, int bottom, int count) {
    const int n = count > 0 ? count : -count;
    if (n == 0 || top < 0 || bottom < top || n > bottom - top) return -1;
    // Lines that come free take the background in use where the terminal erases in colour: in
    // a terminal wider than the screen they must take its own, which the surround keeps. Many
    // terminals erase in colour without their description saying so (tmux under TERM=screen),
    // so the terminal's own colours are set whatever the description says.
    const bool plain_first =
        draw_settings.width > BIOS_COLUMNS && !(term_at.pen_known && term_at.pen.bg == -1);
    const DrawMark start = draw_mark();
    if (plain_first) put_plain();
    const bool by_lines = shift_by_lines(top, bottom, count);
    const int lines_bytes = by_lines ? draw_bytes_since(start) : -1;
    draw_rewind(start);
    DrawMark again = draw_mark();
    if (plain_first) put_plain();
    const bool by_region = shift_by_region(top, bottom, count);
    const int region_bytes = by_region ? draw_bytes_since(again) : -1;
    draw_rewind(again);
    if (!by_lines && !by_region) return -1;
    if (plain_first) put_plain();
    if (by_lines && (!by_region || lines_bytes <= region_bytes))
        shift_by_lines(top, bottom, count);
    else
        shift_by_region(top, bottom, count);
    return 0;
}

DrawMark draw_mark() {
    DrawMark m{paint_out.length, paint_out.open_sgr, paint_out.open_sgr_empty, paint_out.measuring, term_at};
    paint_out.measuring = true;
    return m;
}

int draw_bytes_since(const DrawMark& mark) {
    return paint_out.length - mark.length;
}

void draw_rewind(const DrawMark& mark) {
    paint_out.length = mark.length;
    paint_out.open_sgr = mark.open_sgr;
    paint_out.open_sgr_empty = mark.open_sgr_empty;
    paint_out.measuring = mark.measuring;
    term_at = mark.at;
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
