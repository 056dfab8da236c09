// Reading a walk's directories ahead on worker threads, walk after walk in one process: every
// walk has its subdirectories read by the workers, also once their tables are cached from the
// walk before, and lists the same entries; the stats of a large directory shared among the
// workers give the listing one thread gives; the stamps the workers pack follow the time zone of
// each start; the stats of a listing the walk waits for shared with the threads that have nothing
// else to do; a listing a worker named is the table the walk would have named; the thread counts
// chosen for the classic walk and for the whole-tree walk.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "dos/host.h"
#include "dos_fixture.h"

namespace {

// Waits until the workers have read `count` directories since `before` (at most five seconds).
void wait_for_reads_ahead(const DosCounters& before, uint32_t count) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (dos_counters().directories_read_ahead - before.directories_read_ahead < count &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(DosReadAhead, EveryWalkHasItsSubdirectoriesReadAheadNotOnlyTheFirst) {
    ScratchDir dir;
    const char* subdirectories[] = {"d0", "d1", "d2", "d3", "d4", "long directory name"};
    for (const char* d : subdirectories) {
        for (int i = 0; i < 30; ++i) dir.write(std::string(d) + "/f" + std::to_string(i) + ".txt", "f");
        dir.set_time(d, 2001, 1, 1);  // old stamps: no read is too soon after a change to be taken
    }
    dir.set_time(".", 2001, 1, 1);
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    dos_set_read_ahead(8);
    std::vector<std::vector<Listed>> first;
    for (int walk = 1; walk <= 3; ++walk) {
        SCOPED_TRACE("walk " + std::to_string(walk));
        const DosCounters before = dos_counters();
        std::vector<Listed> root = list("\\*.*", 0xFF);
        ASSERT_EQ(root.size(), 6u);
        // The walk waits here for the workers, so none of its listings below can overtake them.
        wait_for_reads_ahead(before, 6);
        std::vector<std::vector<Listed>> listed;
        for (const Listed& d : root) listed.push_back(list(("\\" + d.name + "\\*.*").c_str(), 0xFF));
        const DosCounters after = dos_counters();
        EXPECT_EQ(after.directories_read_ahead - before.directories_read_ahead, 6u);
        // The root is read (or its cached table taken) by the walk; each subdirectory only once.
        EXPECT_LE(after.directory_reads - before.directory_reads, 7u);
        for (const std::vector<Listed>& l : listed) EXPECT_EQ(l.size(), 2u + 30);
        if (walk == 1)
            first = listed;
        else
            EXPECT_EQ(listed, first);
    }
    dos_set_read_ahead(0);
}

// A listed entry with every field a listing gives.
struct Full {
    std::string name;
    uint8_t attribute;
    uint32_t size;
    uint16_t date;
    uint16_t time;
    bool operator==(const Full&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Full& f) {
    return out << f.name << "/0x" << std::hex << int(f.attribute) << std::dec << "/" << f.size << "/"
               << f.date << "/" << f.time;
}

std::vector<Full> list_full(const char* pattern) {
    FindResult area{};
    set_transfer_area(&area);
    std::vector<Full> out;
    for (int16_t rc = find_first(pattern, 0xFF); rc == 0; rc = find_next())
        out.push_back({area.name, area.attribute, area.size, area.date, area.time});
    return out;
}

// The thread that runs the test: its stats are made slow, so the workers surely take part.
std::thread::id test_thread;
int slow_stat_at(int dir_fd, const char* name, struct stat* st, int flags) {
    if (std::this_thread::get_id() == test_thread)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    return dos_host_default.stat_at(dir_fd, name, st, flags);
}

TEST(DosReadAhead, ALargeDirectoryStatedByManyThreadsListsAsOneThreadDoes) {
    // 2,500 entries (more than a worker's buffer and a reading buffer of the walk's own holds),
    // with sizes, stamps and kinds that differ from entry to entry, links broken and working, and
    // long names that take aliases: listed on one thread, then on eight, where the walk reads it
    // itself (nothing read ahead), where a worker read its first part ahead, and from its cached
    // table; each listing the same, and the workers stating part of it.
    ScratchDir dir;
    dir.mkdir("big");
    for (int i = 0; i < 2500; ++i) {
        std::string name =
            i % 10 == 3 ? "long file name " + std::to_string(i) + ".text" : "F" + std::to_string(i) + ".TXT";
        if (i % 97 == 5) {
            std::string link = dir.path + "/big/L" + std::to_string(i);
            ASSERT_EQ(symlink(i % 2 ? "nowhere" : "F1.TXT", link.c_str()), 0);
            continue;
        }
        if (i % 211 == 7) {
            dir.mkdir("big/D" + std::to_string(i));
            continue;
        }
        dir.write("big/" + name, std::string(size_t(i % 13), 'x'));
        if (i % 7 == 0) chmod((dir.path + "/big/" + name).c_str(), 0444);
        dir.set_time("big/" + name, 1990 + i % 30, 1 + i % 12, 1 + i % 28, i % 24, i % 60, i % 60);
    }
    dir.set_time("big", 2001, 1, 1);
    dir.set_time(".", 2001, 1, 1);

    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    dos_set_read_ahead(1);
    const std::vector<Full> one = list_full("\\BIG\\*.*");
    ASSERT_GT(one.size(), 2400u);

    test_thread = std::this_thread::get_id();
    const DosHostCalls saved = dos_host;
    dos_host.stat_at = slow_stat_at;
    struct Way {
        const char* what;
        bool fresh;       // from a fresh start: no table of it cached
        bool root_first;  // the root listed first: BIG is read ahead in part
    };
    const Way ways[] = {{"read by the walk", true, false},
                        {"read ahead in part", true, true},
                        {"from the cached table", false, false}};
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        if (way.fresh) {
            ASSERT_EQ(dos_start(dir.path.c_str()), 0);
        }
        dos_set_read_ahead(8);
        const DosCounters before = dos_counters();
        if (way.root_first) {
            list("\\*.*", 0xFF);
            wait_for_reads_ahead(before, 1);
            ASSERT_EQ(dos_counters().directories_read_ahead - before.directories_read_ahead, 1u);
        }
        EXPECT_EQ(list_full("\\BIG\\*.*"), one);
        EXPECT_GT(dos_counters().entries_stated_ahead - before.entries_stated_ahead, 100u);
    }
    dos_quiesce_read_ahead();
    dos_host = saved;
    dos_set_read_ahead(0);
}

// Which threads stated the entries of the shared directory below (their names begin with S); the
// workers' stats of them are made slow, so that the others have time to take part. With
// `stating_gate` set, each thread's first such stat also waits (up to 3 s) until three threads
// have come, so a loaded machine that is slow to run the idle worker cannot leave it out: the
// listing's stats outlast the wait only when they are shared.
std::mutex stating_lock;
std::condition_variable stating_came;
std::set<std::thread::id> stating_threads;
bool stating_gate = false;
int noted_stat_at(int dir_fd, const char* name, struct stat* st, int flags) {
    if (name[0] == 'S') {
        {
            std::unique_lock<std::mutex> hold(stating_lock);
            if (stating_threads.insert(std::this_thread::get_id()).second && stating_gate) {
                stating_came.notify_all();
                stating_came.wait_for(hold, std::chrono::seconds(3),
                                      [] { return stating_threads.size() >= 3; });
            }
        }
        if (std::this_thread::get_id() != test_thread)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return dos_host_default.stat_at(dir_fd, name, st, flags);
}

TEST(DosReadAhead, AListingTheWalkWaitsForHasItsStatsSharedByThreadsWithNothingElseToDo) {
    // BIG (300 entries, fewer than a worker's buffer holds, so one worker reads it all: files with
    // stamps and sizes of their own, long names that take aliases, a subdirectory and links broken
    // and working, the broken ones left out of the middle of its records) is read ahead while a
    // second worker has only the small A to read. When the walk waits for BIG's listing, that
    // worker and the walk state part of BIG; when the walk is not waiting, BIG's own worker states
    // it all (the core stays free for the walk). The listing is the one a single thread gives.
    ScratchDir dir;
    for (int i = 0; i < 3; ++i) dir.write("a/f" + std::to_string(i), "a");
    dir.mkdir("big/SD");
    for (int i = 0; i < 300; ++i) {
        if (i % 37 == 4) {
            std::string link = dir.path + "/big/SL" + std::to_string(i);
            ASSERT_EQ(symlink(i % 2 ? "nowhere" : "S1.TXT", link.c_str()), 0);
            continue;
        }
        std::string name =
            i % 9 == 2 ? "Some long name " + std::to_string(i) + ".text" : "S" + std::to_string(i) + ".TXT";
        dir.write("big/" + name, std::string(size_t(i % 11), 'x'));
        dir.set_time("big/" + name, 1990 + i % 30, 1 + i % 12, 1 + i % 28, i % 24, i % 60, i % 60);
    }
    for (const char* d : {"a", "big", "big/SD", "."}) dir.set_time(d, 2001, 1, 1);
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    dos_set_read_ahead(1);
    const std::vector<Full> one = list_full("\\BIG\\*.*");
    ASSERT_GT(one.size(), 290u);

    test_thread = std::this_thread::get_id();
    const DosHostCalls saved = dos_host;
    dos_host.stat_at = noted_stat_at;
    for (const bool walk_waits : {true, false}) {
        SCOPED_TRACE(walk_waits ? "the walk waits for BIG" : "the walk comes when BIG is read");
        ASSERT_EQ(dos_start(dir.path.c_str()), 0);
        dos_set_read_ahead(8);
        const DosCounters before = dos_counters();
        {
            std::lock_guard<std::mutex> hold(stating_lock);
            stating_threads.clear();
            stating_gate = walk_waits;
        }
        ASSERT_EQ(list("\\*.*", 0xFF).size(), 2u);
        // Both read ahead under way, so the walk finds BIG's listing being read; or every entry of
        // A and BIG stated (that count is taken at the end of each read).
        wait_for_reads_ahead(before, 2);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!walk_waits && dos_counters().entries_stated_ahead - before.entries_stated_ahead < 3 + 301 &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(list_full("\\BIG\\*.*"), one);
        std::lock_guard<std::mutex> hold(stating_lock);
        EXPECT_EQ(stating_threads.count(test_thread), walk_waits ? 1u : 0u);
        const size_t workers = stating_threads.size() - stating_threads.count(test_thread);
        if (walk_waits)
            EXPECT_GE(workers, 2u) << "one worker alone stated BIG";
        else
            EXPECT_EQ(workers, 1u) << "a listing the walk did not wait for was shared";
    }
    dos_quiesce_read_ahead();
    dos_host = saved;
    dos_set_read_ahead(0);
}

TEST(DosReadAhead, AListingNamedByAWorkerIsTheTableTheWalkWouldName) {
    // A directory of case twins, long names that take aliases and subdirectories, read whole by a
    // worker (which names it): it lists as one thread lists it, its subdirectories are read ahead
    // in turn, and it knows its twins, so removing the twin that held the plain name gives that
    // name to the other, as a fresh read does.
    ScratchDir dir;
    for (const char* f :
         {"Twin.txt", "TWIN.TXT", "twin.txt", "long name 1.text", "long name 2.text", "f.txt"})
        dir.write(std::string("a/") + f, f);
    for (const char* d : {"a/s1", "a/s2", "a/another long one"}) {
        dir.mkdir(d);
        dir.write(std::string(d) + "/x.txt", "x");
        dir.set_time(d, 2001, 1, 1);
    }
    dir.set_time("a", 2001, 1, 1);
    dir.set_time(".", 2001, 1, 1);
    auto fresh_one_thread = [&](const char* pattern) {
        EXPECT_EQ(dos_start(dir.path.c_str()), 0);
        dos_set_read_ahead(1);
        return list_full(pattern);
    };
    const std::vector<Full> a = fresh_one_thread("\\A\\*.*");
    ASSERT_EQ(a.size(), 2u + 9);
    const std::vector<Full> s1 = list_full("\\A\\S1\\*.*");

    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    dos_set_read_ahead(8);
    const DosCounters before = dos_counters();
    list("\\*.*", 0xFF);
    wait_for_reads_ahead(before, 1);
    EXPECT_EQ(list_full("\\A\\*.*"), a);
    // A's own listing came from the worker; its three subdirectories are asked for in turn.
    wait_for_reads_ahead(before, 4);
    EXPECT_EQ(dos_counters().directories_read_ahead - before.directories_read_ahead, 4u);
    EXPECT_EQ(list_full("\\A\\S1\\*.*"), s1);
    EXPECT_EQ(dos_counters().directory_reads - before.directory_reads, 5u);  // the root and the four

    ASSERT_EQ(delete_file("\\A\\TWIN.TXT"), 0);
    const std::vector<Listed> after = list("\\A\\*.*", 0xFF);
    EXPECT_EQ(read_whole("\\A\\TWIN.TXT"), "Twin.txt");
    dos_quiesce_read_ahead();
    EXPECT_EQ(after, list("\\A\\*.*", 0xFF));
    const std::vector<Full> reread = fresh_one_thread("\\A\\*.*");
    EXPECT_EQ(after.size(), reread.size());
    for (size_t k = 0; k < after.size() && k < reread.size(); ++k) EXPECT_EQ(after[k].name, reread[k].name);
    dos_set_read_ahead(0);
}

TEST(DosReadAhead, AListingNamedByAWorkerThatThePoolCannotHoldIsListedAsFarAsItFits) {
    // BIG (40 entries, read whole and named by a worker) is larger than a pool of 24 entries: its
    // listing is the walk's own, cut where the pool is full, as on one thread.
    ScratchDir dir;
    for (int i = 0; i < 40; ++i) dir.write("big/f" + std::to_string(i), "b");
    dir.set_time("big", 2001, 1, 1);
    dir.set_time(".", 2001, 1, 1);
    std::vector<std::vector<Listed>> listed;
    for (int threads : {1, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        ASSERT_EQ(dos_start(dir.path.c_str()), 0);
        dos_set_entry_limit(24);
        dos_set_read_ahead(threads);
        const DosCounters before = dos_counters();
        ASSERT_EQ(list("\\*.*", 0xFF).size(), 1u);
        if (threads > 1) wait_for_reads_ahead(before, 1);
        int16_t code = -1;
        listed.push_back(list("\\BIG\\*.*", 0xFF, &code));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(listed.back().size(), 2u + 24);  // every other table given up for it
    }
    EXPECT_EQ(listed[1], listed[0]);
    dos_set_entry_limit(0);
    dos_set_read_ahead(0);
}

// Sets TZ for one scope and puts the old value back.
struct Zone {
    std::string old;
    bool had;
    explicit Zone(const char* zone) {
        const char* o = getenv("TZ");
        had = o != nullptr;
        if (had) old = o;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~Zone() {
        if (had)
            setenv("TZ", old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
};

TEST(DosReadAhead, StampsPackedByTheWorkersFollowTheZoneOfEachStart) {
    // Stamps over two years (every change of daylight saving time among them) in directories the
    // workers read whole and in one large enough for its stats to be shared: started in one zone
    // after another, every stamp listed is the host's local time of the file in the zone of that
    // start, not of one a worker packed in before.
    ScratchDir dir;
    const time_t first = 1609459200;  // 2021-01-01 00:00 UTC
    auto make = [&](const std::string& d, int files) {
        dir.mkdir(d);
        for (int i = 0; i < files; ++i) {
            std::string rel = d + "/F" + std::to_string(i) + ".TXT";
            dir.write(rel, "x");
            const time_t t = first + time_t(i) * 7919 * 13 % (2 * 365 * 86400);
            struct timespec times[2] = {{t, 0}, {t, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, (dir.path + "/" + rel).c_str(), times, 0), 0);
        }
        dir.set_time(d, 2001, 1, 1);
    };
    for (const char* d : {"a", "b", "c"}) make(d, 60);
    make("big", 1500);
    dir.set_time(".", 2001, 1, 1);
    for (const char* zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "NZST-12NZDT,M9.5.0,M4.1.0/3", "UTC0"}) {
        SCOPED_TRACE(zone);
        Zone scope(zone);
        ASSERT_EQ(dos_start(dir.path.c_str()), 0);
        dos_set_read_ahead(8);
        const DosCounters before = dos_counters();
        ASSERT_EQ(list("\\*.*", 0xFF).size(), 4u);
        wait_for_reads_ahead(before, 4);
        int mismatches = 0;
        for (const char* d : {"A", "B", "C", "BIG"}) {
            for (const Full& f : list_full(("\\" + std::string(d) + "\\*.*").c_str())) {
                if (f.name[0] == '.' || mismatches > 5) continue;
                struct stat st;
                std::string lower = d;
                for (char& ch : lower) ch = char(tolower(uint8_t(ch)));
                ASSERT_EQ(stat((dir.path + "/" + lower + "/" + f.name).c_str(), &st), 0) << f.name;
                struct tm tm;
                localtime_r(&st.st_mtime, &tm);
                const uint16_t date =
                    uint16_t(((tm.tm_year + 1900 - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
                const uint16_t time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
                if (f.date != date || f.time != time) {
                    ++mismatches;
                    ADD_FAILURE() << d << "\\" << f.name << ": " << f.date << "/" << f.time << ", want "
                                  << date << "/" << time;
                }
            }
        }
    }
    dos_set_read_ahead(0);
}

// Sets DELVEX_THREADS (nullptr: unset) for one scope and puts the old value back.
struct ThreadsVariable {
    std::string old;
    bool had;
    explicit ThreadsVariable(const char* value) {
        const char* o = getenv("DELVEX_THREADS");
        had = o != nullptr;
        if (had) old = o;
        if (value)
            setenv("DELVEX_THREADS", value, 1);
        else
            unsetenv("DELVEX_THREADS");
    }
    ~ThreadsVariable() {
        if (had)
            setenv("DELVEX_THREADS", old.c_str(), 1);
        else
            unsetenv("DELVEX_THREADS");
    }
};

// The whole-tree walk, bound by the disk when cold, may use up to 16 cores where the classic
// read-ahead stops at 8; a count asked for (DELVEX_THREADS, the test seam) binds both alike, so
// that 1 still means one thread.
TEST(DosReadAhead, TheWholeTreeWalkTakesMoreCoresUnlessACountIsAskedFor) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const int cores = CPU_COUNT(&set);
    struct Case {
        const char* variable;
        int seam;
        int classic;
        int whole;
    };
    const Case cases[] = {
        {nullptr, 0, std::min(cores, 8), std::min(cores, 16)},
        {"1", 0, 1, 1},
        {"12", 0, 12, 12},
        {"40", 0, 16, 16},
        {"zero", 0, std::min(cores, 8), std::min(cores, 16)},
        {"12", 3, 3, 3},
        {nullptr, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable ? c.variable : "unset") + ", seam " + std::to_string(c.seam));
        ThreadsVariable variable(c.variable);
        dos_set_read_ahead(c.seam);
        EXPECT_EQ(dos_read_ahead_threads(), c.classic);
        EXPECT_EQ(dos_disk_walk_threads(), c.whole);
    }
    dos_set_read_ahead(0);
}

}  // namespace
