// Painting the rows of the virtual screen on the terminal: the cells that changed since the
// last paint, and where rows of the screen scrolled meanwhile, the terminal's own lines moved
// first when that sends fewer bytes than drawing them again. The screen ends cell for cell the
// same either way.
#pragma once

#include "bios/bios.h"
#include "bios/screen_map.h"

// The scrolls of the virtual screen since the last paint, as a hint for the next one.
struct ScrollNote {
    bool pending = false;
    bool mixed = false;       // scrolls of other rows or the other way came after the first
    int top = 0, bottom = 0;  // the screen rows that scrolled
    int count = 0;            // by how many lines: up, or down where negative
};
// Adds a scroll of screen rows `top`..`bottom` by `count` lines (up; down where negative).
void note_scroll(ScrollNote& note, int top, int bottom, int count);

// Draws screen rows 0..at.rows-1 of `cells` where they differ from `shown` (all of them when
// `all`), in the place `at`; `shown` becomes what the terminal shows. With a note of scrolled
// rows it draws whichever sends the fewest bytes: the cells alone, or the terminal's lines of
// those rows moved (or of the rows less those drawn again at the end the lines move from)
// and then the cells that still differ.
void paint_screen_rows(const BiosCell (*cells)[BIOS_COLUMNS], BiosCell (*shown)[BIOS_COLUMNS],
                       const ScreenPlacement& at, bool all, const ScrollNote& note);
