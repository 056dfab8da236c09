// What a paint sends after rows of the screen scrolled, with real terminal descriptions: the
// terminal's lines moved by line delete and insert or by a scrolling region, where that is
// shorter than drawing the rows again and the terminal has either; the rows drawn again
// otherwise; and in a terminal wider than the screen, the lines moved only in its own colours.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bios/paint_output.h"
#include "bios/screen_map.h"
#include "bios/scroll_paint.h"
#include "bios/terminal_draw.h"
#include "pipe_bytes.h"

namespace {

using Screen = BiosCell[BIOS_ROWS][BIOS_COLUMNS];

constexpr uint8_t NORMAL = 0x6E, MARKED = 0x36, AROUND = 0x17;
constexpr int LIST_TOP = 5, LIST_BOTTOM = 19;

void write_text(int row, int col, const char* text, uint8_t attr) {
    for (int i = 0; text[i] != '\0'; ++i) {
        bios_set_cursor(0, uint8_t(row), uint8_t(col + i));
        bios_write_char_attr(0, uint8_t(text[i]), attr);
    }
}

// List line `number` (from 1) on screen row `row`, as FOUND FILES draws one.
void list_line(int row, int number, uint8_t attr) {
    char text[128];
    std::snprintf(text, sizeof text, "%3d C:\\DIR%d\\NAME%d.TXT%*sJan %2d, 19%02d  0%d:%02d:00", number,
                  number % 7, number, 45 - 18 - (number > 9) - (number > 99), "", 1 + number % 28,
                  number % 100, number % 10, number % 60);
    text[67] = '\0';
    write_text(row, 7, text, attr);
}

class ScrollPaintTest : public ::testing::Test {
  protected:
    // A list window of lines `first`.. on rows 5..19, line `marked` highlighted, over other
    // windows' borders; shown on a terminal of the given size, which displays it exactly.
    void SetUp() override {
        bios_use_headless();
        for (int r = 0; r < BIOS_ROWS; ++r) {
            write_text(r, 0, "   ", AROUND);
            write_text(r, 3, "\xB3 ", 0x5F);
            write_text(r, 75, "\xB3", NORMAL);
        }
        write_text(23, 5, "F3: NEXT WINDOW", 0x1F);
        for (int r = LIST_TOP; r <= LIST_BOTTOM; ++r) {
            write_text(r, 5, "\xB3 ", NORMAL);
            list_line(r, r - LIST_TOP + 1, r == LIST_BOTTOM ? MARKED : NORMAL);
        }
    }
    void use(const char* term, int width = 80, int height = 25) {
        ASSERT_EQ(load_draw_strings_for(term), 0) << term;
        draw_settings = DrawSettings{};
        draw_settings.colours = COLOURS_FIXED;
        for (int i = 0; i < 16; ++i)
            draw_settings.colour_of[i] = bios_nearest_fixed_colour(pc_palette_rgb[i]);
        draw_settings.height = height;
        draw_settings.width = width;
        place = bios_place_screen(height, width);
        forget_drawn_state();
        // The terminal shows the screen as it is now, its pen and cursor where the last cell
        // of a full paint left them.
        paint(true, ScrollNote{});
    }
    // The mark moved down `downs` times past the last line, as FOUND FILES moves it: the
    // marked line drawn again plain, the list scrolled up a line, the new line marked.
    static void scroll_down_past_the_bottom(int downs, ScrollNote* note) {
        for (int k = 1; k <= downs; ++k) {
            list_line(LIST_BOTTOM, 15 + k - 1, NORMAL);
            bios_scroll_up(1, NORMAL, LIST_TOP, 7, LIST_BOTTOM, 74);
            note_scroll(*note, LIST_TOP, LIST_BOTTOM, 1);
            list_line(LIST_BOTTOM, 15 + k, MARKED);
        }
    }
    // The bytes of one paint of the virtual screen over `shown`, with `note`.
    std::string paint(bool all, const ScrollNote& note) {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        begin_drawing();
        paint_out.fd = ends[1];
        paint_screen_rows(bios_video.cells, shown, place, all, note);
        end_drawing();
        close(ends[1]);
        return read_pipe_to_end(ends[0]);
    }
    // The bytes with `note` and without it, from the same terminal state; `shown` ends as
    // the paint with the note left it.
    std::pair<std::string, std::string> paint_both(const ScrollNote& note) {
        Screen before;
        std::memcpy(before, shown, sizeof before);
        const DrawMark at = draw_mark();  // what the terminal is known to be doing now
        draw_rewind(at);
        const std::string without = paint(false, ScrollNote{});
        std::memcpy(shown, before, sizeof before);
        draw_rewind(at);
        const std::string with = paint(false, note);
        return {with, without};
    }
    bool shown_is_the_screen() const {
        for (int r = 0; r < place.rows; ++r)
            for (int c = 0; c < BIOS_COLUMNS; ++c)
                if (shown[r][c].ch != bios_video.cells[r][c].ch ||
                    shown[r][c].attr != bios_video.cells[r][c].attr)
                    return false;
        return true;
    }
    Screen shown{};
    ScreenPlacement place{};
};

// One Down past the bottom: the lines above the old mark move up, and only the line the mark
// leaves is drawn whole. Where the terminal can move no lines, the rows are drawn again.
TEST_F(ScrollPaintTest, ALineScrolledOffTheTopMovesTheTerminalsLinesWhereThatIsShorter) {
    struct Case {
        const char* term;
        const char* moves;  // how the lines move: the start of the paint, or "" for none
    } const cases[] = {
        {"xterm-256color", "\033[6;1H\033[M\033[19;1H\033[L"},  // delete a line, insert one
        {"ansi", "\033[6;1H\033[M\033[19;1H\033[L"},            // the same, without a region
        {"vt100", "\033[6;19r\033[19;1H\n\033[1;25r"},          // a region, no line insert
        {"vt52", ""},                                           // neither
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        SetUp();
        use(c.term);
        ScrollNote note;
        scroll_down_past_the_bottom(1, &note);
        const auto [with, without] = paint_both(note);
        EXPECT_TRUE(shown_is_the_screen());
        if (*c.moves == '\0') {
            EXPECT_EQ(with, without);
            continue;
        }
        EXPECT_EQ(with.substr(0, std::strlen(c.moves)), c.moves);
        EXPECT_LT(with.size() * 3, without.size() * 2) << "a third shorter at least";
    }
}

// The note is a hint: several scrolls of the same rows add up, scrolls that disagree or
// rows that did not move as the note says are drawn again as they are.
TEST_F(ScrollPaintTest, TheNoteOfScrollsIsUsedOnlyWhereItHolds) {
    use("xterm-256color");
    {
        ScrollNote note;
        scroll_down_past_the_bottom(3, &note);
        EXPECT_EQ(note.count, 3);
        const auto [with, without] = paint_both(note);
        EXPECT_TRUE(shown_is_the_screen());
        EXPECT_NE(with.find("\033[3M"), std::string::npos) << with;
        EXPECT_NE(with.find("\033[3L"), std::string::npos) << with;
        EXPECT_LT(with.size(), without.size());
    }
    {
        ScrollNote note;
        scroll_down_past_the_bottom(1, &note);
        note_scroll(note, LIST_TOP, LIST_BOTTOM, -1);  // and back, before the paint
        bios_scroll_down(1, NORMAL, LIST_TOP, 7, LIST_BOTTOM, 74);
        EXPECT_TRUE(note.mixed);
        const auto [with, without] = paint_both(note);
        EXPECT_TRUE(shown_is_the_screen());
        EXPECT_EQ(with, without);
    }
    {
        ScrollNote note;
        note_scroll(note, LIST_TOP, LIST_BOTTOM, 1);  // said, but the rows did not move
        write_text(LIST_TOP, 7, "changed", NORMAL);
        const auto [with, without] = paint_both(note);
        EXPECT_TRUE(shown_is_the_screen());
        EXPECT_EQ(with, without);
    }
}

// Up on the first line with lines above: the rows below the mark move down.
TEST_F(ScrollPaintTest, ALineScrolledInAtTheTopMovesTheLinesBelowTheMark) {
    use("xterm-256color");
    // The mark on the first line of the list.
    list_line(LIST_BOTTOM, 15, NORMAL);
    list_line(LIST_TOP, 1, MARKED);
    paint(false, ScrollNote{});
    ScrollNote note;
    list_line(LIST_TOP, 1, NORMAL);
    bios_scroll_down(1, NORMAL, LIST_TOP, 7, LIST_BOTTOM, 74);
    note_scroll(note, LIST_TOP, LIST_BOTTOM, -1);
    list_line(LIST_TOP, 0, MARKED);
    const auto [with, without] = paint_both(note);
    EXPECT_TRUE(shown_is_the_screen());
    // The last line of the list leaves, a blank one comes in at the top (or below the mark).
    EXPECT_EQ(with.substr(0, 10), "\033[20;1H\033[M") << with;
    EXPECT_NE(with.find("\033[L"), std::string::npos) << with;
    EXPECT_LT(with.size(), without.size());
}

// Centred in a wider terminal: the lines move with the terminal's own colours set, so the
// line that comes free has no colour in the surround. That holds where the description says
// the terminal erases in the colour in use and also where it does not say so (screen, which
// tmux answers by erasing in the colour in use all the same).
TEST_F(ScrollPaintTest, InAWiderTerminalTheLinesMoveInItsOwnColours) {
    for (const char* term : {"xterm-256color", "screen"}) {
        SCOPED_TRACE(term);
        SetUp();
        use(term, 100, 30);
        ScrollNote note;
        scroll_down_past_the_bottom(1, &note);
        const auto [with, without] = paint_both(note);
        EXPECT_TRUE(shown_is_the_screen());
        const size_t plain = with.find("39;49m");
        const size_t moved = with.find("\033[M");
        ASSERT_NE(moved, std::string::npos) << with;
        EXPECT_LT(plain, moved) << with;
    }
}

}  // namespace
