// Reading a walk's directories ahead on worker threads, walk after walk in one process: every
// walk has its subdirectories read by the workers, also once their tables are cached from the
// walk before, and lists the same entries.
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

}  // namespace
