// The walk listings of a rebuild with the directories read ahead: the walking thread takes each
// directory from its worker (descriptor and listing) and stands on the directories it checked
// earlier in the same walk session, so a listing costs it one stat and one close; another
// program moving, replacing or changing a directory between the listing of its parent and its
// own listing leaves each listing one of a directory that was at its path when read.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dos/host.h"
#include "dos_fixture.h"

namespace {

// Waits until the workers have read `count` directories since `before` (at most five seconds).
bool wait_for_reads_ahead(const DosCounters& before, uint32_t count) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (dos_counters().directories_read_ahead - before.directories_read_ahead < count) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The host calls the test's own thread (the walking thread) makes.
std::thread::id walking_thread;
std::atomic<int> walk_stats{0};
std::atomic<int> walk_opens{0};
std::atomic<int> walk_closes{0};
std::atomic<int> walk_entry_stats{0};
bool on_walk() {
    return std::this_thread::get_id() == walking_thread;
}
int counted_stat_fd(int fd, struct stat* st) {
    if (on_walk()) ++walk_stats;
    return dos_host_default.stat_fd(fd, st);
}
int counted_close(int fd) {
    if (on_walk()) ++walk_closes;
    return dos_host_default.close(fd);
}
int counted_stat_at(int dir_fd, const char* name, struct stat* st, int flags) {
    if (on_walk()) ++walk_entry_stats;
    return dos_host_default.stat_at(dir_fd, name, st, flags);
}
// Before the first open of the host name `before_open_of` (on any thread), runs `change` once:
// another program's change made just before the directory is opened.
std::string before_open_of;
std::function<void()> change;
std::atomic<bool> change_pending{false};
std::atomic<bool> change_made{false};
int hooked_open_at(int dir_fd, const char* name, int flags, mode_t mode) {
    if (on_walk()) ++walk_opens;
    if (name == before_open_of && change_pending.exchange(false)) {
        change();
        change_made = true;
    }
    return dos_host_default.open_at(dir_fd, name, flags, mode);
}

// A drive of the tree below, walked with its directories read ahead through the hooks above.
struct Drive {
    ScratchDir dir;
    Drive() {
        walking_thread = std::this_thread::get_id();
        change_pending = false;
        change_made = false;
        before_open_of.clear();
        // g holds four leaves of three files each, a three files: the walk goes elsewhere between
        // the listing of the root and that of g.
        for (const char* d : {"g/c", "g/d", "g/e", "g/f", "a"})
            for (const char* f : {"f1.txt", "f2.txt", "f3.txt"}) dir.write(std::string(d) + "/" + f, "f");
        // Old stamps: no read is too soon after a change to be taken.
        for (const char* d : {"g/c", "g/d", "g/e", "g/f", "g", "a", "."}) dir.set_time(d, 2001, 1, 1);
        EXPECT_EQ(dos_start(dir.path.c_str()), 0);
        dos_host.open_at = hooked_open_at;
        dos_host.stat_fd = counted_stat_fd;
        dos_host.close = counted_close;
        dos_host.stat_at = counted_stat_at;
        dos_set_read_ahead(8);
        begin_walk_session();
    }
    ~Drive() {
        dos_set_read_ahead(0);
        dos_start(dir.path.c_str());  // the workers quiet before the hooks go
        dos_host = dos_host_default;
    }
    // The walk as far as the listing of \G\C, the first below \G. Once it returns the
    // subdirectories of \G are read ahead (`reads` of them opened), a change armed before an open
    // is made, and \G is held and checked.
    void walk_to_g(uint32_t reads = 4) {
        ASSERT_EQ(list("\\*.*", 0xFF).size(), 2u);
        ASSERT_EQ(list("\\A\\*.*", 0xFF).size(), 2u + 3);
        const DosCounters before = dos_counters();
        ASSERT_EQ(list("\\G\\*.*", 0xFF).size(), 2u + 4);
        ASSERT_TRUE(wait_for_reads_ahead(before, reads));
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!before_open_of.empty() && !change_made && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(list("\\G\\C\\*.*", 0xFF).size(), 2u + 3);
    }
    void rename(const char* from, const char* to) const {
        ASSERT_EQ(std::rename((dir.path + "/" + from).c_str(), (dir.path + "/" + to).c_str()), 0);
    }
};

struct WalkSession : ::testing::Test, Drive {};

const std::vector<std::string> THREE_FILES = {".", "..", "F1.TXT", "F2.TXT", "F3.TXT"};

TEST_F(WalkSession, ALeafListingTakesOneStatAndOneCloseOnTheWalkingThread) {
    walk_to_g();
    walk_stats = walk_opens = walk_closes = walk_entry_stats = 0;
    for (const char* p : {"\\G\\D\\*.*", "\\G\\E\\*.*", "\\G\\F\\*.*"})
        EXPECT_EQ(names(list(p, 0xFF)), THREE_FILES) << p;
    // Each: the stat of the worker's descriptor, which it then closes (a leaf has nothing to read
    // ahead); the root and G stand as checked, and the worker stated every entry.
    EXPECT_EQ(walk_stats.load(), 3);
    EXPECT_EQ(walk_opens.load(), 0);
    EXPECT_EQ(walk_closes.load(), 3);
    EXPECT_EQ(walk_entry_stats.load(), 0);
}

// Another program's change to \G\D between the listing of \G and that of \G\D, made before the
// worker opens it or once it has read it, and what the listing of \G\D gives.
struct Change {
    const char* what;
    bool before_read;
    uint32_t reads;  // of the subdirectories of \G, by the workers
    std::function<void(Drive&)> make;
    int16_t code;
    std::vector<std::string> listed;
};

TEST(WalkSessionChange, ADirectoryChangedBetweenItsParentsListingAndItsOwnIsListedAsItWasWhenRead) {
    const Change changes[] = {
        // Gone before its read: not listed, and no fault (a directory that went away is skipped).
        {"moved away before its read",
         true,
         3,
         [](Drive& t) { t.rename("g/d", "moved"); },
         DOS_PATH_NOT_FOUND,
         {}},
        // Another directory in its place before its read: that one is what the path names now.
        {"replaced before its read",
         true,
         4,
         [](Drive& t) {
             t.rename("g/d", "old");
             t.dir.write("g/d/new.txt", "n");
         },
         0,
         {".", "..", "NEW.TXT"}},
        // Moved once read: listed as read, when it was \G\D.
        {"moved away after its read", false, 4, [](Drive& t) { t.rename("g/d", "moved"); }, 0, THREE_FILES},
        // Changed once read: its time tells, and the walk reads it again.
        {"a file added after its read",
         false,
         4,
         [](Drive& t) { t.dir.write("g/d/new.txt", "n"); },
         0,
         {".", "..", "F1.TXT", "F2.TXT", "F3.TXT", "NEW.TXT"}},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        Drive drive;
        if (c.before_read) {
            before_open_of = "d";
            change = [&c, &drive]() { c.make(drive); };
            change_pending = true;
        }
        drive.walk_to_g(c.reads);
        if (!c.before_read) c.make(drive);
        int16_t code = -1;
        EXPECT_EQ(names(list("\\G\\D\\*.*", 0xFF, &code)), c.listed);
        EXPECT_EQ(code, c.code);
        EXPECT_FALSE(change_pending.load());
        // The walk goes on with the rest of \G.
        EXPECT_EQ(names(list("\\G\\E\\*.*", 0xFF)), THREE_FILES);
    }
}

TEST_F(WalkSession, AParentMovedBetweenTheListingsBelowItStandsForItsNameUntilTheSessionEnds) {
    walk_to_g();
    rename("g", "g2");
    // The rest of \G was read while it was \G: listed as read.
    EXPECT_EQ(names(list("\\G\\D\\*.*", 0xFF)), THREE_FILES);
    // Any other search checks every directory on its way, and ends the session: the walk
    // listings after it do too.
    int16_t code = 0;
    EXPECT_TRUE(list("\\G\\E\\*.*", 0, &code).empty());
    EXPECT_EQ(code, DOS_PATH_NOT_FOUND);
    EXPECT_TRUE(list("\\G\\E\\*.*", 0xFF, &code).empty());
    EXPECT_EQ(code, DOS_PATH_NOT_FOUND);
    EXPECT_EQ(names(list("\\G2\\E\\*.*", 0xFF)), THREE_FILES);
}

}  // namespace
