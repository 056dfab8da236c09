// The console's screen primitives against the virtual screen of the headless bios.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bios/bios.h"
#include "console/console.h"
#include "index/files.h"
#include "support.h"

namespace {

class ScreenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bios_use_headless();
        reset_console();
        path_header = PathFileHeader{};
        detect_video_mode();
    }
    // Fills the whole screen with `ch` in `attr`, to see what an operation leaves alone.
    static void fill(uint8_t ch, uint8_t attr) {
        for (auto& row : bios_video.cells)
            for (auto& cell : row) cell = BiosCell{ch, attr};
    }
};

TEST_F(ScreenTest, BoxCoversItsRectangleAndNothingElse) {
    fill('x', 0x07);
    screen.cur_attr = 0x5F;
    draw_box(2, 3, 21, 55);
    const std::string top = "\xDA" + std::string(54, '\xC4') + "\xBF";
    const std::string bottom = "\xC0" + std::string(54, '\xC4') + "\xD9";
    EXPECT_EQ(screen_text(2, 3, 58), top);
    EXPECT_EQ(screen_text(22, 3, 58), bottom);
    for (int r = 3; r <= 21; ++r) {
        EXPECT_EQ(screen_text(r, 3, 3), "\xB3") << "row " << r;
        EXPECT_EQ(screen_text(r, 58, 58), "\xB3") << "row " << r;
        EXPECT_EQ(screen_text(r, 4, 57), std::string(54, 'x')) << "inside of row " << r;
    }
    EXPECT_TRUE(rect_has_attr(2, 3, 2, 58, 0x5F));
    EXPECT_TRUE(rect_has_attr(22, 3, 22, 58, 0x5F));
    EXPECT_TRUE(rect_has_attr(3, 58, 21, 58, 0x5F));
    // Outside: rows 1 and 23, columns 2 and 59 untouched.
    EXPECT_EQ(screen_text(1, 0, 79), std::string(80, 'x'));
    EXPECT_EQ(screen_text(23, 0, 79), std::string(80, 'x'));
    for (int r = 2; r <= 22; ++r) {
        EXPECT_EQ(screen_text(r, 2, 2), "x");
        EXPECT_EQ(screen_text(r, 59, 59), "x");
    }
    // The cursor ends one column right of the bottom right corner.
    EXPECT_EQ(bios_video.cursor_row, 22);
    EXPECT_EQ(bios_video.cursor_col, 59);
}

TEST_F(ScreenTest, DegenerateBoxesStayInTheirRectangle) {
    // Width 0 or height 1 must not run a count round to 65535 and scribble over the screen.
    struct Case {
        uint16_t height, width;
    } cases[] = {{1, 10}, {2, 0}, {0, 5}, {2, 1}};
    for (const Case& c : cases) {
        bios_use_headless();
        fill('x', 0x07);
        draw_box(5, 10, c.height, c.width);
        for (int r = 0; r < BIOS_ROWS; ++r)
            for (int col = 0; col < BIOS_COLUMNS; ++col) {
                const bool inside = r >= 4 && r <= 6 && col >= 10 && col <= 10 + c.width;
                if (!inside) {
                    ASSERT_EQ(bios_video.cells[r][col].ch, 'x')
                        << "height " << c.height << " width " << c.width << " wrote at " << r << "," << col
                        << "\n"
                        << screen_dump();
                }
            }
    }
}

TEST_F(ScreenTest, ClearMessageBlanksColumnsZeroTo78Only) {
    path_header.color_scheme = SCHEME_COLOUR;
    current_palette = colour_palettes[2];
    fill('Z', 0x70);
    clear_message();
    EXPECT_EQ(screen_text(0, 0, 78), std::string(79, ' '));
    EXPECT_TRUE(rect_has_attr(0, 0, 0, 78, 0x17));  // the colour scheme's clear attribute
    EXPECT_EQ(screen_text(0, 79, 79), "Z");
    EXPECT_EQ(screen_attrs(0, 79, 79)[0], 0x70);
    EXPECT_EQ(screen_text(1, 0, 79), std::string(80, 'Z'));
    EXPECT_EQ(bios_video.cursor_row, 0);
    EXPECT_EQ(bios_video.cursor_col, 79);
    EXPECT_EQ(screen.cur_attr, 0x71);  // back to the palette's normal
}

TEST_F(ScreenTest, MessageAttributeBeforeAndAfterTheFirstWindow) {
    // In colour, before any window is opened the message still uses the initial 0x87.
    path_header.color_scheme = SCHEME_COLOUR;
    show_message("NO INDEX");
    EXPECT_EQ(screen_text(0, 0, 15), "    NO INDEX    ");
    EXPECT_TRUE(rect_has_attr(0, 4, 0, 11, 0x87));
    EXPECT_TRUE(rect_has_attr(0, 0, 0, 3, 0x17));
    EXPECT_EQ(screen.cur_attr, current_palette.normal);
    EXPECT_NE(screen.cur_attr, 0x87);

    // A caller appends to the message where it stopped.
    put_text(current_palette.message, " MORE");
    EXPECT_EQ(screen_text(0, 4, 16), "NO INDEX MORE");

    // What open_window does: take the window's palette. Now messages are 0x97.
    current_palette = colour_palettes[0];
    show_message("X");
    EXPECT_EQ(screen_text(0, 0, 12), "    X        ");  // the older, longer message is gone
    EXPECT_EQ(screen_attrs(0, 4, 4)[0], 0x97);
    EXPECT_EQ(screen.cur_attr, 0x5F);
}

TEST_F(ScreenTest, EditModeTextsCoverEachOtherExactly) {
    fill('x', 0x07);
    const char* insert = " edit: INSERT  ";
    const char* replace = " edit: REPLACE ";
    const int16_t modes[] = {EDIT_INSERT, EDIT_REPLACE, EDIT_INSERT};
    for (int16_t mode : modes) {
        show_edit_mode(mode);
        EXPECT_EQ(screen_text(1, 64, 78), mode == EDIT_INSERT ? insert : replace);
        EXPECT_TRUE(rect_has_attr(1, 64, 1, 78, 0x70));  // monochrome status attribute
        EXPECT_EQ(screen_text(1, 63, 63), "x");
        EXPECT_EQ(screen_text(1, 79, 79), "x");
    }
    path_header.color_scheme = SCHEME_COLOUR;
    show_edit_mode(EDIT_REPLACE);
    EXPECT_TRUE(rect_has_attr(1, 64, 1, 78, 0x71));
}

TEST_F(ScreenTest, VideoModeDecidesFillAttributeAndCursorShapes) {
    struct Case {
        uint8_t mode;
        uint8_t fill;
        bool text;                       // hide/show change the shape
        uint8_t shown_start, shown_end;  // shape after show_cursor, when text
    } cases[] = {
        {3, 0x07, true, 6, 7},  {0, 0x07, true, 6, 7},  {7, 0x07, true, 12, 13},   {4, 0x00, false, 0, 0},
        {6, 0x00, false, 0, 0}, {8, 0x00, false, 0, 0}, {0x13, 0x00, false, 0, 0},
    };
    for (const Case& c : cases) {
        bios_use_headless();
        reset_console();
        bios_video.mode = c.mode;
        detect_video_mode();
        EXPECT_EQ(screen.video_mode, c.mode);
        EXPECT_EQ(screen.columns, 80);
        EXPECT_EQ(screen.fill_attr, c.fill) << "mode " << int(c.mode);
        bios_video.cursor_start = 1;  // a shape neither operation sets
        bios_video.cursor_end = 2;
        hide_cursor();
        if (c.text) {
            EXPECT_EQ(bios_video.cursor_start, 15) << "mode " << int(c.mode);
            EXPECT_EQ(bios_video.cursor_end, 0) << "mode " << int(c.mode);
        } else {
            EXPECT_EQ(bios_video.cursor_start, 1) << "mode " << int(c.mode);
        }
        show_cursor();
        EXPECT_EQ(bios_video.cursor_start, c.text ? c.shown_start : 1) << "mode " << int(c.mode);
        EXPECT_EQ(bios_video.cursor_end, c.text ? c.shown_end : 2) << "mode " << int(c.mode);
    }
}

TEST_F(ScreenTest, SchemeClearAndUnknownSchemeValues) {
    // Colour: the whole screen light grey on blue, and the palette's normal follows.
    path_header.color_scheme = SCHEME_COLOUR;
    fill('x', 0x4E);
    clear_screen_for_scheme();
    EXPECT_TRUE(rect_has_attr(0, 0, 24, 79, 0x17));
    EXPECT_EQ(screen_rect(0, 0, 24, 79).find_first_not_of(" \n"), std::string::npos);
    EXPECT_EQ(screen.fill_attr, 0x17);
    EXPECT_EQ(screen.cur_attr, 0x17);
    EXPECT_EQ(current_palette.normal, 0x17);
    EXPECT_EQ(current_palette.message, 0x87);  // only normal changes

    // Values outside the table count as monochrome for every look-up.
    for (uint16_t value : {uint16_t(2), uint16_t(0xFFFF)}) {
        path_header.color_scheme = value;
        EXPECT_EQ(current_scheme(), SCHEME_MONOCHROME);
        EXPECT_EQ(scheme_attributes().help, 0x0F);
        clear_screen_for_scheme();
        EXPECT_TRUE(rect_has_attr(0, 0, 24, 79, 0x07));
    }
}

TEST_F(ScreenTest, TextsAndCharactersStopAtTheRightEdge) {
    fill('x', 0x07);
    set_cursor(3, 76);
    put_text(0x1F, "ABCDEFG");
    EXPECT_EQ(screen_text(3, 76, 79), "ABCD");
    EXPECT_EQ(screen_text(4, 0, 5), "xxxxxx");  // no wrap onto the next row
    set_cursor(24, 79);
    put_char(0x70, 'Q');
    put_char(0x70, 'R');
    EXPECT_EQ(screen_text(24, 79, 79), "Q");
    EXPECT_EQ(screen.cur_attr, current_palette.normal);
}

TEST_F(ScreenTest, ScrollsBlankInTheFillAttribute) {
    for (int r = 0; r < BIOS_ROWS; ++r)
        for (int c = 0; c < BIOS_COLUMNS; ++c) bios_video.cells[r][c] = BiosCell{uint8_t('A' + r), 0x07};
    set_fill_attribute(0x1E);
    scroll_up(2, 5, 10, 9, 20);
    EXPECT_EQ(screen_text(5, 10, 20), std::string(11, 'H'));
    EXPECT_EQ(screen_text(7, 10, 20), std::string(11, 'J'));
    EXPECT_EQ(screen_text(8, 10, 20), std::string(11, ' '));
    EXPECT_TRUE(rect_has_attr(8, 10, 9, 20, 0x1E));
    EXPECT_EQ(screen_text(5, 9, 9), "F");  // column left of the rectangle unmoved
    scroll_down(1, 5, 10, 9, 20);
    EXPECT_EQ(screen_text(5, 10, 20), std::string(11, ' '));
    EXPECT_EQ(screen_text(6, 10, 20), std::string(11, 'H'));
    scroll_up(0, 0, 0, 24, 79);
    EXPECT_TRUE(rect_has_attr(0, 0, 24, 79, 0x1E));
}

TEST_F(ScreenTest, SyncCursorUsesTheRememberedPosition) {
    screen.cursor_row = 12;
    screen.cursor_col = 40;
    sync_cursor();
    EXPECT_EQ(bios_video.cursor_row, 12);
    EXPECT_EQ(bios_video.cursor_col, 40);
    cursor_home();
    EXPECT_EQ(bios_video.cursor_row, 0);
    EXPECT_EQ(bios_video.cursor_col, 0);
}

}  // namespace
