// Where the virtual screen sits in terminals of every size, and the fixed 256-colour palette
// entry that draws each PC colour.
#include <gtest/gtest.h>

#include "bios/screen_map.h"

namespace {

TEST(ScreenPlacementTest, TerminalSizes) {
    struct Case {
        int rows, cols;
        bool fits;
        int top, left, shown;
    } const cases[] = {
        {25, 80, true, 0, 0, 25}, {24, 80, true, 0, 0, 24},  // row 24 is never drawn on
        {24, 81, true, 0, 0, 24}, {24, 120, true, 0, 20, 24}, {26, 80, true, 0, 0, 25},
        {27, 81, true, 1, 0, 25}, {40, 120, true, 7, 20, 25}, {50, 200, true, 12, 60, 25},
        {23, 80, false, 0, 0, 0}, {24, 79, false, 0, 0, 0},   {10, 40, false, 0, 0, 0},
        {0, 0, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
        const ScreenPlacement p = bios_place_screen(c.rows, c.cols);
        EXPECT_EQ(p.fits, c.fits);
        if (!c.fits) continue;
        EXPECT_EQ(p.top, c.top);
        EXPECT_EQ(p.left, c.left);
        EXPECT_EQ(p.rows, c.shown);
    }
}

// The palette entries worked out by hand: the cube's levels are 0, 95, 135, 175, 215, 255 and
// the grey ramp runs 8, 18, ..., 238. #AAAAAA and #555555 are nearer a grey of the ramp
// (#A8A8A8, #585858) than any grey of the cube.
TEST(FixedColourTest, EachPcColourGoesToItsNearestFixedEntry) {
    const uint8_t expected[16] = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(bios_nearest_fixed_colour(pc_palette_rgb[i]), expected[i]) << i;
    EXPECT_EQ(pc_palette_rgb[6], 0xAA5500u);  // brown, not dark yellow
    // Never one of the themed colours 0..15, whatever the colour.
    for (uint32_t rgb : {0x000000u, 0x800000u, 0xFFFFFFu, 0xC0C0C0u, 0x080808u})
        EXPECT_GE(bios_nearest_fixed_colour(rgb), 16) << std::hex << rgb;
}

}  // namespace
