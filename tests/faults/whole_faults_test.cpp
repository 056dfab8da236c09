// Faults met by the whole-tree walk of a rebuild: a directory that only the extended index reaches
// (below a path the classic files cannot hold) opened and not read whole, or not opened for a
// cause other than a refusal, with the directories read on the rebuild's own thread and ahead of
// it on eight. The rebuild must end with both the classic pair and the extended files of the
// previous generation back byte for byte and a message naming the directory and the cause; a
// refusal only leaves the directory out.
#include <errno.h>

#include <cstdio>
#include <string>

#include "fault_plan.h"
#include "faults_fixture.h"
#include "index/whole.h"

namespace {

// The four index files of one generation as bytes ("<absent>" for one not there).
struct WholeGeneration {
    Generation classic;
    std::string records;
    std::string directories;
    bool operator==(const WholeGeneration&) const = default;
};

WholeGeneration whole_on_disk(const ScratchDir& dir) {
    return {on_disk(dir), file_or_absent(dir, WHOLE_INDEX), file_or_absent(dir, WHOLE_DIRS)};
}

// The directory only the whole-tree walk lists: its parent's DOS path is 41 characters long.
constexpr char DEEP_PARENT[] = "T/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EE";
constexpr char DEEP_DOS[] = "\\T\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EE\\XD";

struct WholeFaultsTest : FaultsTest {
    WholeGeneration old_gen;
    WholeGeneration new_gen;

    void SetUp() override {
        FaultsTest::SetUp();
        for (int d = 1; d <= 4; ++d)
            for (int f = 0; f < 40; ++f) dir.write("T/D0" + std::to_string(d) + "/g" + std::to_string(f), "");
        for (int f = 0; f < 30; ++f) dir.write(std::string(DEEP_PARENT) + "/XD/h" + std::to_string(f), "");
        dir.write(std::string(DEEP_PARENT) + "/XD/SUB/inner.txt", "");
        settle();
        set_start("\\T");
        path_header.color_scheme = SCHEME_COLOUR;
        set_programs(old_programs);
        ASSERT_EQ(set_whole_tree_mode(true), 0);
        ASSERT_EQ(rebuild_index(), 0) << message_line();
        old_gen = whole_on_disk(dir);
        dir.write("T/D04/added.txt", "new");
        settle();
        ASSERT_EQ(rebuild_index(), 0) << message_line();
        new_gen = whole_on_disk(dir);
        ASSERT_NE(old_gen.records, new_gen.records);
        ASSERT_NE(old_gen.directories, new_gen.directories);
        ASSERT_NE(old_gen.records.find("H29"), std::string::npos);  // the deep directory is in it
    }

    void restore_old_generation() {
        fresh_state();
        dir.write("index.dir", old_gen.classic.index);
        dir.write("path.dir", old_gen.classic.path);
        dir.write(WHOLE_INDEX, old_gen.records);
        dir.write(WHOLE_DIRS, old_gen.directories);
        ASSERT_EQ(load_path_file(), PATH_FILE_SIZE);
        ASSERT_TRUE(refresh_whole_tree_mode());  // as the start-up notes it
    }

    // A restart on the disk as the case left it: the recovery, then the extended index checked
    // against the classic pair it finds.
    void expect_restart_finds_a_usable_index() {
        fresh_state();
        lock_index_files();
        EXPECT_EQ(load_path_file(), PATH_FILE_SIZE);
        const char* problem = whole_index_problem();
        EXPECT_EQ(problem, nullptr) << problem;
        unlock_index_files();
        EXPECT_TRUE(no_set_aside_files(dir));
        EXPECT_TRUE(consistent_index(dir));
        EXPECT_FALSE(dir.exists(WHOLE_INDEX_TEMP));
        EXPECT_FALSE(dir.exists(WHOLE_DIRS_TEMP));
    }
};

TEST_F(WholeFaultsTest, ADirectoryNotReadWholePutsBothIndexesBackAndNamesIt) {
    const std::string cause_eio = std::string(DEEP_DOS) + ": Input/output error";
    struct Row {
        FaultKind kind;
        const char* name;  // the directory read or opened, or the entry stated
        uint32_t nth;      // its nth such operation
        uint32_t times;    // 1: once; 0: from then on
        int error;
        std::string message;  // "" for a rebuild that must give the new generation
    };
    const Row rows[] = {
        {FAULT_DIR_READ, "XD", 1, 1, EINTR, ""},  // made again
        {FAULT_DIR_READ, "XD", 1, 0, EIO, "CAN'T READ " + cause_eio},
        // After the first buffer of entries: the listing is not whole.
        {FAULT_DIR_READ, "XD", 2, 0, EIO, "CAN'T READ " + cause_eio},
        {FAULT_DIR_READ, "XD", 1, 0, EMFILE, "CAN'T READ " + std::string(DEEP_DOS) + ": Too many open files"},
        // The path cut to its deepest levels, so the cause still fits the line.
        {FAULT_DIR_READ, "XD", 1, 0, ENOMEM,
         "CAN'T READ ...AAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EE\\XD: Cannot allocate memory"},
        {FAULT_STAT, "h17", 1, 0, EIO, "CAN'T READ " + cause_eio},
        {FAULT_DIR_OPEN, "XD", 1, 0, EMFILE, "CAN'T READ " + std::string(DEEP_DOS) + ": Too many open files"},
        {FAULT_DIR_OPEN, "XD", 1, 0, EIO, "CAN'T READ " + cause_eio},
        {FAULT_DIR_OPEN, "SUB", 1, 0, ENOMEM,
         "CAN'T READ ...A\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EE\\XD\\SUB: Cannot allocate memory"},
    };
    for (int threads : {1, 8}) {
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
            const bool harmless = row.message.empty();
            EXPECT_EQ(rc, harmless ? 0 : -1);
            EXPECT_TRUE(whole_on_disk(dir) == (harmless ? new_gen : old_gen));
            EXPECT_EQ(message_line(), row.message);
            EXPECT_TRUE(memory_image() == (harmless ? new_gen.classic.path : old_gen.classic.path));
            expect_restart_finds_a_usable_index();
        }
    }
    dos_set_read_ahead(0);
}

TEST_F(WholeFaultsTest, ARefusedDirectoryIsOnlyLeftOut) {
    struct Row {
        FaultKind kind;
        int error;
    };
    const Row rows[] = {{FAULT_DIR_OPEN, EACCES}, {FAULT_DIR_OPEN, ENOENT}, {FAULT_DIR_OPEN, ENOTDIR},
                        {FAULT_DIR_OPEN, ELOOP},  {FAULT_DIR_READ, EACCES}, {FAULT_DIR_READ, ENOENT}};
    for (int threads : {1, 8}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(fault_kind_name(row.kind)) + ", " + std::strerror(row.error) + ", " +
                         std::to_string(threads) + " threads");
            restore_old_generation();
            dos_set_read_ahead(threads);
            int16_t rc;
            {
                FaultScope refused({unsigned(row.kind), 1, 0, row.error, "XD"});
                rc = rebuild_index();
            }
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(message_line(), "");
            WholeGeneration now = whole_on_disk(dir);
            EXPECT_TRUE(now.classic == new_gen.classic);
            // XD itself is an entry of EE; what it holds is left out.
            EXPECT_EQ(now.records.find("H29"), std::string::npos);
            EXPECT_EQ(now.records.find("INNER"), std::string::npos);
            EXPECT_NE(now.records.find("ADDED"), std::string::npos);
            expect_restart_finds_a_usable_index();
        }
    }
    dos_set_read_ahead(0);
}

}  // namespace
