// The placement of the virtual screen in a terminal and the nearest fixed 256-colour palette
// entry of each PC colour (screen_map.h).
#include "bios/screen_map.h"

#include "bios/bios.h"

ScreenPlacement bios_place_screen(int rows, int cols) {
    if (rows < BIOS_ROWS - 1 || cols < BIOS_COLUMNS) return ScreenPlacement{false, 0, 0, 0};
    const int shown = rows < BIOS_ROWS ? BIOS_ROWS - 1 : BIOS_ROWS;
    const int top = rows < BIOS_ROWS ? 0 : (rows - BIOS_ROWS) / 2;
    return ScreenPlacement{true, top, (cols - BIOS_COLUMNS) / 2, shown};
}

const uint32_t pc_palette_rgb[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

namespace {

constexpr int cube_level[6] = {0, 95, 135, 175, 215, 255};

int channel(uint32_t rgb, int shift) {
    return static_cast<int>((rgb >> shift) & 0xFF);
}

// Squared distance between `rgb` and the colour (r, g, b).
int distance(uint32_t rgb, int r, int g, int b) {
    const int dr = channel(rgb, 16) - r, dg = channel(rgb, 8) - g, db = channel(rgb, 0) - b;
    return dr * dr + dg * dg + db * db;
}

}  // namespace

uint8_t bios_nearest_fixed_colour(uint32_t rgb) {
    int best = 16, best_distance = 1 << 30;
    for (int i = 16; i < 256; ++i) {
        int r, g, b;
        if (i < 232) {  // the cube: 16 + 36 r + 6 g + b
            r = cube_level[(i - 16) / 36];
            g = cube_level[(i - 16) / 6 % 6];
            b = cube_level[(i - 16) % 6];
        } else {  // the grey ramp: 8, 18, ..., 238
            r = g = b = 8 + 10 * (i - 232);
        }
        const int d = distance(rgb, r, g, b);
        if (d < best_distance) {
            best = i;
            best_distance = d;
        }
    }
    return static_cast<uint8_t>(best);
}
