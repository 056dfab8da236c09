// SELECTED FILE on a hit of the whole-tree index: a full name longer than the window cut as a
// long directory is, the program list refusing a path its slots cannot hold, and the viewer
// started on the hit's full host path, however deep the file lies.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "index/whole.h"
#include "viewers_fixture.h"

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
