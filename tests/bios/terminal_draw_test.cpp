// What one paint of a row sends, with real terminal descriptions: only the cells that
// changed, the cheapest motion between them, blanks as one erase, colours in one sequence,
// the terminal's attributes kept from one paint to the next, no write into the bottom right
// cell of a terminal that would scroll, and a cursor that cannot be hidden parked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "bios/paint_output.h"
#include "bios/screen_map.h"
#include "bios/terminal_draw.h"
#include "pipe_bytes.h"

namespace {

struct Row {
    BiosCell cells[BIOS_COLUMNS];
};

Row blank_row(uint8_t attr) {
    Row r;
    for (BiosCell& c : r.cells) c = BiosCell{' ', attr};
    return r;
}

void put(Row& r, int col, const char* text, uint8_t attr) {
    for (int i = 0; text[i] != '\0'; ++i) r.cells[col + i] = BiosCell{static_cast<uint8_t>(text[i]), attr};
}

class TerminalDrawTest : public ::testing::Test {
  protected:
    void use(const char* term) {
        ASSERT_EQ(load_draw_strings_for(term), 0) << term;
        draw_settings = DrawSettings{};
        draw_settings.colours = COLOURS_FIXED;
        for (int i = 0; i < 16; ++i)
            draw_settings.colour_of[i] = bios_nearest_fixed_colour(pc_palette_rgb[i]);
        draw_settings.height = 25;
        draw_settings.width = 80;
        forget_drawn_state();
        shown = blank_row(0);
    }
    // The bytes one paint of `want` at terminal row `row` sends; `shown` becomes `want`.
    std::string paint(const Row& want, int row, bool all = false) {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        begin_drawing();
        paint_out.fd = ends[1];
        draw_row(want.cells, shown.cells, row, 0, all);
        end_drawing();
        close(ends[1]);
        return read_pipe_to_end(ends[0]);
    }
    Row shown{};
};

TEST_F(TerminalDrawTest, APaintSendsOnlyWhatChangedAndKeepsTheTerminalsState) {
    use("xterm-256color");
    Row row = blank_row(0x07);
    put(row, 0, "AB", 0x07);
    // From a terminal in an unknown state: address, every attribute off and both colours in
    // one sequence, the text, and the rest of the row as one erase.
    EXPECT_EQ(paint(row, 0, true), "\033[1;1H\033(B\033[0;38;5;248;48;5;16mAB\033[78X");
    // One cell further along: a move right (the erase left the cursor after "AB"), no colours.
    put(row, 40, "x", 0x07);
    EXPECT_EQ(paint(row, 0), "\033[38Cx");
    // Nothing changed: nothing sent.
    EXPECT_EQ(paint(row, 0), "");
    // Two changes two cells apart in the same colours: the cells between are written again,
    // cheaper than a motion.
    put(row, 43, "yz", 0x07);
    EXPECT_EQ(paint(row, 0), "  yz");
    // A highlight back at the start: the address, then foreground and background at once.
    put(row, 0, "AB", 0x70);
    EXPECT_EQ(paint(row, 0), "\033[1;1H\033[38;5;16;48;5;248mAB");
}

// Moves to every place of a large terminal, each from a cursor in no known place, twice over:
// each paint gets the address of its own place, the second time as the first, however many
// other places were addressed in between.
TEST_F(TerminalDrawTest, EveryPlaceGetsItsOwnAddressPaintAfterPaint) {
    use("xterm-256color");
    draw_settings.height = 60;
    draw_settings.width = 3 * BIOS_COLUMNS;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "first paints" : "the same again");
        int wrong = 0;
        for (int row = 1; row < draw_settings.height; ++row) {
            for (int left = 0; left < draw_settings.width; left += BIOS_COLUMNS) {
                for (int c = 0; c < BIOS_COLUMNS; ++c) {
                    Row want = blank_row(0x07), was = want;
                    want.cells[c].ch = 'X';
                    int ends[2];
                    ASSERT_EQ(pipe(ends), 0);
                    begin_drawing();
                    paint_out.fd = ends[1];
                    draw_text(0, 0, "", 0);  // leaves the cursor in no known place
                    draw_row(want.cells, was.cells, row, left, false);
                    end_drawing();
                    close(ends[1]);
                    const std::string bytes = read_pipe_to_end(ends[0]);
                    const std::string address =
                        "\033[" + std::to_string(row + 1) + ";" + std::to_string(left + c + 1) + "H";
                    if (bytes.find(address) == std::string::npos && wrong++ < 3)
                        ADD_FAILURE() << "row " << row << " column " << left + c << ": " << bytes;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(TerminalDrawTest, TheBottomRightCellIsLeftAloneWhereWritingItWouldScroll) {
    struct Case {
        const char* term;
        bool written;
    } const cases[] = {
        {"xterm-256color", true},  // holds the wrap until the next character
        {"ansi", false},           // wraps, and so scrolls, at once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        use(c.term);
        Row row = blank_row(0);
        put(row, 79, "Z", 0x07);
        const std::string bytes = paint(row, 24);
        EXPECT_EQ(bytes.find('Z') != std::string::npos, c.written) << bytes;
        EXPECT_EQ(shown.cells[79].ch, 'Z');  // never tried again
    }
}

// A hidden cursor: the terminals that can hide it get only that, wherever the last cell drawn
// left it; those that cannot get it moved to the place given, and again after cells are drawn.
TEST_F(TerminalDrawTest, ACursorThatCannotBeHiddenIsMovedToThePlaceGiven) {
    struct Case {
        const char* term;
        const char* hidden;  // the bytes for a hidden cursor at row 24, column 79
        bool parks;
    } const cases[] = {
        {"xterm-256color", "\033[?25l", false},
        {"vt100", "\033[25;80H", true},
        {"xterm-mono", "\033[25;80H", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        use(c.term);
        auto cursor = [&](bool visible, int row, int col) {
            int ends[2];
            EXPECT_EQ(pipe(ends), 0);
            begin_drawing();
            paint_out.fd = ends[1];
            draw_cursor(visible, row, col);
            end_drawing();
            close(ends[1]);
            return read_pipe_to_end(ends[0]);
        };
        EXPECT_EQ(cursor(false, 24, 79), c.hidden);
        EXPECT_EQ(cursor(false, 24, 79), "") << "already there";
        Row row = blank_row(0x07);
        put(row, 10, "X", 0x07);
        paint(row, 3);
        EXPECT_EQ(cursor(false, 24, 79), c.parks ? c.hidden : "") << "after a paint elsewhere";
    }
}

// A run of blanks goes out as one erase only where the erased cells take the colour the window
// is drawn in (bce), or where that colour is the terminal's own; elsewhere the blanks are
// written, or the window would show holes in the terminal's own background.
TEST_F(TerminalDrawTest, ARunOfBlanksIsErasedOnlyWhereTheEraseKeepsItsColour) {
    struct Case {
        const char* term;
        ColourMode colours;
        uint8_t attr;
        bool erased;
    } const cases[] = {
        {"xterm-256color", COLOURS_8, 0x5F, true},    // bce: erased cells take the magenta
        {"ansi", COLOURS_8, 0x5F, false},             // an erase, but into the terminal's colour
        {"screen-256color", COLOURS_8, 0x5F, false},  // no bce (and no erase string)
        {"ansi", COLOURS_NONE, 0x07, true},           // the terminal's own colours anyway
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.term) + " attr " + std::to_string(c.attr));
        use(c.term);
        draw_settings.colours = c.colours;
        Row row = blank_row(c.attr);
        put(row, 0, "AB", c.attr);
        put(row, 30, "CD", c.attr);
        const std::string bytes = paint(row, 3, true);
        const bool erased = std::regex_search(bytes, std::regex("\033\\[[0-9]+X"));
        EXPECT_EQ(erased, c.erased) << bytes;
        // Without an erase every cell of the row is written, in one stretch of text.
        if (!c.erased) {
            const std::string cells = "AB" + std::string(28, ' ') + "CD" + std::string(48, ' ');
            EXPECT_NE(bytes.find(cells), std::string::npos) << bytes;
        }
    }
}

}  // namespace
