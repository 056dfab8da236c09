// The stale-index notice: a table of changes made to an indexed tree after its rebuild, each with
// the message the start-up check shows for it; the directory of the program's own files held
// against the program's own writes; and a starting directory below the index's directory.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "bios/bios.h"
#include "dos/dos.h"
#include "dos/host.h"
#include "index/index.h"
#include "index/whole.h"
#include "shell/shell.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

class StaleCheckTest : public ::testing::Test {
  protected:
    ScratchDir dir;
    std::string own_dir;  // the directory of the index files below the root, "" for the root

    // The drive started afresh with the index files' directory current.
    void start_drive() {
        ASSERT_EQ(dos_start(dir.path.c_str()), 0);
        if (!own_dir.empty()) {
            ASSERT_EQ(change_directory(("\\" + own_dir).c_str()), 0);
        }
    }

    // Root R.TXT; A with A1.TXT, A\B with B1.TXT, A\C with C1.TXT; D with D1.TXT. Every entry is
    // dated 2020, so any change made now lands in another 2-second step; then a rebuild from
    // `start`, with the index in the root or in own_dir.
    void build(const char* start = "\\") {
        for (const char* f : {"R.TXT", "A/A1.TXT", "A/B/B1.TXT", "A/C/C1.TXT", "D/D1.TXT"}) dir.write(f, "x");
        for (const char* e :
             {"R.TXT", "A/A1.TXT", "A/B/B1.TXT", "A/C/C1.TXT", "D/D1.TXT", "A/B", "A/C", "A", "D"})
            dir.set_time(e, 2020, 1, 2, 3, 4, 6);
        bios_use_headless();
        reset_console();
        start_drive();
        path_header = PathFileHeader{};
        path_table = PathTable{};
        reset_index_state();
        std::strcpy(path_table.path_text, start);
        ASSERT_EQ(rebuild_index(), 0);
    }

    // The check as start-up runs it, in a fresh drive layer (nothing cached from the rebuild),
    // and what it leaves on the message line.
    std::string check() {
        start_drive();
        EXPECT_GE(load_path_file(), PATH_FILE_SOUND);
        clear_message();
        show_changed_directories();
        std::string s = screen_text(0, 4, 78);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
};

TEST_F(StaleCheckTest, EachChangeGetsItsMessage) {
    const std::string one = " 1 DIRECTORY CHANGED SINCE THE LAST INDEX";
    const std::string two = " 2 DIRECTORIES CHANGED SINCE THE LAST INDEX";
    struct Case {
        const char* change;
        std::function<void(const ScratchDir&)> make;
        std::string message;
    };
    const Case cases[] = {
        {"nothing changed", [](const ScratchDir&) {}, ""},
        {"a file changed in place: its directory's time stays",
         [](const ScratchDir& d) { d.write("A/A1.TXT", "longer text"); }, ""},
        {"a file added", [](const ScratchDir& d) { d.write("A/B/NEW.TXT", "x"); }, one},
        {"a file removed", [](const ScratchDir& d) { fs::remove(d.path + "/D/D1.TXT"); }, one},
        {"a directory renamed: its parent changed, it vanished",
         [](const ScratchDir& d) { fs::rename(d.path + "/A/B", d.path + "/A/Z"); }, two},
        {"a directory removed", [](const ScratchDir& d) { fs::remove_all(d.path + "/A/C"); }, two},
        {"two directories with a file added each",
         [](const ScratchDir& d) {
             d.write("A/NEW.TXT", "x");
             d.write("D/NEW.TXT", "x");
         },
         two},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        fs::remove_all(dir.path);
        fs::create_directory(dir.path);
        build();
        c.make(dir);
        EXPECT_EQ(check(), c.message);
    }
}

// The directory of the index files: the rebuild itself and every later save of path.dir change
// it, and none of that is a change to the tree. A change after both is, and only when its entries
// differ from those the index holds. In both modes, with the index in the starting directory (which
// has no record) and in a directory below it (which has one).
TEST_F(StaleCheckTest, TheOwnDirectoryCountsOnlyForChangesAfterTheProgramsOwn) {
    const std::string one = " 1 DIRECTORY CHANGED SINCE THE LAST INDEX";
    for (bool whole : {false, true}) {
        for (const char* own : {"", "D"}) {
            SCOPED_TRACE(std::string(whole ? "whole-tree" : "classic") + ", index in \\" + own);
            fs::remove_all(dir.path);
            fs::create_directory(dir.path);
            own_dir = own;
            const std::string at = own[0] != '\0' ? std::string(own) + "/" : "";
            if (whole) {
                dir.mkdir(own);
                ASSERT_EQ(dos_start(dir.path.c_str()), 0);
                ASSERT_EQ(change_directory(("\\" + std::string(own)).c_str()), 0);
                ASSERT_EQ(set_whole_tree_mode(true), 0);
            }
            build();
            // An old index whose path.dir was saved just now; the starting directory, held against
            // the index's stamp, older still when it is not the index's.
            dir.set_time(at + "index.dir", 2020, 6, 1);
            if (own[0] != '\0') dir.set_time("", 2020, 1, 2);
            ASSERT_EQ(save_path_file(), 0);
            EXPECT_EQ(check(), "");

            // Old copies removed after both files were written (a start-up recovery, or the next
            // rebuild tidying what one left), or a file made and removed again: the directory's
            // time moved, its entries did not.
            dir.set_time(at + "path.dir", 2020, 6, 1);
            dir.write(at + "oldidx.dir", "x");
            fs::remove(dir.path + "/" + at + "oldidx.dir");
            dir.write(at + "SCRATCH.TMP", "x");
            fs::remove(dir.path + "/" + at + "SCRATCH.TMP");
            EXPECT_EQ(check(), "");

            dir.write(at + "NEW.TXT", "x");
            EXPECT_EQ(check(), one);
            fs::remove(dir.path + "/" + at + "NEW.TXT");
            EXPECT_EQ(check(), "");
            // One entry renamed: as many entries, another name.
            const std::string old_name = own[0] != '\0' ? at + "D1.TXT" : "R.TXT";
            dir.write(at + "R.TXX", "x");
            fs::remove(dir.path + "/" + old_name);
            EXPECT_EQ(check(), one);
        }
    }
    own_dir = "";
}

// Started from \A with the index in the root: \A has no record of its own and is held against
// the stamp of index.dir; the root is not indexed and not checked.
TEST_F(StaleCheckTest, TheStartingDirectoryIsHeldAgainstTheIndexStamp) {
    build("\\A");
    dir.set_time("index.dir", 2020, 6, 1);
    dir.set_time("path.dir", 2020, 6, 1);
    dir.write("R2.TXT", "x");  // the root: not in this index
    EXPECT_EQ(check(), "");
    dir.write("A/A2.TXT", "x");
    EXPECT_EQ(check(), " 1 DIRECTORY CHANGED SINCE THE LAST INDEX");
}

// Host names in small letters are found through their directories' name tables, and more than a
// few dozen of them are stated on several threads: the same answers as for capitals.
TEST_F(StaleCheckTest, SmallLetterNamesOnSeveralThreads) {
    for (int k = 0; k < 80; ++k) dir.write("low/sub" + std::to_string(k) + "/f.txt", "x");
    for (int k = 0; k < 80; ++k) dir.set_time("low/sub" + std::to_string(k), 2020, 1, 2);
    dir.set_time("low", 2020, 1, 2);
    build();
    EXPECT_EQ(path_header.path_count, 86);
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        dos_set_read_ahead(threads);
        EXPECT_EQ(check(), "");
    }
    fs::rename(dir.path + "/low/sub7", dir.path + "/low/moved");
    dir.write("low/sub70/g.txt", "x");
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        dos_set_read_ahead(threads);
        EXPECT_EQ(check(), " 3 DIRECTORIES CHANGED SINCE THE LAST INDEX");
    }
    dos_set_read_ahead(0);
}

// In whole-tree mode every directory of the extended index is checked: those the classic files
// cannot hold (below a path longer than 40 characters, in small letters) as much as the rest.
TEST_F(StaleCheckTest, WholeTreeModeChecksEveryDirectoryOfTheExtendedIndex) {
    const std::string deep = "A/LONGNAME/LONGNAME/LONGNAME/LONGNAME/deep";  // \A\...\DEEP: 45
    const std::string one = " 1 DIRECTORY CHANGED SINCE THE LAST INDEX";
    const std::string two = " 2 DIRECTORIES CHANGED SINCE THE LAST INDEX";
    struct Case {
        const char* change;
        std::function<void(const ScratchDir&)> make;
        std::string message;
    };
    const Case cases[] = {
        {"nothing changed", [](const ScratchDir&) {}, ""},
        {"a file changed in place", [&](const ScratchDir& d) { d.write(deep + "/in.txt", "longer text"); },
         ""},
        {"a file added in the deep directory", [&](const ScratchDir& d) { d.write(deep + "/new.txt", "x"); },
         one},
        {"a file removed from a small-letter directory below it",
         [&](const ScratchDir& d) { fs::remove(d.path + "/" + deep + "/low/f.txt"); }, one},
        {"the deep directory renamed: its parent changed, it and the one below it vanished",
         [&](const ScratchDir& d) { fs::rename(d.path + "/" + deep, d.path + "/" + deep + "2"); },
         " 3 DIRECTORIES CHANGED SINCE THE LAST INDEX"},
        {"a classic directory changed", [](const ScratchDir& d) { d.write("D/NEW.TXT", "x"); }, one},
        {"a small-letter directory removed",
         [&](const ScratchDir& d) { fs::remove_all(d.path + "/" + deep + "/low"); }, two},
    };
    for (int threads : {1, 8}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.change) + ", " + std::to_string(threads) + " threads");
            fs::remove_all(dir.path);
            fs::create_directory(dir.path);
            dir.write(deep + "/in.txt", "x");
            dir.write(deep + "/low/f.txt", "x");
            std::string at = deep + "/low";
            for (; at.size() > 1; at = at.substr(0, at.rfind('/'))) {
                dir.set_time(at, 2020, 1, 2, 3, 4, 6);
                if (at.find('/') == std::string::npos) break;
            }
            dir.set_time(deep + "/in.txt", 2020, 1, 2, 3, 4, 6);
            dir.set_time(deep + "/low/f.txt", 2020, 1, 2, 3, 4, 6);
            bios_use_headless();
            reset_console();
            ASSERT_EQ(dos_start(dir.path.c_str()), 0);
            ASSERT_EQ(set_whole_tree_mode(true), 0);
            build();
            dos_set_read_ahead(threads);
            c.make(dir);
            EXPECT_EQ(check(), c.message);
        }
    }
    dos_set_read_ahead(0);
}

// A lock that cannot be had (here the host refuses it): a rebuild may be under way, so nothing is
// read, and the lock's message stays rather than a count of a half-written index.
int refused_lock(int, int) {
    errno = EIO;
    return -1;
}
TEST_F(StaleCheckTest, ALockNotHadChecksNothing) {
    build();
    dir.write("A/B/NEW.TXT", "x");
    EXPECT_EQ(check(), " 1 DIRECTORY CHANGED SINCE THE LAST INDEX");
    dos_host.lock = refused_lock;
    EXPECT_EQ(check(), "CAN'T LOCK INDEX: Input/output error");
    EXPECT_EQ(count_changed_directories(), -1);
    dos_host = dos_host_default;
    EXPECT_EQ(index_lock.depth, 0);
}

TEST_F(StaleCheckTest, NoIndexNoCheck) {
    build();
    fs::remove(dir.path + "/index.dir");
    EXPECT_EQ(dos_start(dir.path.c_str()), 0);
    EXPECT_EQ(count_changed_directories(), -1);
}

}  // namespace
