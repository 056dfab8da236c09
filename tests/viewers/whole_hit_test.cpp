// SELECTED FILE on a hit of the whole-tree index: a full name longer than the window cut as a
// long directory is, the program list refusing a path its slots cannot hold, and the viewer
// started on the hit's full host path, however deep the file lies.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "index/whole.h"
#include "viewers_fixture.h"
#include "whole_image.h"

namespace {

class WholeHitTest : public ViewerTest {
  public:
    std::string record;  // what the viewer writes
    std::string deep;    // host path of the deepest directory, below the drive

    void SetUp() override {
        ViewerTest::SetUp();
        record = dir.path + "/record.txt";
        dir.write("UTIL/VIEW.COM",
                  "#!/bin/sh\n{ echo \"argc=$#\"; for a in \"$@\"; do echo \"arg=$a\"; done; } > '" + record +
                      "'\n");
        chmod((dir.path + "/UTIL/VIEW.COM").c_str(), 0755);
        // 70 levels of 8 characters: a path of 630 characters, deeper than any DOS path.
        for (int i = 0; i < 70; ++i) deep += "level" + std::to_string(100 + i) + "/";
        dir.write(deep + "longname_1.text", "x");
        dir.write(deep + "tool.com", "x");
        dir.write("short/prog.com", "x");
        settle();
        ASSERT_EQ(dos_start(dir.path.c_str()), 0);
        set_paths({"\\"});
        set_programs({"\\UTIL\\VIEW.COM"});
        ASSERT_EQ(set_whole_tree_mode(true), 0);
        ASSERT_EQ(rebuild_index(), 0);
    }

    // The hit `name` in the directory whose path ends with `last`.
    void set_whole_hit(const std::string& name, const std::string& last) {
        uint32_t d = 0;
        char tail[64];
        for (uint32_t k = 0; k < whole_state.directory_count; ++k) {
            whole_path_tail(k, tail, sizeof tail);
            std::string t = tail;
            if (t.size() >= last.size() && t.compare(t.size() - last.size(), last.size(), last) == 0) d = k;
        }
        ASSERT_NE(d, 0u);
        set_hit(name, 0);
        set_whole_directory(found_list.records[0], d);
        whole_state.found_whole = true;
        whole_state.found_total = 1;
    }
};

TEST_F(WholeHitTest, ViewerGetsTheFullHostPathOfADeepFile) {
    set_whole_hit("LONGNA~1.TEX", "\\LEVEL169");
    EXPECT_EQ(run_window("\n"), KEY_F5);
    char real[PATH_MAX];
    ASSERT_NE(realpath(dir.path.c_str(), real), nullptr);
    EXPECT_EQ(dir.read("record.txt"), "argc=1\narg=" + std::string(real) + "/" + deep + "longname_1.text\n");
}

// A hit gone from the drive since the search goes to the viewer as a classic hit that is gone
// does, by its full DOS name: never the shortened name the window shows, which begins with "--".
TEST_F(WholeHitTest, ViewerGetsTheFullDosNameOfAHitGoneFromTheDrive) {
    set_whole_hit("LONGNA~1.TEX", "\\LEVEL169");
    std::filesystem::remove(dir.path + "/" + deep + "longname_1.text");
    EXPECT_EQ(run_window("\n"), KEY_F5);
    std::string dos;
    for (int i = 0; i < 70; ++i) dos += "\\LEVEL" + std::to_string(100 + i);
    EXPECT_EQ(dir.read("record.txt"), "argc=1\narg=" + dos + "\\LONGNA~1.TEX\n");
}

// The full name of a hit in any room: its last room - 1 characters, and its length when whole.
TEST(WholeHitName, IsTheEndOfTheFullNameInAnyRoom) {
    install_whole_directories(whole_chain(40));  // a path of 320 characters
    std::string chain;
    for (const auto& level : whole_chain(40)) chain += "\\" + level.second;
    struct {
        uint32_t directory;
        const char* name;
        std::string full;
    } const hits[] = {
        {0, "A.TXT", "\\A.TXT"},
        {1, "ABCDEFGH.TXT", "\\LEVEL00\\ABCDEFGH.TXT"},
        {40, "DEEP.TXT", chain + "\\DEEP.TXT"},
    };
    for (const auto& h : hits) {
        IndexRecord r{};
        std::memcpy(r.name, h.name, std::strlen(h.name));
        set_whole_directory(r, h.directory);
        for (size_t room = 1; room <= h.full.size() + 2; ++room) {
            SCOPED_TRACE(h.full + " in " + std::to_string(room));
            std::string out(room, '#');
            const size_t n = whole_hit_name(r, out.data(), room);
            const size_t keep = std::min(room - 1, h.full.size());
            EXPECT_EQ(std::string(out.c_str()), h.full.substr(h.full.size() - keep));
            EXPECT_EQ(n, keep == h.full.size() ? keep : room);
        }
    }
    reset_whole_state();
}

TEST_F(WholeHitTest, LongNameIsCutAndRefusedByTheProgramList) {
    set_whole_hit("TOOL.COM", "\\LEVEL169");
    run_window("a");
    // "--" and the last 44 characters, within the window's border at column 70.
    EXPECT_EQ(screen_text(6, 9, 69), "Selected File: --LEVEL166\\LEVEL167\\LEVEL168\\LEVEL169\\TOOL.COM");
    EXPECT_EQ(screen_text(6, 70, 70), "\xB3") << screen_dump();
    EXPECT_EQ(message_line(), "PROGRAM PATH IS TOO LONG");
    EXPECT_EQ(programs(), std::vector<std::string>{"\\UTIL\\VIEW.COM"});
}

TEST_F(WholeHitTest, ShortHitJoinsTheProgramListByItsFullName) {
    set_whole_hit("PROG.COM", "\\SHORT");
    run_window("a");
    EXPECT_EQ(trimmed(screen_text(6, 9, 69)), "Selected File: \\SHORT\\PROG.COM");
    EXPECT_EQ(programs(), (std::vector<std::string>{"\\UTIL\\VIEW.COM", "\\SHORT\\PROG.COM"}));
}

}  // namespace
