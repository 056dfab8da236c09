// Faults met while a rebuild walks the tree: a directory read that fails after its directory was
// opened, an entry's stat that fails for a cause other than the entry being gone, and too few
// file descriptors, with the directories read on the rebuild's own thread and ahead of it on
// eight. Each case ends with the disk checked byte for byte against the generation it must hold,
// the message, and a restart.
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "fault_plan.h"
#include "faults_fixture.h"

namespace {

constexpr int DIRECTORIES = 12;
constexpr int FILES_EACH = 100;  // 1,212 records: three chunks of index.dir

std::string dir_name(int d) {
    char name[8];
    std::snprintf(name, sizeof name, "D%02d", d);
    return name;
}
// File f of directory d: a name of its own in the whole tree, so a plan can name its stat.
std::string file_name(int d, int f) {
    char name[16];
    std::snprintf(name, sizeof name, "g%02d%03d", d, f);
    return name;
}

struct WalkFaultsTest : TwoGenerationsTest {
    // The old generation (starting path \T, colour, two programs) of \T with D01..D12, and the
    // new one after a file was added to D12.
    void make_walk_generations() {
        for (int d = 1; d <= DIRECTORIES; ++d)
            for (int f = 0; f < FILES_EACH; ++f) dir.write("T/" + dir_name(d) + "/" + file_name(d, f), "");
        index_old_and_new("T/D12/added.txt");
    }

    // A restart on the disk as the case left it: the start-up's recovery, then the settings it
    // loads. The pair must be one generation, and the settings the old ones.
    void expect_restart_keeps_the_settings() {
        fresh_state();
        lock_index_files();
        unlock_index_files();
        EXPECT_TRUE(no_set_aside_files(dir));
        EXPECT_TRUE(consistent_index(dir));
        ASSERT_EQ(load_path_file(), PATH_FILE_SIZE);
        EXPECT_STREQ(path_string(0), "\\T");
        EXPECT_EQ(path_header.color_scheme, SCHEME_COLOUR);
        EXPECT_EQ(program_names(), old_programs);
    }
};

TEST_F(WalkFaultsTest, AReadThatFailsAfterOpenPutsThePreviousGenerationBackAndNamesTheDirectory) {
    make_walk_generations();
    struct Row {
        FaultKind kind;
        const char* name;  // the directory read, or the entry stated
        uint32_t nth;      // its nth such operation
        uint32_t times;    // 1: once; 0: from then on
        int error;
        const char* message;  // "" for a rebuild that must give the new generation
    };
    const Row rows[] = {
        // Interrupted reads are made again.
        {FAULT_DIR_READ, "T", 1, 1, EINTR, ""},
        {FAULT_DIR_READ, "D05", 1, 1, EINTR, ""},
        // The first read of all (the starting directory), a directory in the middle, and the
        // read that ends the last directory, after its entries are in and two chunks written.
        {FAULT_DIR_READ, "T", 1, 0, EIO, "CAN'T READ \\T: Input/output error"},
        {FAULT_DIR_READ, "D05", 1, 0, EIO, "CAN'T READ \\T\\D05: Input/output error"},
        {FAULT_DIR_READ, "D12", 2, 1, EIO, "CAN'T READ \\T\\D12: Input/output error"},
        // An entry whose stat fails with an I/O error is a fault of the disk too; one that is
        // gone is only left out (the next row).
        {FAULT_STAT, "g07050", 1, 0, EIO, "CAN'T READ \\T\\D07: Input/output error"},
    };
    for (int threads : {1, 8}) {
        dos_set_read_ahead(threads);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(fault_kind_name(row.kind)) + " #" + std::to_string(row.nth) + " of " +
                         row.name + (row.times == 1 ? " once, " : " on, ") + std::strerror(row.error) + ", " +
                         std::to_string(threads) + " threads");
            restore_old_generation();
            dos_set_read_ahead(threads);
            bool struck = false;
            const int16_t rc =
                rebuild_with_fault({unsigned(row.kind), row.nth, row.times, row.error, row.name}, &struck);
            EXPECT_TRUE(struck) << "the fault never struck";
            const bool harmless = row.message[0] == '\0';
            EXPECT_EQ(rc, harmless ? 0 : -1);
            EXPECT_EQ(on_disk(dir), harmless ? new_gen : old_gen);
            EXPECT_TRUE(no_set_aside_files(dir));
            EXPECT_EQ(memory_image(), harmless ? new_gen.path : old_gen.path);
            EXPECT_EQ(message_line(), row.message);
            // Kept after the rebuild, as the callers clear the line.
            clear_rebuild_message();
            EXPECT_EQ(message_line(), row.message);
            expect_restart_keeps_the_settings();
        }
    }
    dos_set_read_ahead(0);
}

TEST_F(WalkFaultsTest, AnEntryGoneBeforeItsStatIsOnlyLeftOut) {
    make_walk_generations();
    for (int threads : {1, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        restore_old_generation();
        dos_set_read_ahead(threads);
        int16_t rc;
        {
            FaultScope gone({FAULT_STAT, 1, 0, ENOENT, "g07050"});
            rc = rebuild_index();
        }
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(message_line(), "");
        EXPECT_TRUE(consistent_index(dir));
        EXPECT_EQ(path_header.record_count, new_gen.index.size() / sizeof(IndexRecord) - 1);
        for (const IndexRecord& r : index_records(dir)) EXPECT_STRNE(r.name, "G07050");
    }
    dos_set_read_ahead(0);
}

// The descriptors the process may open cut to exactly `spare` more than it holds now, as a
// ulimit -n would; put back when the scope ends.
struct DescriptorLimit {
    struct rlimit before = {};
    explicit DescriptorLimit(int spare) {
        getrlimit(RLIMIT_NOFILE, &before);
        // A descriptor number below the limit that is free can be had: the limit goes just past
        // the spare-th free number.
        int free_numbers = 0;
        int limit = 0;
        while (free_numbers < spare || fcntl(limit, F_GETFD) != -1) {
            if (fcntl(limit, F_GETFD) == -1) ++free_numbers;
            ++limit;
        }
        struct rlimit cut = before;
        cut.rlim_cur = rlim_t(limit);
        setrlimit(RLIMIT_NOFILE, &cut);
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &before); }
};

TEST_F(WalkFaultsTest, TooFewDescriptorsFallBackToTheWalkThreadOrPutTheGenerationBack) {
    make_walk_generations();
    // Spare descriptors beyond those held before the rebuild. With few, the threads that read
    // ahead cannot open the directories: the walk reads them itself and the index is whole. With
    // fewer still the rebuild cannot go on, puts the previous generation back (renames alone)
    // and names the cause.
    struct Row {
        int spare;
        bool whole;  // the rebuild must give the new generation
    };
    // The rebuild holds the lock, the rollback's directory and index.dir, and a walk two
    // directories at a time (the one it opens and the one it opens it in).
    const Row rows[] = {{0, false}, {1, false}, {2, false}, {3, false}, {4, false},
                        {5, true},  {6, true},  {8, true},  {12, true}, {24, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.spare) + " spare descriptors");
        restore_old_generation();
        dos_set_read_ahead(8);
        int16_t rc;
        {
            DescriptorLimit limit(row.spare);
            rc = rebuild_index();
        }
        if (row.whole) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(on_disk(dir), new_gen);
            EXPECT_EQ(message_line(), "");
        } else {
            // With the fewest the lock itself cannot be had ("CAN'T LOCK INDEX: " and the
            // cause): nothing is begun.
            EXPECT_TRUE(rc == -1 || rc == NOT_LOCKED) << rc;
            EXPECT_EQ(on_disk(dir), old_gen);
            EXPECT_NE(message_line().find("Too many open files"), std::string::npos) << message_line();
        }
        EXPECT_TRUE(no_set_aside_files(dir));
        expect_restart_keeps_the_settings();
    }
    dos_set_read_ahead(0);
}

}  // namespace
