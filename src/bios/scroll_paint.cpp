// Painting the screen's rows, with the terminal's lines moved where rows scrolled and that
// sends fewer bytes; each way is measured as a trial paint before one is sent.
#include "bios/scroll_paint.h"

#include <climits>
#include <cstring>

#include "bios/terminal_draw.h"

namespace {

// One way to paint: screen rows `top`..`bottom` moved by `count` lines first (0: none).
struct PaintWay {
    int top, bottom, count;
};

// What the terminal shows while a way is tried, and which of its rows came free.
struct Trial {
    BiosCell shown[BIOS_ROWS][BIOS_COLUMNS];
    bool freed[BIOS_ROWS];
};
Trial trial;

// Paints `cells` over `shown` the way `way` says; false (nothing drawn) where the terminal
// cannot move its lines.
bool paint_way(const PaintWay& way, const BiosCell (*cells)[BIOS_COLUMNS], BiosCell (*shown)[BIOS_COLUMNS],
               const ScreenPlacement& at, bool* freed) {
    for (int r = 0; r < at.rows; ++r) freed[r] = false;
    if (way.count != 0) {
        if (draw_shift_lines(at.top + way.top, at.top + way.bottom, way.count) != 0) return false;
        const int n = way.count > 0 ? way.count : -way.count;
        const size_t row_bytes = sizeof(BiosCell) * BIOS_COLUMNS;
        if (way.count > 0) {
            for (int r = way.top; r + n <= way.bottom; ++r) std::memcpy(shown[r], shown[r + n], row_bytes);
            for (int r = way.bottom - n + 1; r <= way.bottom; ++r) freed[r] = true;
        } else {
            for (int r = way.bottom; r - n >= way.top; --r) std::memcpy(shown[r], shown[r - n], row_bytes);
            for (int r = way.top; r < way.top + n; ++r) freed[r] = true;
        }
    }
    for (int r = 0; r < at.rows; ++r) draw_row(cells[r], shown[r], at.top + r, at.left, freed[r]);
    return true;
}

}  // namespace

void note_scroll(ScrollNote& note, int top, int bottom, int count) {
    if (!note.pending) {
        note = ScrollNote{true, false, top, bottom, count};
        return;
    }
    if (note.top == top && note.bottom == bottom && (note.count > 0) == (count > 0))
        note.count += count;
    else
        note.mixed = true;
}

void paint_screen_rows(const BiosCell (*cells)[BIOS_COLUMNS], BiosCell (*shown)[BIOS_COLUMNS],
                       const ScreenPlacement& at, bool all, const ScrollNote& note) {
    PaintWay ways[3] = {{0, 0, 0}};
    int count = 1;
    const int bottom = note.bottom < at.rows - 1 ? note.bottom : at.rows - 1;
    const int n = note.count > 0 ? note.count : -note.count;
    if (!all && note.pending && !note.mixed && note.top >= 0 && n > 0 && n < bottom - note.top + 1) {
        ways[count++] = PaintWay{note.top, bottom, note.count};
        // The rows less the lines at the end they move from: the line drawn again there just
        // before the scroll (a list's mark taken off its last line) then comes back in the
        // same place, and only what the scroll brought in is drawn in full.
        if (n < bottom - note.top + 1 - n) {
            if (note.count > 0)
                ways[count++] = PaintWay{note.top, bottom - n, note.count};
            else
                ways[count++] = PaintWay{note.top + n, bottom, note.count};
        }
    }
    int best = 0;
    if (count > 1) {
        int best_bytes = INT_MAX;
        for (int w = 0; w < count; ++w) {
            const DrawMark mark = draw_mark();
            std::memcpy(trial.shown, shown, sizeof(BiosCell) * BIOS_COLUMNS * at.rows);
            const bool drawn = paint_way(ways[w], cells, trial.shown, at, trial.freed);
            const int bytes = draw_bytes_since(mark);
            draw_rewind(mark);
            if (drawn && bytes < best_bytes) {
                best = w;
                best_bytes = bytes;
            }
        }
    }
    if (all) {
        for (int r = 0; r < at.rows; ++r) draw_row(cells[r], shown[r], at.top + r, at.left, true);
        return;
    }
    paint_way(ways[best], cells, shown, at, trial.freed);
}
