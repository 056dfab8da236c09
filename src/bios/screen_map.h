// How the virtual screen is laid on a real terminal: where it sits in a terminal of a given
// size, and which fixed colour of a 256-colour terminal draws each of the PC's 16 colours.
// Pure functions over their arguments, so tests reach them without a terminal.
#pragma once

#include <cstdint>

// Where the 80x25 screen goes in a terminal of `rows` x `cols`. A terminal of 24 rows shows
// rows 0-23 (row 24 is never drawn on); a larger one gets the screen centred, the odd blank
// row or column going below and to the right.
struct ScreenPlacement {
    bool fits;  // false: smaller than 80x24, only the notice is shown
    int top;    // terminal row of screen row 0
    int left;   // terminal column of screen column 0
    int rows;   // screen rows shown: 24 or 25
};
ScreenPlacement bios_place_screen(int rows, int cols);

// The PC's 16 text colours as 0xRRGGBB, by attribute colour number (0 black .. 15 white).
extern const uint32_t pc_palette_rgb[16];
// The colour 16..255 of the 256-colour palette (the 6x6x6 cube and the grey ramp, which every
// terminal shows alike, unlike the themed colours 0..15) nearest to `rgb`.
uint8_t bios_nearest_fixed_colour(uint32_t rgb);
