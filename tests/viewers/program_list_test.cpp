// The SELECTED FILE window on the virtual screen: the selected file's full name, adding and
// deleting programs, moving the highlight, and what is saved to path.dir.
#include <sys/stat.h>

#include <cstdio>

#include "viewers_fixture.h"

namespace {

constexpr const char* NO_HIT = nullptr;

struct ListCase {
    const char* what;
    std::vector<std::string> programs;  // the list before
    uint16_t selected;                  // selected_program before
    uint16_t path_index;                // of the hit (paths: 0 "\", 1 "\UTIL")
    const char* hit;                    // the marked file's name, or NO_HIT for an empty found list
    std::string keys;
    std::string full_name;  // selected_file_name expected
    std::vector<std::string> programs_after;
    uint16_t selected_after;
    std::string message;  // the message line after the last key
};

const std::vector<std::string> three = {"\\A\\ONE.EXE", "\\A\\TWO.EXE", "\\A\\THREE.COM"};
const std::vector<std::string> five = {"\\P1.EXE", "\\P2.EXE", "\\P3.EXE", "\\P4.EXE", "\\P5.EXE"};
const std::vector<std::string> eight = {"\\P1.EXE", "\\P2.EXE", "\\P3.EXE", "\\P4.EXE",
                                        "\\P5.EXE", "\\P6.EXE", "\\P7.EXE", "\\P8.EXE"};
const std::string extension = "PROGRAM EXTENSION MUST BE .EXE OR .COM";
// The longest full name a selected file can have (a 40-character path and an 8.3 name): from
// column 11 it runs to column 63.
const std::string longest = std::string("\\") + std::string(39, 'D') + "\\ABCDEFGH.EXE";

const ListCase list_cases[] = {
    {"add to an empty list", {}, 0, 1, "LIST.COM", "a", "\\UTIL\\LIST.COM", {"\\UTIL\\LIST.COM"}, 0, ""},
    {"a ninth program is ignored", eight, 3, 1, "LIST.COM", "a", "\\UTIL\\LIST.COM", eight, 3, ""},
    {"delete the last of three",
     three,
     2,
     1,
     "LIST.COM",
     "d",
     "\\UTIL\\LIST.COM",
     {three[0], three[1]},
     1,
     ""},
    {"delete the first of three",
     three,
     0,
     1,
     "LIST.COM",
     "D",
     "\\UTIL\\LIST.COM",
     {three[1], three[2]},
     0,
     ""},
    {"delete the middle of three",
     three,
     1,
     1,
     "LIST.COM",
     "d",
     "\\UTIL\\LIST.COM",
     {three[0], three[2]},
     1,
     ""},
    {"delete the only one", {"\\V.EXE"}, 0, 1, "LIST.COM", "d", "\\UTIL\\LIST.COM", {}, 0, ""},
    {"delete the longest entry",
     {"\\V.EXE", longest},
     1,
     1,
     "LIST.COM",
     "d",
     "\\UTIL\\LIST.COM",
     {"\\V.EXE"},
     0,
     ""},
    {"Up on the first of five", five, 0, 1, "LIST.COM", "^", "\\UTIL\\LIST.COM", five, 4, ""},
    {"Down on the last of five", five, 4, 1, "LIST.COM", "v", "\\UTIL\\LIST.COM", five, 0, ""},
    {"Up, Down and d on an empty list", {}, 0, 1, "LIST.COM", "^vd", "\\UTIL\\LIST.COM", {}, 0, ""},
    {"README.DOC is refused", {}, 0, 1, "README.DOC", "a", "\\UTIL\\README.DOC", {}, 0, extension},
    {"TELECOM without extension passes",
     {},
     0,
     1,
     "TELECOM",
     "A",
     "\\UTIL\\TELECOM",
     {"\\UTIL\\TELECOM"},
     0,
     ""},
    {"a file in the root", {}, 0, 0, "NAME.EXE", "a", "\\NAME.EXE", {"\\NAME.EXE"}, 0, ""},
    {"no selected file", {}, 0, 0, NO_HIT, "a", "", {}, 0, extension},
    {"a 13-byte name without NUL",
     {},
     0,
     1,
     "ABCDEFGHIJCOM",
     "a",
     "\\UTIL\\ABCDEFGHIJCOM",
     {"\\UTIL\\ABCDEFGHIJCOM"},
     0,
     ""},
    {"a path index past the table", {}, 0, 600, "X.EXE", "", "\\X.EXE", {}, 0, ""},
    {"the message goes with the next key", {}, 0, 1, "README.DOC", "a^", "\\UTIL\\README.DOC", {}, 0, ""},
};

// path.dir as written to disk: its program count and the texts of the slots in use.
std::vector<std::string> saved_programs(const ScratchDir& dir) {
    std::string image = dir.read("path.dir");
    EXPECT_EQ(image.size(), size_t(PATH_FILE_SIZE));
    std::vector<std::string> out;
    if (image.size() != size_t(PATH_FILE_SIZE)) return out;
    uint16_t count = uint16_t(uint8_t(image[12]) | uint8_t(image[13]) << 8);
    for (int k = 0; k < count && k < PROGRAM_MAX; ++k) out.emplace_back(image.c_str() + 4628 + 64 * k);
    return out;
}

}  // namespace

TEST_F(ViewerTest, ProgramListCases) {
    for (const ListCase& c : list_cases) {
        SCOPED_TRACE(c.what);
        std::remove((dir.path + "/path.dir").c_str());
        SetUp();
        set_paths({"\\", "\\UTIL"});
        set_programs(c.programs);
        viewer_state.selected_program = c.selected;
        if (c.hit != NO_HIT) set_hit(c.hit, c.path_index);
        const uint16_t found_before = found_list.count;

        ASSERT_EQ(run_window(c.keys), -1) << screen_dump();

        EXPECT_EQ(std::string(viewer_state.selected_file_name), c.full_name);
        EXPECT_EQ(programs(), c.programs_after);
        EXPECT_EQ(viewer_state.selected_program, c.selected_after);
        EXPECT_EQ(message_line(), c.message);

        // The selected file's line.
        if (c.hit != NO_HIT) {
            EXPECT_EQ(screen_text(6, 9, 23), "Selected File: ");
            EXPECT_EQ(screen_text(6, 24, 23 + int(c.full_name.size())), c.full_name);
            EXPECT_EQ(screen_attrs(6, 24, 24)[0], monochrome_palette.highlight);
        } else {
            EXPECT_EQ(trimmed(screen_text(6, 8, 69)), "");
        }

        // The list on the screen: each entry in its row, the highlighted one in the highlight
        // attribute, and nothing in the rows below the last entry.
        for (size_t i = 0; i < c.programs_after.size(); ++i) {
            const std::string& p = c.programs_after[i];
            int row = 12 + int(i);
            EXPECT_EQ(screen_text(row, 11, 10 + int(p.size())), p) << screen_dump();
            uint8_t want = i == c.selected_after ? monochrome_palette.highlight : monochrome_palette.normal;
            EXPECT_EQ(screen_attrs(row, 11, 11)[0], want) << "row " << row;
        }
        // A deletion blanks the whole inside of the window (columns 8..69), so no tail of a
        // removed entry stays on the screen.
        for (int row = 12 + int(c.programs_after.size()); row <= 19; ++row) {
            EXPECT_EQ(screen_text(row, 8, 69), std::string(62, ' ')) << "row " << row << "\n"
                                                                     << screen_dump();
        }

        // A change is saved at once and empties the found list, and the typed letter shows in
        // the command cell; anything else writes nothing.
        bool changed = c.programs_after != c.programs;
        if (changed) {
            EXPECT_EQ(saved_programs(dir), c.programs_after);
            EXPECT_EQ(found_list.count, 0);
            EXPECT_EQ(screen_text(8, 63, 63), c.keys.substr(c.keys.size() - 1));
        } else {
            EXPECT_FALSE(dir.exists("path.dir"));
            EXPECT_EQ(found_list.count, found_before);
        }
        EXPECT_EQ(bios_video.cursor_row, 8);
        EXPECT_EQ(bios_video.cursor_col, 63);
    }
}

TEST_F(ViewerTest, WindowKeysEndTheVisit) {
    struct {
        uint8_t scan, ch;
        KeyCode result;
    } const cases[] = {{0x01, 27, KEY_ESC}, {0x3D, 0, KEY_F3}, {0x3F, 0, KEY_F5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        SetUp();
        bios_push_key(c.scan, c.ch);
        EXPECT_EQ(open_window(1), c.result);
        EXPECT_EQ(form.current_window, WIN_SELECTED_FILE);
    }
}

// The list keeps its change in memory when path.dir cannot be written, and says so.
TEST_F(ViewerTest, UnwritablePathFileIsReported) {
    struct {
        const char* what;
        std::vector<std::string> programs;
        std::string keys;
        std::vector<std::string> after;
    } const cases[] = {
        {"add", {}, "a", {"\\UTIL\\LIST.COM"}},
        {"delete", {"\\A.EXE", "\\B.EXE"}, "d", {"\\B.EXE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        dir.mkdir("path.dir");  // a directory where the file should be: it cannot be created
        set_paths({"\\", "\\UTIL"});
        set_programs(c.programs);
        set_hit("LIST.COM", 1);
        ASSERT_EQ(run_window(c.keys), -1);
        // The rename over a directory is refused: the cause is named.
        EXPECT_EQ(message_line(), "CAN'T WRITE PATH FILE: Is a directory");
        EXPECT_EQ(programs(), c.after);
        struct stat st;
        ASSERT_EQ(stat((dir.path + "/path.dir").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        rmdir((dir.path + "/path.dir").c_str());
    }
}

// A highlight left behind a list that shrank (path.dir loaded again) lands on the last entry.
TEST_F(ViewerTest, HighlightOutsideTheListIsBroughtBack) {
    set_programs({"\\A.EXE", "\\B.EXE"});
    viewer_state.selected_program = 5;
    ASSERT_EQ(run_window(""), -1);
    EXPECT_EQ(viewer_state.selected_program, 1);
    EXPECT_EQ(screen_attrs(13, 11, 11)[0], monochrome_palette.highlight);
}
