// The FOUND FILES window on the virtual screen: the header for every size of list, the list
// line with its shortened path, and the mark moved with Down, Up, PgUp and PgDn.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "dos/dos.h"
#include "forms/forms.h"
#include "found/found.h"
#include "index/index.h"
#include "program_state.h"
#include "support.h"
#include "whole_image.h"

namespace {

// Fills the handler slot of the three windows that these tests do not open.
KeyCode other_window() {
    return KEY_ESC;
}

// A window table whose window 1 is FOUND FILES as the program has it; the others are never run.
constexpr FieldDef found_fields[] = {
    {18, 2, " PRESS <RETURN> TO SELECT MARKED FILE  ", 4, 53, label_text, is_printable},
};
// One empty label of length 0, so that a field count of 1 is true for the other windows too.
constexpr FieldDef no_fields[] = {
    {0, 0, "", 0, 0, label_text, is_printable},
};
// The entries stand in window order, so FOUND FILES has to stay second. Its top 3, left 5, width
// 70 and height 20 put the border on rows 3 and 22 and columns 5 and 75, and the screen positions
// in the tests below follow from that.
const WindowDef test_windows[WINDOW_COUNT] = {
    {" OTHER ", 2, 3, 55, 21, 1, no_fields, other_window},
    {" FOUND FILES ", 3, 5, 70, 20, 1, found_fields, found_files_handler},
    {" OTHER ", 4, 7, 63, 18, 1, no_fields, other_window},
    {" OTHER ", 5, 9, 63, 10, 1, no_fields, other_window},
};

// The position in this list is the path_index that a record carries. The lengths lie on both sides
// of the 20 characters that a list line can show.
const char* const test_paths[] = {
    "\\",                                    // 0
    "\\UTIL\\NEWS\\ARCHIVE\\1989\\JANUARY",  // 1: 31 characters
    "\\ABCDEFGHIJ\\KLMNOPQR",                // 2: 20 characters, shown whole
};

// The DOS date word: years since 1980 from bit 9, the month from bit 5 and the day below. January
// 31, 1989 is 9 * 512 + 32 + 31 = 4671.
uint16_t pack_date(int y, int m, int d) {
    return uint16_t(((y - 1980) << 9) | (m << 5) | d);
}
// The DOS time word: hours from bit 11, minutes from bit 5 and seconds in steps of two. An odd
// second would be lost, so the tests use 14:05:08.
uint16_t pack_time(int h, int m, int s) {
    return uint16_t((h << 11) | (m << 5) | (s / 2));
}

// Starts the program state over with the table above and a scratch directory. The tests then fill
// found_list by hand, queue keys ending in one that leaves the window, and open it, which draws
// the list and runs the real handler.
class FoundTest : public ::testing::Test {
  protected:
    // Belongs to the test object, so the repeated SetUp calls of one test all work in the same
    // directory.
    ScratchDir dir;

    void SetUp() override {
        ASSERT_EQ(reset_program_state(test_windows, dir.path.c_str()), 0);
        set_paths(std::vector<std::string>(std::begin(test_paths), std::end(test_paths)));
        form.current_window = WIN_FOUND_FILES;
    }

    // `count` hits, record i named F<i+1>.TXT in path 0.
    static void fill_list(int count) {
        // The count may be larger than the number of records, as it is after a search with more
        // hits than the list can hold. Only the first FOUND_MAX records are filled.
        found_list.count = uint16_t(count);
        for (int i = 0; i < count && i < FOUND_MAX; ++i)
            set_record(i, ("F" + std::to_string(i + 1) + ".TXT").c_str());
    }
    static void set_record(int i, const char* name, uint16_t path = 0) {
        IndexRecord& r = found_list.records[i];
        // Clearing the record first leaves zeros behind a short name, which end it.
        r = IndexRecord{};
        // Copies no NUL of its own. A name of 13 bytes fills the array completely, and the list
        // line has to stop at the end of the array by itself.
        std::memcpy(r.name, name, std::min(std::strlen(name), sizeof(r.name)));
        r.attribute = ATTR_ARCHIVE;
        r.path_index = path;
        r.date = pack_date(1989, 1, 31);
        r.time = pack_time(14, 5, 8);
    }

    // The list's line numbers as shown on rows 5..19 (0 for a blank row).
    static std::vector<int> shown_numbers() {
        std::vector<int> out;
        // The line number takes columns 7 to 9, and atoi turns a blank row into 0, which is never
        // a line number because they start at 1.
        for (int row = 5; row <= 19; ++row) out.push_back(std::atoi(screen_text(row, 7, 9).c_str()));
        return out;
    }
};

// The header shows the full number of hits, up to the largest 16-bit count, even where the list
// holds fewer.
TEST_F(FoundTest, Header) {
    const struct {
        int count;
        const char* header;
    } cases[] = {
        {0, "Found No  Files"},       {7, "Found     7 Files"},     {123, "Found   123 Files"},
        {600, "Found   600 Files"},   {12345, "Found 12345 Files"}, {40000, "Found 40000 Files"},
        {65535, "Found 65535 Files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        SetUp();
        fill_list(c.count);
        // The key is queued before the window opens, because open_window returns only when the
        // handler does. Esc lets it draw once and leave.
        bios_push_key(0x01, 27);
        EXPECT_EQ(open_window(1), KEY_ESC);
        std::string header = c.header;
        EXPECT_EQ(screen_text(3, 55, 55 + int(header.size()) - 1), header);
        // The header has no fixed length. "Found No  Files" has 15 characters and ends in column
        // 69, the others have 17 and end in column 71; the border line must follow directly.
        EXPECT_EQ(screen_text(3, 55 + int(header.size()), 55 + int(header.size())),
                  "\xC4");  // the border goes on
        EXPECT_EQ(screen_text(5, 7, 9), c.count ? "  1" : "   ");
    }
}

// Checks a whole line, character by character. A path of 31 characters is cut to "--" and its last
// 20, ARCHIVE\1989\JANUARY, while the root adds no second backslash before the name.
TEST_F(FoundTest, ListLine) {
    const struct {
        const char* what;
        const char* name;
        uint16_t path;
        const char* text;  // the first 45 characters, blanks at the end left off
    } cases[] = {
        {"a long path keeps its last 20 characters", "README.TXT", 1,
         "  1 C:--ARCHIVE\\1989\\JANUARY\\README.TXT"},
        {"a root file has one backslash", "ROOT.TXT", 0, "  1 C:\\ROOT.TXT"},
        {"a path of 20 characters is shown whole", "A.B", 2, "  1 C:\\ABCDEFGHIJ\\KLMNOPQR\\A.B"},
        {"a path index past the table reads as the empty path", "LOST.TXT", 700, "  1 C:\\LOST.TXT"},
        {"a name of 13 bytes without a NUL", "ABCDEFGH.IJKL", 0, "  1 C:\\ABCDEFGH.IJKL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        found_list.count = 1;
        set_record(0, c.name, c.path);
        bios_push_key(0x01, 27);
        open_window(1);
        std::string expected = c.text;
        // Number, path and name fill 45 columns from column 7, so the date starts in column 52
        // whatever the length of the name. With its 22 characters the line ends in column 73.
        expected.resize(45, ' ');
        expected += "Jan 31, 1989  14:05:08";
        EXPECT_EQ(screen_text(5, 7, 73), expected);
        EXPECT_EQ(screen_text(5, 74, 74), " ");
        // The only hit is also the marked one, so the highlight must cover the whole line,
        // including the blanks between name and date.
        for (uint8_t a : screen_attrs(5, 7, 73)) EXPECT_EQ(a, current_palette.highlight);
    }
}

// Keys: d Down, u Up, n PgDn, p PgUp. Each case ends with where the list and the mark stand.
struct MoveCase {
    const char* what;
    int count;
    int top, cursor;  // before
    const char* keys;
    int end_top, end_cursor;
};

const MoveCase move_cases[] = {
    {"empty list: nothing moves", 0, 0, 0, "dunp", 0, 0},
    {"seven hits: Down stops on line 7", 7, 0, 0, "dddddddddd", 0, 6},
    {"seven hits: PgDn does nothing", 7, 0, 2, "n", 0, 2},
    {"sixteen hits: PgDn shows line 16 alone", 16, 0, 0, "n", 15, 0},
    {"sixteen hits: a second PgDn shows lines 2..16", 16, 0, 0, "nn", 1, 0},
    {"sixteen hits: PgUp then goes back to line 1", 16, 0, 0, "nnp", 0, 0},
    {"PgUp from the page at line 31 keeps the row", 37, 30, 6, "p", 15, 6},
    {"PgUp from the page at line 16 goes to line 1", 37, 15, 3, "p", 0, 0},
    {"600 hits: PgDn stops at lines 498..512", 600, 0, 0, "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", 497, 0},
    {"600 hits: Down stops on line 512", 600, 497, 0, "dddddddddddddddddddd", 497, 14},
    {"600 hits: PgDn near the end, then the last page", 600, 480, 14, "n", 495, 14},
    {"600 hits: the last page from near the end", 600, 480, 14, "nn", 497, 0},
    {"Down at the bottom row scrolls", 20, 0, 0, "ddddddddddddddd", 1, 14},
    {"Up at the top row scrolls", 30, 5, 0, "u", 4, 0},
    {"Up on the first line does nothing", 30, 0, 0, "u", 0, 0},
    {"a mark past the list starts at line 1", 5, 10, 3, "", 0, 0},
};

// Plays the keys of each case in one run of the window and then compares the stored position with
// what the screen shows, so a mark that moved without a redraw is caught.
TEST_F(FoundTest, MovingTheMark) {
    for (const MoveCase& c : move_cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        fill_list(c.count);
        found_list.top = uint16_t(c.top);
        found_list.cursor = uint16_t(c.cursor);
        for (const char* k = c.keys; *k; ++k) {
            // These are the keyboard scan codes of the four keys. The character 0 passed with them
            // is what such keys deliver in place of a letter.
            uint8_t scan = *k == 'd' ? 0x50 : *k == 'u' ? 0x48 : *k == 'n' ? 0x51 : 0x49;
            bios_push_key(scan, 0);
        }
        bios_push_key(0x01, 27);
        ASSERT_EQ(open_window(1), KEY_ESC);

        EXPECT_EQ(found_list.top, c.end_top);
        EXPECT_EQ(found_list.cursor, c.end_cursor);
        // The screen shows the lines from end_top on, as many as the list holds, and only the
        // marked one highlighted.
        int shown_limit = std::min(c.count, FOUND_MAX);
        // Line numbers expected on the 15 rows, with 0 for a blank one. Top 15 of 16 hits gives 16
        // followed by fourteen zeros.
        std::vector<int> expected;
        for (int r = 0; r < LIST_ROWS; ++r)
            expected.push_back(c.end_top + r < shown_limit ? c.end_top + r + 1 : 0);
        EXPECT_EQ(shown_numbers(), expected);
        for (int r = 0; r < LIST_ROWS; ++r) {
            if (expected[size_t(r)] == 0) {
                // The row is checked up to the border, so remains of a fuller page shown earlier
                // would be found.
                EXPECT_EQ(screen_text(5 + r, 7, 74), std::string(68, ' ')) << "row " << r;
                continue;
            }
            std::string name = "F" + std::to_string(expected[size_t(r)]) + ".TXT";
            // Columns 11 and 12 hold the drive, so the backslash is in column 13. The records all
            // use path 0, the root, and the name follows at once.
            EXPECT_EQ(screen_text(5 + r, 13, 13 + int(name.size())), "\\" + name) << "row " << r;
            uint8_t want = r == c.end_cursor ? current_palette.highlight : current_palette.normal;
            // Stops at the first wrong cell instead of reporting up to 67 of them for one row.
            for (uint8_t a : screen_attrs(5 + r, 7, 73)) ASSERT_EQ(a, want) << "row " << r;
        }
        // Row 20 lies between the last list row and the prompt on row 21, and scrolling must not
        // spill into it.
        EXPECT_EQ(screen_text(20, 6, 74), std::string(69, ' '));  // nothing below the list
    }
}

// Enter and F3 give the same result and differ only in the cursor, which Enter leaves hidden.
TEST_F(FoundTest, WindowKeys) {
    const struct {
        uint8_t scan, ch;
        KeyCode result;
        bool cursor_shown;
    } cases[] = {
        {0x1C, 13, KEY_F3, false},  // Enter: on to SELECTED FILE, the next window shows the cursor
        {0x3D, 0, KEY_F3, true},
        {0x3F, 0, KEY_F5, true},
        {0x01, 27, KEY_ESC, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.result));
        SetUp();
        fill_list(3);
        // Marks the last of the three hits, a position other than the starting one, so that a
        // reset of the mark would show.
        found_list.cursor = 2;
        bios_push_key(c.scan, c.ch);
        EXPECT_EQ(open_window(1), c.result);
        EXPECT_EQ(found_list.cursor, 2);  // the mark survives the trip
        // A cursor whose start line lies below its end line is hidden, so this comparison tells
        // whether it can be seen.
        EXPECT_EQ(bios_video.cursor_start <= bios_video.cursor_end, c.cursor_shown);
    }
}

// Hits of the whole-tree index: a count of any size within the header's five characters (above
// 99,999 in thousands with K, from 10,000,000 in millions with M, rounded down), and directories
// of any depth cut as a long path is.
TEST_F(FoundTest, WholeTreeHeader) {
    const struct {
        uint32_t total;
        const char* header;
    } cases[] = {
        {0, "Found No  Files"},          {7, "Found     7 Files"},
        {99999, "Found 99999 Files"},    {100000, "Found  100K Files"},
        {123456, "Found  123K Files"},   {1234567, "Found 1234K Files"},
        {9999999, "Found 9999K Files"},  {10000000, "Found   10M Files"},
        {16777215, "Found   16M Files"}, {4294967295u, "Found 4294M Files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        SetUp();
        // The list's own count has 16 bits, so it is capped at 65535. The full number goes into
        // found_total, from which the header must take it: 123456 hits read as 123K, not as 65535.
        fill_list(int(std::min<uint32_t>(c.total, 0xFFFF)));
        whole_state.found_whole = true;
        whole_state.found_total = c.total;
        bios_push_key(0x01, 27);
        EXPECT_EQ(open_window(1), KEY_ESC);
        std::string header = c.header;
        EXPECT_EQ(screen_text(3, 55, 55 + int(header.size()) - 1), header);
        EXPECT_EQ(screen_text(3, 55 + int(header.size()), 55 + int(header.size())), "\xC4");
    }
}

// The same line layout as in ListLine, but the path now comes from the directory table of the
// whole-tree index and not from path_index.
TEST_F(FoundTest, WholeTreeListLine) {
    const struct {
        const char* what;
        uint32_t directory;
        const char* text;
    } cases[] = {
        {"the root", 0, "  1 C:\\ROOT.TXT"},
        {"a short path whole", 2, "  1 C:\\LEVEL00\\LEVEL01\\ROOT.TXT"},
        {"a path of 300 levels keeps its last 20 characters", 300,
         "  1 C:--\\L296\\L297\\L298\\L299\\ROOT.TXT"},
        {"a directory number past the table reads as the root", 5000, "  1 C:\\ROOT.TXT"},
    };
    std::vector<std::pair<uint32_t, std::string>> chain = whole_chain(100);
    // Adds directories 101 to 300, each the child of the one before. Entry i has parent i and
    // becomes directory i + 1, so directory 300 is L299. The last four names with their
    // backslashes make exactly the 20 characters that are kept.
    for (int i = 100; i < 300; ++i) chain.push_back({uint32_t(i), "L" + std::to_string(i)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Installed after SetUp, which starts the program state over for each case.
        install_whole_directories(chain);
        found_list.count = 1;
        set_record(0, "ROOT.TXT");
        // The record's path index stays 0, so a line that still used it would show the root for
        // directories 2 and 300.
        set_whole_directory(found_list.records[0], c.directory);
        whole_state.found_whole = true;
        whole_state.found_total = 1;
        bios_push_key(0x01, 27);
        open_window(1);
        std::string expected = c.text;
        expected.resize(45, ' ');
        expected += "Jan 31, 1989  14:05:08";
        EXPECT_EQ(screen_text(5, 7, 73), expected);
    }
}

}  // namespace
