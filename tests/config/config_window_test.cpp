// The CONFIGURATION window: switching the colour scheme, keys that are only stored, refusing a
// starting path that names no directory, and saving a new starting path with the rebuild.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "config/config.h"
#include "dos/dos.h"
#include "forms/forms.h"
#include "index/index.h"
#include "program_state.h"
#include "shell/shell.h"
#include "support.h"

namespace {

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string shown(const char* buffer) {
    std::string s(buffer);
    for (char& c : s) {
        if (c == FILL_CHAR) c = '*';
    }
    return s;
}

class ConfigTest : public ::testing::Test {
  public:
    ScratchDir dir;

    void SetUp() override {
        dir.write("UTIL/LIST.COM", "x");
        dir.write("UTIL/SUB/X.TXT", "x");
        dir.write("DOCS/A.TXT", "x");
        ASSERT_EQ(reset_program_state(window_table, dir.path.c_str()), 0);
        form.current_window = WIN_CONFIGURATION;
        scheme_text[0] = 'm';
    }

    static void set_starting_path(const std::string& text) {
        for (int i = 0; i < 40; ++i) starting_path_text[i] = i < int(text.size()) ? text[i] : FILL_CHAR;
        starting_path_text[40] = '\0';
    }

    static std::string message_line() { return trimmed(screen_text(0, 4, 79)); }

    // The paths of path.dir as written, in table order.
    static std::vector<std::string> saved_paths() {
        std::vector<std::string> out;
        if (load_path_file() != PATH_FILE_SIZE) return out;
        for (uint16_t k = 0; k < path_header.path_count; ++k) out.emplace_back(path_string(k));
        return out;
    }

    // The names in index.dir.
    std::vector<std::string> indexed_names() const {
        std::string bytes = dir.read("index.dir");
        std::vector<std::string> out;
        for (size_t at = 0; at + 32 <= bytes.size(); at += 32) out.emplace_back(bytes.c_str() + at);
        return out;
    }
};

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

TEST_F(ConfigTest, SchemeLetterRedrawsTheScreenAtOnce) {
    struct {
        ColorScheme before;
        const char* key;
        ColorScheme after;
        uint8_t clear;
        char stored;
    } const cases[] = {
        {SCHEME_MONOCHROME, "C", SCHEME_COLOUR, 0x17, 'C'},
        {SCHEME_MONOCHROME, "c", SCHEME_COLOUR, 0x17, 'C'},
        {SCHEME_COLOUR, "m", SCHEME_MONOCHROME, 0x07, 'M'},
        {SCHEME_COLOUR, "c", SCHEME_COLOUR, 0x17, 'C'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " from scheme " + std::to_string(c.before));
        SetUp();
        path_header.color_scheme = c.before;
        set_cursor(1, 0);
        put_text(0x07, "STATUS");

        EXPECT_EQ(run_window(c.key), KEY_F3);
        EXPECT_EQ(form.current_window, WIN_SELECTED_FILE);
        EXPECT_EQ(path_header.color_scheme, c.after);
        EXPECT_EQ(scheme_text[0], c.stored);
        EXPECT_FALSE(dir.exists("path.dir"));  // kept in memory until the next save

        // Cleared in the scheme's clear attribute, status line included.
        EXPECT_TRUE(rect_has_attr(24, 0, 24, 79, c.clear)) << screen_dump();
        EXPECT_TRUE(rect_has_attr(1, 0, 1, 79, c.clear));
        EXPECT_EQ(trimmed(screen_text(1, 0, 79)), "");
        EXPECT_EQ(screen_text(23, 5, 5 + int(std::strlen(help_text)) - 1), help_text);
        EXPECT_EQ(screen_attrs(23, 5, 5)[0], screen_attributes[c.after].help);
        // The frames of the three windows below CONFIGURATION, each in its new palette, and
        // nothing of CONFIGURATION itself left: SELECTED FILE's frame now covers it.
        EXPECT_EQ(screen_text(2, 24, 35), " FIND FILES ");
        EXPECT_EQ(screen_text(3, 33, 45), " FOUND FILES ");
        EXPECT_EQ(screen_text(4, 31, 45), " SELECTED FILE ");
        EXPECT_EQ(trimmed(screen_text(8, 8, 69)), "") << screen_dump();
        for (int w = 0; w < 3; ++w) {
            const WindowDef& d = window_table[w];
            uint8_t want = c.after == SCHEME_COLOUR ? colour_palettes[w].normal : monochrome_palette.normal;
            EXPECT_EQ(screen_attrs(d.top, d.left, d.left)[0], want) << "window " << w;
        }
    }
}

// Letters that are no command where they are typed are only stored.
TEST_F(ConfigTest, KeysThatAreOnlyStored) {
    struct {
        const char* what;
        std::string keys;
        int16_t field;
        std::string scheme, path, save;  // the three buffers, '*' for a free position
    } const cases[] = {
        {"x in the scheme field", "x", 0, "X", "\\" + std::string(39, '*'), "*"},
        {"s in the scheme field", "s", 0, "S", "\\" + std::string(39, '*'), "*"},
        {"c in the path field", "vc", 1, "m", "C" + std::string(39, '*'), "*"},
        {"s in the path field", "vs", 1, "m", "S" + std::string(39, '*'), "*"},
        {"m in the save field", ">m", 2, "m", "\\" + std::string(39, '*'), "M"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        set_starting_path("\\");
        EXPECT_EQ(run_window(c.keys), -1);
        EXPECT_EQ(form.current_field, c.field);
        EXPECT_EQ(shown(scheme_text), c.scheme);
        EXPECT_EQ(shown(starting_path_text), c.path);
        EXPECT_EQ(shown(save_command_text), c.save);
        EXPECT_EQ(path_header.color_scheme, SCHEME_MONOCHROME);
        EXPECT_FALSE(dir.exists("path.dir"));
    }
}

TEST_F(ConfigTest, PathThatIsNoDirectoryIsRefused) {
    struct {
        const char* typed;
        std::string message;
    } const cases[] = {
        {"\\NOSUCH", "\\NOSUCH IS NOT A DIRECTORY"},
        {"\\DOCS\\A.TXT", "\\DOCS\\A.TXT IS NOT A DIRECTORY"},  // a file, not a directory
        {"NOSUCH\\", "\\NOSUCH IS NOT A DIRECTORY"},            // shown as it was tested
        // 40 characters without the leading backslash: one more than a stored path may hold.
        {"UTIL012345678901234567890123456789012345", "UTIL012345678901234567890123456789012345 IS TOO LONG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        SetUp();
        set_starting_path(c.typed);
        EXPECT_EQ(run_window(">s"), -1);
        EXPECT_EQ(message_line(), c.message);
        EXPECT_EQ(shown(starting_path_text), std::string(40, '*'));
        EXPECT_EQ(std::string(work_path), "\\");
        EXPECT_EQ(form.current_field, 2);
        EXPECT_EQ(form.edit_offset, 0);
        EXPECT_FALSE(dir.exists("path.dir"));
        EXPECT_FALSE(dir.exists("index.dir"));
    }
}

// A drive with no entry at all is a starting path like any other: its index holds no record.
TEST_F(ConfigTest, AnEmptyDriveIsAStartingPath) {
    ScratchDir empty;
    ASSERT_EQ(reset_program_state(window_table, empty.path.c_str()), 0);
    form.current_window = WIN_CONFIGURATION;
    set_starting_path("");
    EXPECT_EQ(run_window("v>s"), KEY_F3);
    EXPECT_EQ(message_line(), "");
    EXPECT_EQ(empty.read("index.dir"), "");
    EXPECT_EQ(saved_paths(), std::vector<std::string>{"\\"});
    EXPECT_EQ(path_header.record_count, 0);
}

TEST_F(ConfigTest, SecondSaveAfterARefusalTakesTheRoot) {
    set_starting_path("\\NOSUCH");
    EXPECT_EQ(run_window(">ss"), KEY_F3);
    EXPECT_EQ(form.current_window, WIN_CONFIGURATION);
    EXPECT_EQ(message_line(), "");
    std::vector<std::string> paths = saved_paths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths[0], "\\");
    EXPECT_TRUE(contains(indexed_names(), "A.TXT"));
}

// The typed path is tested and stored as an absolute path (a leading backslash, no doubled or
// trailing one), and the index is rebuilt below it.
TEST_F(ConfigTest, SavedStartingPathRebuildsTheIndex) {
    struct {
        const char* what;
        std::string keys;  // typed into the empty STARTING PATH field, then on to 's'
        std::vector<std::string> paths;
    } const cases[] = {
        {"with a trailing backslash", "v\\UTIL\\>s", {"\\UTIL", "\\UTIL\\SUB"}},
        {"without one, in small letters, Enter", "v\\util\ns", {"\\UTIL", "\\UTIL\\SUB"}},
        {"without a leading backslash", "vUTIL>s", {"\\UTIL", "\\UTIL\\SUB"}},
        {"with doubled backslashes", "v\\\\UTIL\\\\>s", {"\\UTIL", "\\UTIL\\SUB"}},
        {"an empty path is the root", "v>s", {"\\", "\\DOCS", "\\UTIL", "\\UTIL\\SUB"}},
        {"backslashes only are the root", "v\\\\>s", {"\\", "\\DOCS", "\\UTIL", "\\UTIL\\SUB"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove((dir.path + "/path.dir").c_str());
        std::remove((dir.path + "/index.dir").c_str());
        SetUp();
        // A first index of the whole drive, with some hits in the found list.
        set_starting_path("");
        ASSERT_EQ(rebuild_index(), 0);
        ASSERT_TRUE(contains(indexed_names(), "A.TXT"));
        found_list.count = 3;
        bios_use_headless();

        EXPECT_EQ(run_window(c.keys), KEY_F3);
        EXPECT_EQ(form.current_window, WIN_CONFIGURATION);
        EXPECT_EQ(form.edit_offset, 0);
        EXPECT_EQ(found_list.count, 0);
        EXPECT_EQ(message_line(), "") << screen_dump();
        EXPECT_EQ(std::string(path_string(0)), c.paths[0]);
        EXPECT_EQ(saved_paths(), c.paths);
        std::vector<std::string> names = indexed_names();
        EXPECT_TRUE(contains(names, "LIST.COM"));
        EXPECT_TRUE(contains(names, "X.TXT"));
        EXPECT_EQ(contains(names, "A.TXT"), c.paths[0] == "\\");
    }
}
