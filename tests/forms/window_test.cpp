// Drawing windows: background, box and centred title; every field with run; the handler's
// result handed on; the palette of the scheme.
#include <cstring>
#include <string>

#include "bios/keys.h"
#include "form_fixture.h"
#include "support.h"

namespace {

using WindowTest = FormTest;

const std::string kFill8(8, FILL_CHAR);

TEST_F(WindowTest, DrawOnlyShowsBoxAndTitleButNoFields) {
    std::memcpy(file_name_text, "README  ", 8);
    form.current_window = WIN_FIND_FILES;
    form.current_field = 5;
    form.edit_offset = 3;
    // Something underneath that the window must cover.
    bios_set_cursor(0, 10, 10);
    put_text(0x70, "UNDERNEATH");

    EXPECT_EQ(open_window(0), 0);
    EXPECT_TRUE(fake_handlers.runs.empty());
    EXPECT_EQ(form.current_field, 0);
    EXPECT_EQ(form.edit_offset, 0);
    // Box over rows 2..22, columns 3..58; the title on the top border.
    EXPECT_EQ(screen_text(2, 3, 58),
              "\xDA" + std::string(20, '\xC4') + " FIND FILES " + std::string(22, '\xC4') + "\xBF");
    EXPECT_EQ(screen_text(22, 3, 58), "\xC0" + std::string(54, '\xC4') + "\xD9");
    for (int row = 3; row <= 21; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(screen_text(row, 3, 58), "\xB3" + std::string(54, ' ') + "\xB3");
    }
    EXPECT_TRUE(rect_has_attr(2, 3, 22, 58, 0x07));
    EXPECT_EQ(screen_text(2, 59, 59), " ");  // nothing right of the border
}

TEST_F(WindowTest, RunDrawsEveryFieldAndRunsTheHandler) {
    form.current_window = WIN_FIND_FILES;
    EXPECT_EQ(open_window(1), 0);
    ASSERT_EQ(fake_handlers.runs, std::vector<int>{0});
    EXPECT_EQ(screen_text(5, 5, 30), " FILE NAME: " + std::string(6, ' ') + kFill8);
    EXPECT_EQ(screen_text(5, 31, 34), "." + std::string(3, FILL_CHAR));
    EXPECT_EQ(screen_text(7, 5, 54), " PATH: " + std::string(3, ' ') + std::string(40, FILL_CHAR));
    EXPECT_EQ(screen_text(9, 5, 26), " STARTING DATE: Month ");
    EXPECT_EQ(screen_text(11, 5, 26), " ENDING DATE:   Month ");
    EXPECT_EQ(screen_text(19, 5, 30), " ENTER 'F' TO FIND FILES: ");
    EXPECT_EQ(screen_text(20, 5, 32), " ENTER 'I' TO UPDATE INDEX: ");
    EXPECT_EQ(screen_text(21, 5, 32), " ENTER 'R' TO RESET SEARCH: ");
    EXPECT_EQ(screen_text(20, 43, 43), std::string(1, FILL_CHAR));
    // The handler starts in field 0 with the cursor on its first input cell.
    EXPECT_EQ(form.current_field, 0);
    EXPECT_EQ(bios_video.cursor_row, 5);
    EXPECT_EQ(bios_video.cursor_col, 23);
    EXPECT_LT(bios_video.cursor_start, bios_video.cursor_end);  // shown
}

TEST_F(WindowTest, LabelsDrawOnlyTheirPrompts) {
    form.current_window = WIN_SELECTED_FILE;
    open_window(1);
    // Field 0's one cell at column 63; the labels' input position (row 8, column 60) stays empty.
    EXPECT_EQ(screen_text(8, 9, 70),
              " ENTER 'A' TO ADD SELECTED FILE TO PROGRAM LIST: " + std::string(5, ' ') +
                  std::string(1, FILL_CHAR) + std::string(6, ' ') + "\xB3");
    EXPECT_EQ(screen_text(9, 9, 70),
              " ENTER 'D' TO DELETE SELECTED FILE FROM PROGRAM LIST " + std::string(8, ' ') + "\xB3");
    EXPECT_EQ(screen_text(11, 9, 19), " PROGRAMS: ");
    // The cursor ends on field 0's input position.
    EXPECT_EQ(bios_video.cursor_row, 8);
    EXPECT_EQ(bios_video.cursor_col, 63);
}

TEST_F(WindowTest, TitlesAreCentred) {
    const int title_col[WINDOW_COUNT] = {24, 33, 31, 33};
    for (int16_t win = 0; win < WINDOW_COUNT; ++win) {
        SCOPED_TRACE(win);
        form.current_window = win;
        open_window(0);
        const WindowDef& w = window_table[win];
        int len = static_cast<int>(std::strlen(w.title));
        EXPECT_EQ(screen_text(w.top, title_col[win], title_col[win] + len - 1), w.title);
        EXPECT_EQ(screen_text(w.top, title_col[win] - 1, title_col[win] - 1), "\xC4");
        EXPECT_EQ(screen_text(w.top + w.height - 1, w.left + w.width, w.left + w.width), "\xD9");
    }
}

TEST_F(WindowTest, OnlyTheThreeWindowKeysAreHandedOn) {
    const KeyCode results[][2] = {{KEY_F3, KEY_F3}, {KEY_F5, KEY_F5}, {KEY_ESC, KEY_ESC}, {KEY_ENTER, 0},
                                  {0, 0},           {'a', 0},         {KEY_F1, 0},        {KEY_UNMAPPED, 0}};
    for (const auto& r : results) {
        SCOPED_TRACE(r[0]);
        fake_handlers.results[WIN_CONFIGURATION].push_back(r[0]);
        form.current_window = WIN_CONFIGURATION;
        EXPECT_EQ(open_window(1), r[1]);
    }
}

TEST_F(WindowTest, PaletteFollowsTheScheme) {
    struct Case {
        uint16_t scheme;
        int16_t window;
        uint8_t normal;
    };
    const Case cases[] = {{0, WIN_FOUND_FILES, 0x07},
                          {1, WIN_FIND_FILES, 0x5F},
                          {1, WIN_FOUND_FILES, 0x6E},
                          {1, WIN_SELECTED_FILE, 0x71},
                          {1, WIN_CONFIGURATION, 0x47}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scheme) + "/" + std::to_string(c.window));
        SetUp();
        path_header.color_scheme = c.scheme;
        form.current_window = c.window;
        open_window(1);
        const WindowDef& w = window_table[c.window];
        EXPECT_TRUE(rect_has_attr(w.top, w.left, w.top + w.height - 1, w.left + w.width, c.normal));
        EXPECT_EQ(current_palette.normal, c.normal);
        EXPECT_EQ(screen.fill_attr, c.normal);
    }
}

TEST_F(WindowTest, BlankFieldFillsAndKeepsTheNul) {
    std::memcpy(search_path_text, "\\UTIL", 6);
    form.current_window = WIN_FIND_FILES;
    form.current_field = 2;
    blank_field();
    EXPECT_EQ(std::string(search_path_text), std::string(40, FILL_CHAR));
    form.current_window = WIN_FOUND_FILES;
    form.current_field = 0;
    blank_field();
    EXPECT_EQ(label_text[0], '\0');
}

// Outside UTF-8 the fill of an empty position is drawn as an ASCII look-alike: one that no
// edited field accepts, so it never reads as a typed character, and not the dot that stands
// between FILE NAME and the extension. (SELECTED FILE's handler reads its keys itself; the
// editor never edits its field.)
TEST_F(WindowTest, FillLooksLikeNoCharacterAFieldTakes) {
    const uint8_t look = uint8_t(cp437_ascii[uint8_t(FILL_CHAR)]);
    EXPECT_NE(look, '.');
    EXPECT_NE(look, ' ');
    for (int w = 0; w < WINDOW_COUNT; ++w) {
        if (w == WIN_SELECTED_FILE) continue;
        const WindowDef& def = window_table[w];
        for (int f = 0; f < def.field_count; ++f) {
            if (def.fields[f].length == 0) continue;
            EXPECT_EQ(def.fields[f].validator(look), 0) << def.title << " field " << f;
        }
    }
}

}  // namespace
