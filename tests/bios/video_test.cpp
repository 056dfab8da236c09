// The virtual screen's video services and the headless keystroke script.
#include <gtest/gtest.h>

#include <string>

#include "bios/bios.h"
#include "support.h"

namespace {

// Gives row r the letter 'A' + r, so rows 0 to 24 read 'A' to 'Y' and a cell's letter tells which
// row it came from after a scroll. No row starts out blank, so a space found later can only have
// been put there by the scroll.
void number_rows() {
    for (int r = 0; r < BIOS_ROWS; ++r)
        for (int c = 0; c < BIOS_COLUMNS; ++c) bios_video.cells[r][c] = BiosCell{uint8_t('A' + r), 0x07};
}

TEST(VideoTest, HeadlessIsTheStateBeforeAnyBackEndIsChosen) {
    // No set-up at all in this test: the screen is blank in mode 3 and a read ends the run.
    bios_set_cursor(0, 3, 4);
    EXPECT_EQ(bios_get_video_state().mode, 3);
    EXPECT_EQ(bios_get_video_state().columns, 80);
    EXPECT_EQ(bios_get_video_state().page, 0);
    // With nothing scripted the read throws instead of waiting for a key, so a test that reads too
    // far fails rather than hangs.
    EXPECT_THROW(bios_read_key(), BiosKeysExhausted);

    // Mode, script and one cell are changed first, and the cursor still stands at row 3 from
    // above, so each check after the reset would fail if that piece of state were kept.
    bios_video.mode = 7;
    bios_push_key(1, 27);
    bios_video.cells[5][5] = BiosCell{'x', 0x70};
    bios_use_headless();
    EXPECT_EQ(bios_video.mode, 3);
    EXPECT_EQ(bios_video.cursor_row, 0);
    EXPECT_EQ(bios_video.cells[5][5].ch, ' ');
    EXPECT_EQ(bios_video.cells[5][5].attr, 0x07);
    EXPECT_FALSE(bios_key_waiting());  // the script is empty again
}

TEST(VideoTest, WriteDoesNotMoveTheCursorAndClipsOffScreen) {
    bios_use_headless();
    bios_set_cursor(0, 24, 79);
    bios_write_char_attr(0, 'Q', 0x1F);
    EXPECT_EQ(bios_video.cells[24][79].ch, 'Q');
    EXPECT_EQ(bios_video.cells[24][79].attr, 0x1F);
    uint8_t row = 0, col = 0;
    bios_get_cursor(0, &row, &col);
    EXPECT_EQ(row, 24);
    EXPECT_EQ(col, 79);

    // Taken after the 'Q' is in place, so a clipped write that landed on the last cell instead
    // would show up too.
    const std::string before = screen_rect(0, 0, 24, 79);
    // One column too far, one row too far, and the largest value a uint8_t position can hold.
    for (auto pos : {std::pair<int, int>{24, 80}, {25, 0}, {255, 255}}) {
        bios_set_cursor(0, uint8_t(pos.first), uint8_t(pos.second));
        bios_write_char_attr(0, 'X', 0x70);
    }
    EXPECT_EQ(screen_rect(0, 0, 24, 79), before);
}

// For "up 1", rows 2 to 5 hold CDEF and become DEF plus a blank; "down 1" makes them a blank plus
// CDE. A count of 0, or one above the height, blanks the whole rectangle.
TEST(VideoTest, ScrollRectangles) {
    struct Case {
        const char* what;
        bool up;
        uint8_t lines, top, left, bottom, right;
        const char* column_after;  // column `left` of rows 0..24 afterwards ('.' = blanked)
        // It is -1 where the rectangle takes in all 80 columns and no column lies outside it.
        int untouched_col;         // a column outside the rectangle
    } cases[] = {
        {"up 1", true, 1, 2, 4, 5, 9, "ABDEF.GHIJKLMNOPQRSTUVWXY", 10},
        {"up 3 of 4", true, 3, 2, 4, 5, 9, "ABF...GHIJKLMNOPQRSTUVWXY", 3},
        {"up 0 blanks", true, 0, 2, 4, 5, 9, "AB....GHIJKLMNOPQRSTUVWXY", 10},
        {"up more than height", true, 9, 2, 4, 5, 9, "AB....GHIJKLMNOPQRSTUVWXY", 10},
        {"down 1", false, 1, 2, 4, 5, 9, "AB.CDEGHIJKLMNOPQRSTUVWXY", 10},
        {"down 0 blanks", false, 0, 2, 4, 5, 9, "AB....GHIJKLMNOPQRSTUVWXY", 3},
        {"whole screen up 1", true, 1, 0, 0, 24, 79, "BCDEFGHIJKLMNOPQRSTUVWXY.", -1},
        {"bottom right past the edge is clipped", true, 1, 20, 0, 200, 200, "ABCDEFGHIJKLMNOPQRSTVWXY.", -1},
        {"top below bottom does nothing", true, 1, 6, 4, 5, 9, "ABCDEFGHIJKLMNOPQRSTUVWXY", 10},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh numbered screen, since the expected columns assume that no
        // earlier scroll has moved the rows.
        bios_use_headless();
        number_rows();
        if (c.up)
            bios_scroll_up(c.lines, 0x1E, c.top, c.left, c.bottom, c.right);
        else
            bios_scroll_down(c.lines, 0x1E, c.top, c.left, c.bottom, c.right);
        std::string col;
        for (int r = 0; r < BIOS_ROWS; ++r) {
            const BiosCell cell = bios_video.cells[r][c.left];
            col += cell.ch == ' ' ? '.' : char(cell.ch);
            if (cell.ch == ' ') {
                // Blanked cells must carry the attribute passed to the scroll, which differs from
                // the 0x07 the rows were numbered in.
                EXPECT_EQ(cell.attr, 0x1E) << c.what << " row " << r;
            }
        }
        EXPECT_EQ(col, c.column_after) << c.what;
        // Every column of the rectangle moved alike.
        const int right = c.right > 79 ? 79 : c.right;
        if (c.top <= c.bottom) {
            // Turns the '.' that stands for a blank in `col` back into the space the screen really
            // holds. Only the top row of the rectangle is compared across its width.
            const char first = col[c.top] == '.' ? ' ' : col[c.top];
            EXPECT_EQ(screen_text(c.top, c.left, right), std::string(right - c.left + 1, first)) << c.what;
        }
        if (c.untouched_col >= 0) {
            for (int r = 0; r < BIOS_ROWS; ++r)
                EXPECT_EQ(bios_video.cells[r][c.untouched_col].ch, 'A' + r) << c.what << " row " << r;
        }
    }
}

TEST(VideoTest, ScriptedKeysComeOutInOrder) {
    bios_use_headless();
    bios_push_key(0x48, 0);
    // The text is queued behind the key already pushed, and each character gets a scan code as
    // well: 'A' comes out as 0x1E, '1' as 0x02.
    bios_push_text("Ab1");
    const Keystroke expected[] = {{0x48, 0}, {0x1E, 'A'}, {0x30, 'b'}, {0x02, '1'}};
    for (const Keystroke& k : expected) {
        // An ASSERT, because reading an empty script would throw and hide which key was missing.
        ASSERT_TRUE(bios_key_waiting());
        const Keystroke got = bios_read_key();
        EXPECT_EQ(got.scan, k.scan);
        EXPECT_EQ(got.ch, k.ch);
    }
    EXPECT_FALSE(bios_key_waiting());
    EXPECT_THROW(bios_read_key(), BiosKeysExhausted);
}

}  // namespace
