// Start-up, the title screen, the prepared windows with the FIND FILES defaults and the help
// line, and the window cycle with the quit question, over fake window handlers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../forms/fake_handlers.h"
#include "bios/bios.h"
#include "dos/dos.h"
#include "forms/forms.h"
#include "index/index.h"
#include "shell/shell.h"
#include "support.h"

namespace {

// The content of an empty one-character field: unfilled positions hold FILL_CHAR, not a blank.
const std::string kFill(1, FILL_CHAR);
// The empty rest of a field of n positions; fills(8) + "." + fills(3) is a file name nobody has
// typed yet.
std::string fills(int n) {
    return std::string(n, FILL_CHAR);
}

// Clears the program's global state for each test and scripts its keys through the headless BIOS,
// so that a whole session can run and be read off the screen buffer.
class ShellTest : public ::testing::Test {
  protected:
    ScratchDir dir;

    // Several tests call this again in the middle to begin a new session. It resets the state in
    // memory but leaves the files in dir, so a second start finds what the first one wrote.
    void SetUp() override {
        ASSERT_EQ(dos_start(dir.path.c_str()), 0);
        bios_use_headless();
        reset_index_state();
        path_header = PathFileHeader{};
        path_table = PathTable{};
        found_list.count = 0;
        reset_console();
        form.windows = window_table;
        reset_form_state();
        fake_handlers.reset();
        cycle = CycleState{};
        // Pins the clock, so that the end date defaults are 03, 15 and 2024 on whatever day the
        // tests run.
        dos_fix_date(2024, 3, 15);
        // Turns the end of the program into a DosTerminated exception, which run_cycle catches;
        // without it a confirmed quit could not be checked from inside the test.
        dos_catch_terminate(true);
    }
    // The pinned date and the caught termination are settings of the DOS layer and not of this
    // object, so they have to be undone by hand.
    void TearDown() override {
        dos_fix_date(0, 0, 0);
        dos_catch_terminate(false);
    }

    // A path.dir of one path "\" in the given scheme.
    void write_path_file(uint16_t scheme) const {
        // All zero but for the bytes set below, so record_count and offsets[0] are 0. The fields
        // are two bytes wide with the low byte first, so setting the low byte is enough for these
        // small values. text_used is 2 for the backslash and its closing null, and offsets[1], two
        // bytes after the table's start at 20, marks that end.
        std::string image(PATH_FILE_SIZE, '\0');
        image[0] = 1;              // path_count
        image[4] = 2;              // text_used
        image[10] = char(scheme);  // color_scheme
        image[20 + 2] = 2;         // offsets[1]
        image[1044] = '\\';
        dir.write("path.dir", image);
    }

    // The key has to be queued before prepare_windows, which waits at "PRESS ANY KEY". With
    // nothing queued the headless BIOS throws BiosKeysExhausted and the test ends there.
    void start_and_prepare() {
        start_up();
        bios_push_key(0x39, ' ');
        prepare_windows();
    }

    // Runs the cycle until the program ends (its exit code) or the scripted keys run out (-1).
    static int run_cycle(KeyCode first_result) {
        // Both ways out of the cycle are exceptions. A result of -1 means that it went on to wait
        // for one more key, which is how most tests here see that the program is still running.
        try {
            window_cycle(first_result);
        } catch (const BiosKeysExhausted&) {
            return -1;
        } catch (const DosTerminated& end) {
            return end.code;
        }
    }
};

// ---- Title screen -----------------------------------------------------------------------------

TEST(TitleLines, Layout) {
    // The first eight lines draw the name in large letters made of its own characters. Each must
    // contain something besides blanks and be no longer than 70, which from column 3 ends at
    // column 72.
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        std::string line = title_lines[i];
        EXPECT_LE(line.size(), 70u);
        EXPECT_EQ(line.find_first_not_of(" DELVX"), std::string::npos);
        EXPECT_NE(line.find_first_not_of(' '), std::string::npos);
    }
    // Slanting to the right: each line starts further left than the one above it.
    for (int i = 1; i < 8; ++i) {
        // Strictly smaller: two neighbouring lines with the same indent would already break the
        // slant.
        EXPECT_LT(std::string(title_lines[i]).find_first_not_of(' '),
                  std::string(title_lines[i - 1]).find_first_not_of(' '));
    }
    // Line i is shown on row i + 1 from column 3. The 31 blanks therefore put the version at
    // column 34 of row 11, where the start-up tests look for it: 12 characters, columns 34 to 45.
    EXPECT_EQ(std::string(title_lines[10]), std::string(31, ' ') + "Version 1.10");
    for (int i : {8, 9, 14, 20}) EXPECT_STREQ(title_lines[i], "") << i;
    // Lines 15..21 (rows 16..22, from column 3) must stay inside the box's columns 11..76.
    for (int i = 15; i < 22; ++i) {
        std::string line = title_lines[i];
        if (line.empty()) continue;
        // Index 8 is column 3 + 8 = 11, the first column inside the box. A length of 74 ends at
        // index 73, which is column 76, the last one inside.
        EXPECT_GE(line.find_first_not_of(' '), 8u) << i;
        EXPECT_LE(line.size(), 74u) << i;
    }
}

TEST_F(ShellTest, FirstStartShowsTheTitleScreenAndBuildsTheIndex) {
    dir.write("readme.txt", "x");
    dir.write("docs/notes.txt", "y");
    start_up();
    // Drawn while no path.dir exists, so the rebuild runs in this same call. The title must still
    // be whole afterwards.
    EXPECT_EQ(screen_text(11, 34, 45), "Version 1.10");
    EXPECT_EQ(screen_text(1, 3, 2 + int(std::strlen(title_lines[0]))), title_lines[0]);
    EXPECT_EQ(screen_text(8, 3, 2 + int(std::strlen(title_lines[7]))), title_lines[7]);
    // The box runs from row 15 to 23 and from column 10 to 77. The codes are the single-line frame
    // characters of code page 437: DA, BF, C0 and D9 are the corners, B3 the side.
    EXPECT_EQ(screen_text(15, 10, 10), "\xDA");
    EXPECT_EQ(screen_text(15, 77, 77), "\xBF");
    EXPECT_EQ(screen_text(23, 10, 10), "\xC0");
    EXPECT_EQ(screen_text(23, 77, 77), "\xD9");
    EXPECT_EQ(screen_text(19, 10, 10), "\xB3");
    EXPECT_EQ(screen_text(19, 77, 77), "\xB3");
    // 07 is light grey on black, the monochrome scheme, which is what a start without a path file
    // gets.
    EXPECT_TRUE(rect_has_attr(0, 0, 24, 79, 0x07)) << screen_dump();
    EXPECT_EQ(screen_text(0, 0, 78), std::string(79, ' '));     // the rebuild's message is cleared
    EXPECT_GT(bios_video.cursor_start, bios_video.cursor_end);  // hidden
    // The index of the whole drive from its root.
    EXPECT_TRUE(dir.exists("index.dir"));
    EXPECT_EQ(dir.read("path.dir").size(), size_t(PATH_FILE_SIZE));
    EXPECT_STREQ(path_string(0), "\\");
    // Two paths for two files: the root, and the one directory that holds notes.txt.
    EXPECT_EQ(path_header.path_count, 2);
    EXPECT_EQ(path_header.color_scheme, 0);
}

// An empty drive is a good one: the first start indexes it (no record) and keeps the settings,
// with nothing on the message line; and the start after that loads the pair it wrote.
TEST_F(ShellTest, FirstStartInAnEmptyDirectoryWritesAnEmptyIndex) {
    // With no path.dir to load, this start builds the index. The root counts as a path even when
    // it holds no file, so path_count is 1 while record_count is 0.
    start_up();
    EXPECT_EQ(screen_text(0, 0, 79), std::string(80, ' '));
    EXPECT_EQ(dir.read("index.dir"), "");
    ASSERT_EQ(dir.read("path.dir").size(), size_t(PATH_FILE_SIZE));
    EXPECT_EQ(path_header.record_count, 0);
    EXPECT_EQ(path_header.path_count, 1);
    EXPECT_STREQ(path_string(0), "\\");
    // The exact bytes of the first start, to be compared after the second one: loading must not
    // rewrite the file.
    const std::string written = dir.read("path.dir");
    // Added between the two starts as a tell-tale: a second rebuild would put a record for it into
    // index.dir.
    dir.write("new.txt", "");
    // Forgets everything in memory but keeps the directory, so the next start is a real second
    // start over the saved pair.
    SetUp();
    start_up();
    // Loaded, not built again: the file added since is not in the index.
    EXPECT_EQ(dir.read("index.dir"), "");
    EXPECT_EQ(dir.read("path.dir"), written);
    EXPECT_EQ(screen_text(0, 0, 79), std::string(80, ' '));
}

// A first index that left a subtree out says so after the rebuild, and again once the windows
// are up: "PRESS ANY KEY" has taken the line in between.
TEST_F(ShellTest, FirstIndexThatLeftSomethingOutSaysSoWhenTheWindowsComeUp) {
    // The directory's path is 41 characters, four times 9 plus 5 for "\EEEE", one more than the 40
    // positions of the path fields. Its file is left out, and the message names the directory in
    // capitals.
    dir.write("aaaaaaaa/bbbbbbbb/cccccccc/dddddddd/eeee/lost.txt", "");
    const std::string message = "PATH NAME IS TOO LONG \\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEE";
    start_up();
    EXPECT_EQ(screen_text(0, 4, 3 + int(message.size())), message);
    bios_push_key(0x39, ' ');
    prepare_windows();
    // The message starts at column 4, and the columns before it are blank, so nothing of the key
    // prompt is left there.
    EXPECT_EQ(screen_text(0, 0, 3), "    ");
    EXPECT_EQ(screen_text(0, 4, 3 + int(message.size())), message) << screen_dump();
    EXPECT_EQ(screen_text(2, 24, 35), " FIND FILES ");
}

// path.dir is written without an index.dir. The index must still be missing after the start, which
// shows that a readable path file alone keeps the rebuild from running. Attribute 17 is light grey
// on blue.
TEST_F(ShellTest, ColourPathFileGivesABlueTitleScreenWithoutRebuild) {
    write_path_file(SCHEME_COLOUR);
    start_up();
    EXPECT_TRUE(rect_has_attr(0, 0, 24, 79, 0x17)) << screen_dump();
    EXPECT_EQ(screen_text(11, 34, 45), "Version 1.10");
    EXPECT_EQ(screen_text(23, 77, 77), "\xD9");
    EXPECT_FALSE(dir.exists("index.dir"));
    EXPECT_EQ(path_header.color_scheme, 1);
}

// ---- Prepared windows -------------------------------------------------------------------------

TEST_F(ShellTest, PreparedScreenShowsHelpLineAndFramesOnly) {
    // Both schemes must give the same picture; only the attribute of the help line (bright white
    // on black or on blue) and the letter in the scheme field differ.
    struct Case {
        uint16_t scheme;
        uint8_t help_attr;
        const char* scheme_letter;
    };
    for (const Case& c : {Case{0, 0x0F, "m"}, Case{1, 0x1F, "c"}}) {
        SCOPED_TRACE(c.scheme);
        // The loop body is a session of its own, so the screen, the path tables and the form state
        // of the first scheme are cleared before the second path file is written.
        SetUp();
        write_path_file(c.scheme);
        start_and_prepare();
        EXPECT_EQ(form.current_window, 4);
        EXPECT_EQ(screen_text(23, 5, 71), help_text);
        EXPECT_EQ(std::strlen(help_text), 67u);
        EXPECT_EQ(screen_attrs(23, 5, 71), std::vector<uint8_t>(67, c.help_attr));
        // The 5 columns before the help text and the 8 after it, 13 blanks in all. With the 67 of
        // the text they make the full row of 80.
        EXPECT_EQ(screen_text(23, 0, 4) + screen_text(23, 72, 79), std::string(13, ' '));
        EXPECT_EQ(screen_text(0, 0, 79), std::string(80, ' '));  // "PRESS ANY KEY" is gone
        EXPECT_STREQ(scheme_text, c.scheme_letter);

        // CONFIGURATION lies on top, whole and empty.
        EXPECT_EQ(screen_text(5, 9, 72),
                  "\xDA" + std::string(23, '\xC4') + " CONFIGURATION " + std::string(24, '\xC4') + "\xBF");
        // 62 blanks between the sides, columns 10 to 71. The top border has the same inner width:
        // 23 dashes, 15 characters of title and 24 dashes.
        for (int row = 6; row <= 13; ++row) {
            EXPECT_EQ(screen_text(row, 9, 72), "\xB3" + std::string(62, ' ') + "\xB3") << row;
        }
        EXPECT_EQ(screen_text(14, 9, 9) + screen_text(14, 72, 72), "\xC0\xD9");
        // The others' titles and corners show around it.
        EXPECT_EQ(screen_text(2, 24, 35), " FIND FILES ");
        EXPECT_EQ(screen_text(3, 33, 45), " FOUND FILES ");
        EXPECT_EQ(screen_text(4, 31, 45), " SELECTED FILE ");
        EXPECT_EQ(screen_text(2, 3, 3) + screen_text(22, 3, 3), "\xDA\xC0");
        EXPECT_EQ(screen_text(3, 75, 75) + screen_text(22, 75, 75), "\xBF\xD9");
        EXPECT_EQ(screen_text(21, 7, 7) + screen_text(21, 70, 70), "\xC0\xD9");
        // No prompt and no field text anywhere.
        std::string all = screen_rect(0, 0, 24, 79);
        // Fields would show FILL_CHAR in their empty positions, so its absence from the whole
        // screen proves that only frames have been drawn, although the field buffers are already
        // filled.
        EXPECT_EQ(all.find(FILL_CHAR), std::string::npos) << screen_dump();
        EXPECT_EQ(all.find("FILE NAME"), std::string::npos);
    }
}

TEST_F(ShellTest, PreparedFieldBuffers) {
    start_and_prepare();
    // The buffers are read directly and not from the screen, because at this stage no field is
    // displayed yet.
    struct Case {
        const char* name;
        const char* buffer;
        std::string expected;
    };
    const Case cases[] = {
        {"file name", file_name_text, fills(8)},
        {"extension", extension_text, fills(3)},
        {"path", search_path_text, "\\" + fills(39)},
        {"start month", start_month_text, "01"},
        {"start day", start_day_text, "01"},
        {"start year", start_year_text, "1980"},
        {"end month", end_month_text, "03"},
        {"end day", end_day_text, "15"},
        {"end year", end_year_text, "2024"},
        {"start hour", start_hour_text, "00"},
        {"start minute", start_minute_text, "00"},
        {"end hour", end_hour_text, "24"},
        {"end minute", end_minute_text, "00"},
        {"find command", find_command_text, kFill},
        {"add command", add_command_text, kFill},
        {"scheme", scheme_text, "m"},
        {"starting path", starting_path_text, "\\" + fills(39)},
        {"save command", save_command_text, kFill},
        {"label", label_text, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::string(c.buffer), c.expected);
    }
    // A path field is 40 positions and a closing null: the backslash, 39 fill characters, and the
    // null at index 40.
    EXPECT_EQ(search_path_text[40], '\0');
    EXPECT_EQ(starting_path_text[40], '\0');
}

// The defaults are set afresh on each call from the clock of that moment. Numbers below ten are
// padded to two digits: 5 June 2003 gives "06", "05" and "2003".
TEST_F(ShellTest, EndDateFollowsTheClock) {
    struct Case {
        int16_t year, month, day;
        const char *m, *d, *y;
    };
    for (const Case& c : {Case{2024, 3, 15, "03", "15", "2024"}, Case{2003, 6, 5, "06", "05", "2003"},
                          Case{1999, 12, 31, "12", "31", "1999"}}) {
        SCOPED_TRACE(c.y);
        dos_fix_date(c.year, c.month, c.day);
        set_find_defaults();
        EXPECT_STREQ(end_month_text, c.m);
        EXPECT_STREQ(end_day_text, c.d);
        EXPECT_STREQ(end_year_text, c.y);
    }
}

// The path in the table is copied into a field of exactly 40 positions. "\UTIL\BIN" has 9
// characters and gets 31 fill characters, the path of 40 fits without any, and the one of 42 loses
// its last two.
TEST_F(ShellTest, StartingPathFillsTheConfigurationField) {
    struct Case {
        std::string path;
        std::string expected;
    };
    const std::string forty = "\\" + std::string(39, 'A');
    for (const Case& c : {Case{"\\UTIL\\BIN", "\\UTIL\\BIN" + fills(31)}, Case{forty, forty},
                          Case{forty + "BC", forty}}) {  // a damaged path.dir cannot overrun
        SCOPED_TRACE(c.path);
        SetUp();
        // Puts the path straight into the table, closing null included (the + 1), instead of going
        // through a file and start_up.
        std::memcpy(path_table.path_text, c.path.c_str(), c.path.size() + 1);
        path_header.path_count = 1;
        bios_push_key(0x39, ' ');
        prepare_windows();
        EXPECT_EQ(std::string(starting_path_text), c.expected);
    }
}

// Follows the defaults from the buffers to the screen: once the window is opened, each field must
// show its buffer at its own place.
TEST_F(ShellTest, FindFilesRunShowsTheDefaults) {
    start_and_prepare();
    form.current_window = WIN_FIND_FILES;
    EXPECT_EQ(open_window(1), 0);
    EXPECT_EQ(screen_text(7, 15, 54), "\\" + fills(39));
    // The three parts of the date are read separately and joined, so the characters between them
    // are not part of the check: "01", "01" and "1980" make "01011980".
    EXPECT_EQ(screen_text(9, 27, 28) + screen_text(9, 34, 35) + screen_text(9, 42, 45), "01011980");
    EXPECT_EQ(screen_text(11, 27, 28) + screen_text(11, 34, 35) + screen_text(11, 42, 45), "03152024");
    EXPECT_EQ(screen_text(13, 27, 28) + screen_text(13, 37, 38), "0000");
    EXPECT_EQ(screen_text(15, 27, 28) + screen_text(15, 37, 38), "2400");
    EXPECT_EQ(screen_text(5, 23, 34), fills(8) + "." + fills(3));
    EXPECT_EQ(screen_text(20, 43, 43), kFill);
}

// ---- Window cycle -----------------------------------------------------------------------------

constexpr uint8_t SCAN_F1 = 0x3B, SCAN_F3 = 0x3D, SCAN_F5 = 0x3F;

// Windows 0 to 3 form a ring: F3 goes to the next, F5 to the one before, and both wrap round, so 3
// leads to 0 and back. The window the cycle starts from is not run itself; runs begins with its
// neighbour.
TEST_F(ShellTest, RingMoves) {
    struct Case {
        const char* name;
        int16_t window;
        KeyCode first;
        std::vector<std::pair<int, KeyCode>> results;  // window, what its next run returns
        std::vector<int> runs;
    };
    const Case cases[] = {
        {"F3 from 3 to 0", 3, KEY_F3, {}, {0}},
        {"F5 from 0 to 3", 0, KEY_F5, {}, {3}},
        {"a chain of F3 walks the ring", 0, KEY_F3, {{1, KEY_F3}, {2, KEY_F3}}, {1, 2, 3}},
        {"a chain of F5 walks back", 1, KEY_F5, {{0, KEY_F5}, {3, KEY_F5}}, {0, 3, 2}},
        {"F3 then F5 turns round", 2, KEY_F3, {{3, KEY_F5}}, {3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Queues what each faked window returns from its next run. A window that returns another
        // move is left at once; the last one has nothing queued, so the cycle waits for a key
        // there, and run_cycle gives -1.
        for (auto [window, result] : c.results) fake_handlers.results[window].push_back(result);
        form.current_window = c.window;
        EXPECT_EQ(run_cycle(c.first), -1);
        EXPECT_EQ(fake_handlers.runs, c.runs);
        // The last window run must also be the current one, so the two records cannot part. This
        // needs at least one run in each row.
        EXPECT_EQ(form.current_window, c.runs.back());
    }
}

// A first result of 0 makes the cycle read keys itself. The letter, Enter, the up arrow, F1 and
// 'n' are passed over, and only F3 moves from window 0 to 1, so there is exactly one run.
TEST_F(ShellTest, AfterAHandlerReturnsZeroOnlyWindowKeysAct) {
    form.current_window = 0;
    bios_push_key(0x1E, 'A');
    bios_push_key(0x1C, 13);
    bios_push_key(0x48, 0);
    bios_push_key(SCAN_F1, 0);
    bios_push_key(0x31, 'n');
    bios_push_key(SCAN_F3, 0);
    EXPECT_EQ(run_cycle(0), -1);
    EXPECT_EQ(fake_handlers.runs, std::vector<int>{1});
    EXPECT_EQ(screen_text(0, 0, 78), std::string(79, ' '));  // no quit question either
}

TEST_F(ShellTest, KeyWaitingDuringAPendingMove) {
    // FOUND FILES returns a move; the key already waiting is read by the pass that makes it.
    struct Case {
        const char* name;
        KeyCode move;  // what FOUND FILES returns
        uint8_t scan, ch;
        std::vector<int> runs;
    };
    const Case cases[] = {
        {"F3 turns a move back into a move on", KEY_F5, SCAN_F3, 0, {1, 2}},
        {"F5 does not stop a move on", KEY_F3, SCAN_F5, 0, {1, 2}},
        {"another key is lost", KEY_F5, 0x1E, 'a', {1, 0}},
        {"Esc is lost too", KEY_F5, 0x01, 27, {1, 0}},
    };
    // In each row F3 leads from window 0 to 1, and the row's move comes from there. First row:
    // window 1 asks for 0 with F5, but the waiting F3 wins and 2 is run. Third row: the 'a'
    // changes nothing, so 0 is run, and the key is used up.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fake_handlers.results[1].push_back(c.move);
        bios_push_key(c.scan, c.ch);
        form.current_window = 0;
        EXPECT_EQ(run_cycle(KEY_F3), -1);
        EXPECT_EQ(fake_handlers.runs, c.runs);
        // The message line stays blank, so an Esc that was lost did not ask the quit question
        // either.
        EXPECT_EQ(screen_text(0, 0, 78), std::string(79, ' '));
    }
}

// No answer is queued, so the cycle stops inside the question, which leaves it on the screen to be
// read. The cursor is hidden meanwhile, and no window has been run.
TEST_F(ShellTest, EscAsksTheQuestion) {
    form.current_window = 2;
    EXPECT_EQ(run_cycle(KEY_ESC), -1);  // waits for the answer
    EXPECT_EQ(screen_text(0, 4, 39), "ARE YOU SURE YOU WANT TO QUIT? (Y/N)");
    EXPECT_GT(bios_video.cursor_start, bios_video.cursor_end);
    EXPECT_TRUE(fake_handlers.runs.empty());
}

TEST_F(ShellTest, RefusedQuitRunsTheSameWindowAgain) {
    // Anything but a yes refuses, Enter and a second Esc included. The same scan code is sent with
    // all four answers, so the outcome depends on the character alone.
    for (KeyCode answer : {KeyCode('n'), KeyCode('N'), KeyCode(13), KeyCode(27)}) {
        SCOPED_TRACE(answer);
        SetUp();
        form.current_window = 2;
        bios_push_key(0x31, uint8_t(answer));
        EXPECT_EQ(run_cycle(KEY_ESC), -1);
        EXPECT_EQ(fake_handlers.runs, std::vector<int>{2});
        EXPECT_EQ(form.current_window, 2);
        EXPECT_EQ(screen_text(0, 0, 78), std::string(79, ' '));
        // A start line above the end line means that the cursor is visible again after the
        // question had hidden it.
        EXPECT_LT(bios_video.cursor_start, bios_video.cursor_end);
    }
}

TEST_F(ShellTest, ResultOfTheRerunIsActedOn) {
    // The re-run window returns F3 at once: the cycle moves on without a key.
    fake_handlers.results[3].push_back(KEY_F3);
    // The first Esc is refused with 'n', so window 3 runs again and returns F3, which leads round
    // the ring to 0.
    form.current_window = 3;
    bios_push_key(0x31, 'n');
    EXPECT_EQ(run_cycle(KEY_ESC), -1);
    EXPECT_EQ(fake_handlers.runs, (std::vector<int>{3, 0}));
    // And a handler that returns Esc asks again: this time the answer is yes.
    SetUp();
    // Window 1 is run once, after the first refusal, and returns Esc. That brings the second
    // question, and 'y' ends the program with code 0, so runs holds a single entry.
    fake_handlers.results[1].push_back(KEY_ESC);
    form.current_window = 1;
    bios_push_key(0x31, 'n');
    bios_push_key(0x15, 'y');
    EXPECT_EQ(run_cycle(KEY_ESC), 0);
    EXPECT_EQ(fake_handlers.runs, std::vector<int>{1});
}

// Goes through the real start and preparation, so that there is a full screen to clear, in both
// schemes and with both forms of the letter.
TEST_F(ShellTest, YesEndsOnAClearedMonochromeScreen) {
    for (uint16_t scheme : {SCHEME_MONOCHROME, SCHEME_COLOUR}) {
        for (uint8_t answer : {uint8_t('y'), uint8_t('Y')}) {
            SCOPED_TRACE(std::to_string(scheme) + " " + char(answer));
            SetUp();
            write_path_file(scheme);
            start_and_prepare();
            form.current_window = 0;
            bios_push_key(0x15, answer);
            EXPECT_EQ(run_cycle(KEY_ESC), 0);
            // 07 is demanded after the colour scheme too: the blue background must not be left
            // behind for the command prompt.
            EXPECT_TRUE(rect_has_attr(0, 0, 24, 79, 0x07)) << screen_dump();
            // screen_rect puts line feeds between the rows, so these are allowed beside the
            // blanks.
            EXPECT_EQ(screen_rect(0, 0, 24, 79).find_first_not_of(" \n"), std::string::npos) << screen_dump();
            EXPECT_EQ(bios_video.cursor_row, 0);
            EXPECT_EQ(bios_video.cursor_col, 0);
            // Start 6 and end 7 give back a visible cursor; the quit question had hidden it, and
            // the program must not end that way.
            EXPECT_EQ(bios_video.cursor_start, 6);
            EXPECT_EQ(bios_video.cursor_end, 7);
        }
    }
}

}  // namespace
