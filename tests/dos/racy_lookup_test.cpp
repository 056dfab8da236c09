// Look-ups by name in a directory whose stamp does not move when another program adds an entry
// (the host stamps changes by a coarse clock): a table read within that tick of the last change
// must not answer "no such file" for an entry added after the read.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <mutex>

#include "dos/host.h"
#include "dos_fixture.h"

namespace {

// The host as one whose clock stands still at `now` and whose directories keep the stamp
// `now - age` whatever is done in them: every change falls within one tick of the last.
struct FrozenStamps {
    static inline std::mutex lock;
    static inline timespec now = {};
    static inline timespec stamp = {};

    static void freeze(struct stat* st) {
        if (!S_ISDIR(st->st_mode)) return;
        std::lock_guard<std::mutex> hold(lock);
        st->st_mtim = stamp;
    }
    static int stat_fd(int fd, struct stat* st) {
        int rc = dos_host_default.stat_fd(fd, st);
        if (rc == 0) freeze(st);
        return rc;
    }
    static int stat_at(int dir_fd, const char* name, struct stat* st, int flags) {
        int rc = dos_host_default.stat_at(dir_fd, name, st, flags);
        if (rc == 0) freeze(st);
        return rc;
    }
    static int clock_time(clockid_t clock, timespec* out) {
        if (clock != CLOCK_REALTIME) return dos_host_default.clock_time(clock, out);
        std::lock_guard<std::mutex> hold(lock);
        *out = now;
        return 0;
    }

    explicit FrozenStamps(time_t age) {
        timespec real;
        dos_host_default.clock_time(CLOCK_REALTIME, &real);
        now = real;
        stamp = {real.tv_sec - age, real.tv_nsec};
        dos_host.stat_fd = stat_fd;
        dos_host.stat_at = stat_at;
        dos_host.clock_time = clock_time;
    }
    ~FrozenStamps() { dos_host = dos_host_default; }
};

bool opens(const char* name) {
    int16_t h = open_file(name);
    if (h >= 0) close_file(h);
    return h >= 0;
}

std::string host_path_of(const char* name) {
    char out[4096];
    return get_host_path(name, out, sizeof out) == 0 ? std::string(out) : std::string("<not found>");
}

// Entries another program adds in the same tick as this layer's read, with lower-case host
// names so that no stat of the capital 8.3 name finds them by itself: a plain file, a file in a
// new subdirectory (the path's directory looked up by name), and a file in a directory read
// before. Each is found by open_file and get_host_path (the path of a hit); the directory is read
// again only for the names its table does not hold.
TEST(DosRacyLookup, EntriesAddedWithinTheTickOfARead) {
    ScratchDir dir;
    dir.write("old.txt", "old");
    dir.write("sub/inner.txt", "inner");
    FrozenStamps frozen(0);
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    EXPECT_FALSE(opens("NEW.TXT"));
    EXPECT_FALSE(opens("SUB\\LATE.TXT"));
    EXPECT_FALSE(opens("NEWDIR\\X.TXT"));

    dir.write("new.txt", "new");
    dir.write("sub/late.txt", "late");
    dir.write("newdir/x.txt", "x");
    EXPECT_EQ(read_whole("NEW.TXT"), "new");
    EXPECT_EQ(read_whole("SUB\\LATE.TXT"), "late");
    EXPECT_EQ(read_whole("\\NEWDIR\\X.TXT"), "x");
    dir.write("hit.txt", "");
    dir.write("sub/hit2.txt", "");
    EXPECT_EQ(host_path_of("\\HIT.TXT"), real_path(dir.path) + "/hit.txt");
    EXPECT_EQ(host_path_of("\\SUB\\HIT2.TXT"), real_path(dir.path) + "/sub/hit2.txt");

    // Names the tables hold are answered from them.
    const uint32_t reads = dos_counters().directory_reads;
    EXPECT_EQ(read_whole("OLD.TXT"), "old");
    EXPECT_EQ(read_whole("SUB\\INNER.TXT"), "inner");
    EXPECT_TRUE(opens("NEW.TXT"));
    EXPECT_EQ(dos_counters().directory_reads, reads);
}

// This layer's own files created in a directory (the index files) never leave its table doubtful:
// after them, a look-up of a name the directory lacks reads it no more than once, and not at all
// when it was read once the tick of its last change had passed.
TEST(DosRacyLookup, OwnChangesKeepMissingNamesCheap) {
    struct Row {
        time_t age;           // of the directory's stamp when it is read
        uint32_t first_miss;  // reads the first missing name after the changes may take
    };
    for (const Row row : {Row{10, 0}, Row{0, 1}}) {
        SCOPED_TRACE("stamp " + std::to_string(row.age) + " s old");
        ScratchDir dir;
        dir.write("old.txt", "old");
        dir.write("index.dir", "");
        FrozenStamps frozen(row.age);
        ASSERT_EQ(dos_start(dir.path.c_str()), 0);
        EXPECT_FALSE(opens("NEW.TXT"));
        for (const char* name : {"index.new", "path.new", "work~1.tmp"}) {
            int16_t h = create_file(name);
            ASSERT_GE(h, 0);
            close_file(h);
        }
        ASSERT_EQ(rename_file("INDEX.NEW", "INDEX.DIR"), 0);
        ASSERT_EQ(delete_file("PATH.NEW"), 0);
        uint32_t reads = dos_counters().directory_reads;
        EXPECT_FALSE(opens("NEW.TXT"));
        EXPECT_LE(dos_counters().directory_reads, reads + row.first_miss);
        reads = dos_counters().directory_reads;
        EXPECT_FALSE(opens("INDEX.NEW"));
        EXPECT_FALSE(opens("PATH.NEW"));
        EXPECT_FALSE(opens("OLDIDX.DIR"));
        EXPECT_TRUE(opens("INDEX.DIR"));
        EXPECT_TRUE(opens("OLD.TXT"));
        EXPECT_EQ(dos_counters().directory_reads, reads);
    }
}

}  // namespace
