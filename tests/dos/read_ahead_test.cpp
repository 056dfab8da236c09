// Reading a walk's directories ahead on worker threads, walk after walk in one process: every
// walk has its subdirectories read by the workers, also once their tables are cached from the
// walk before, and lists the same entries; the stats of a large directory shared among the
// workers give the listing one thread gives.
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
