// The lock on the index files as the user meets it: a wait for another program that Esc or the
// time limit ends, with the keys typed meanwhile dropped; a lock that fails for another reason;
// a file system without locks; and a search that finds what a killed rebuild left behind. The
// clock and the sleep of the wait are faked, so the 30 seconds pass at once.
#include <errno.h>

#include <cstring>

#include "fault_plan.h"
#include "faults_fixture.h"

namespace {

// What the program is doing when it needs the lock.
enum class Work { rebuild, add_program, search };

const char* work_name(Work w) {
    return w == Work::rebuild ? "a rebuild" : w == Work::add_program ? "adding a program" : "a search";
}

// The steady clock of the wait, moved on only by its sleeps.
struct FakeTime {
    static inline int64_t now_ms = 0;
    static int clock_time(clockid_t clock, struct timespec* out) {
        if (clock != CLOCK_MONOTONIC) return dos_host_default.clock_time(clock, out);
        out->tv_sec = time_t(now_ms / 1000);
        out->tv_nsec = long(now_ms % 1000) * 1000000;
        return 0;
    }
    static int poll(struct pollfd*, nfds_t, int timeout_ms) {
        now_ms += timeout_ms;
        return 0;
    }
    // Installed over the routines of a FaultScope made before, which puts the real ones back.
    static void install() {
        now_ms = 1000000;
        dos_host.clock_time = clock_time;
        dos_host.poll = poll;
    }
};

struct LockTest : TwoGenerationsTest {
    // What a rebuild killed with the lock held leaves: the old pair set aside, the first 100
    // records of the new index.dir, no path.dir.
    void leave_killed_rebuild() {
        dir.write("oldidx.dir", old_gen.index);
        dir.write("oldpath.dir", old_gen.path);
        dir.write("index.dir", new_gen.index.substr(0, 100 * sizeof(IndexRecord)));
        std::remove((dir.path + "/path.dir").c_str());
    }
    // A found list that no search of the tree gives: work that is not done leaves it (adding a
    // program starts from the one hit it adds instead).
    static void set_found_sentinel() {
        found_list.count = 3;
        std::strcpy(found_list.records[0].name, "SENTINEL");
    }
    static bool found_list_kept(Work w) {
        const char* first = w == Work::add_program ? "NEWVIEW.EXE" : "SENTINEL";
        return found_list.count == (w == Work::add_program ? 1 : 3) &&
               std::strcmp(found_list.records[0].name, first) == 0;
    }

    // Does the work as the user would: I and F in FIND FILES, A in SELECTED FILE. FIND FILES
    // is left in the window it ends in; the keys run out at the end of each.
    static void run_work(Work w) {
        switch (w) {
            case Work::rebuild:
                bios_push_key(0x51, 0);  // PgDn to the command cell
                bios_push_text("i");
                EXPECT_FALSE(run_window(WIN_FIND_FILES));
                return;
            case Work::add_program:
                EXPECT_FALSE(add_found_program("NEWVIEW.EXE", 1));  // in \T\A
                return;
            case Work::search:
                bios_push_key(0x51, 0);
                bios_push_text("f");
                // F that searched opens FOUND FILES, which waits for a key too.
                EXPECT_FALSE(run_window(WIN_FIND_FILES));
                return;
        }
    }
};

// Another program holds the lock all along. The wait shows its message and reads the keys:
// Esc gives up at once, without it the wait gives up after 30 seconds; either way nothing is
// done, on the disk or in the tables, and the keys typed meanwhile do not act afterwards.
TEST_F(LockTest, AWaitEndsOnEscOrAfterThirtySecondsAndChangesNothing) {
    make_generations();
    struct Row {
        const char* how;
        bool esc;
        int64_t waited_ms;  // on the faked clock, from the first try to the give-up
    };
    const Row rows[] = {
        // Esc typed after the 10th try is read before the next one.
        {"Esc", true, 9 * 20},
        // The first try after 30 seconds is not made: the limit is checked before each sleep.
        {"the time limit", false, 30000},
    };
    for (Work w : {Work::rebuild, Work::add_program, Work::search}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(work_name(w)) + ", ended by " + row.how);
            restore_old_generation();
            set_found_sentinel();
            const std::string tables = memory_image();
            int tries = 0;
            std::string waiting;
            int64_t first_try_ms = 0;
            {
                FaultScope busy({FAULT_LOCK, 1, 0, EWOULDBLOCK, ""}, [&](const FaultOp& op) {
                    if (op.kind != FAULT_LOCK) return;
                    if (++tries == 1) first_try_ms = FakeTime::now_ms;
                    if (tries == 2) waiting = message_line();
                    // Keys the wait must drop: each would act in FIND FILES or SELECTED FILE.
                    if (tries == 3) bios_push_text("fid");
                    if (tries == 10 && row.esc) bios_push_key(0x01, 27);
                });
                FakeTime::install();
                run_work(w);
            }
            EXPECT_EQ(waiting, "Index in use, wait..");
            EXPECT_EQ(message_line(), "INDEX IN USE");
            EXPECT_EQ(FakeTime::now_ms - first_try_ms, row.waited_ms);
            EXPECT_EQ(tries, int(row.waited_ms / 20) + 1);  // one try per sleep, and the first
            EXPECT_EQ(on_disk(dir), old_gen);
            EXPECT_TRUE(no_set_aside_files(dir));
            EXPECT_EQ(memory_image(), tables);
            EXPECT_TRUE(found_list_kept(w));
            EXPECT_EQ(index_lock.depth, 0);
            if (w != Work::add_program) {
                EXPECT_EQ(form.current_window, WIN_FIND_FILES);
            }
        }
    }
}

// A lock the host refuses for a reason other than another program: the cause is named and
// nothing is done. A file system that has no locks at all is worked on unlocked, which the
// first lock of the run says.
TEST_F(LockTest, ALockThatFailsNamesItsCauseAndChangesNothing) {
    make_generations();
    const std::string added = "\\T\\A\\NEWVIEW.EXE";
    for (Work w : {Work::rebuild, Work::add_program, Work::search}) {
        for (int error : {EIO, ENOLCK, EBADF, EOPNOTSUPP}) {
            SCOPED_TRACE(std::string(work_name(w)) + ", " + std::strerror(error));
            restore_old_generation();
            set_found_sentinel();
            const std::string tables = memory_image();
            {
                FaultScope fails({FAULT_LOCK, 1, 0, error, ""});
                run_work(w);
            }
            EXPECT_EQ(index_lock.depth, 0);
            EXPECT_TRUE(no_set_aside_files(dir));
            if (error != EOPNOTSUPP) {
                EXPECT_EQ(message_line(), std::string("CAN'T LOCK INDEX: ") + std::strerror(error));
                EXPECT_EQ(on_disk(dir), old_gen);
                EXPECT_EQ(memory_image(), tables);
                EXPECT_TRUE(found_list_kept(w));
                continue;
            }
            // Without locks: the work is done, and said to be done so.
            EXPECT_EQ(message_line(), "NO LOCKS HERE: TWO DELVEX MAY CLASH");
            EXPECT_TRUE(consistent_index(dir));
            EXPECT_EQ(dir.read("index.dir"), w == Work::rebuild ? new_gen.index : old_gen.index);
            if (w == Work::search) {
                EXPECT_EQ(found_list.count, 1200);
            }
            if (w == Work::add_program) {
                std::vector<std::string> programs = old_programs;
                programs.push_back(added);
                ASSERT_EQ(load_path_file(), PATH_FILE_SIZE);
                EXPECT_EQ(program_names(), programs);
            }
            // Once a run: the next work says nothing of it.
            {
                FaultScope fails({FAULT_LOCK, 1, 0, error, ""});
                ASSERT_EQ(rebuild_index(), 0);
                clear_rebuild_message();
            }
            EXPECT_EQ(message_line(), "");
        }
    }
}

// A search finds the leftovers of a rebuild that was killed with the lock held (the old pair set
// aside, a part of the new index.dir, no path.dir): before it reads, it puts the old pair back,
// and finds what that holds.
TEST_F(LockTest, ASearchPutsBackWhatAKilledRebuildLeftBeforeItReads) {
    make_generations();
    restore_old_generation();
    leave_killed_rebuild();

    set_find_defaults();
    EXPECT_EQ(search_index(), 1200);
    EXPECT_EQ(message_line(), "");
    EXPECT_EQ(on_disk(dir), old_gen);
    EXPECT_TRUE(no_set_aside_files(dir));
    EXPECT_EQ(index_lock.depth, 0);
}

// A rebuild in another program killed right after a search of this one, within the same second,
// in the directory the search found clean: the next search puts the old pair back before it
// reads, though only the directory's own stamps tell it that anything changed there.
TEST_F(LockTest, ASearchPutsBackWhatARebuildKilledSinceTheLastSearchLeft) {
    make_generations();
    restore_old_generation();
    settle();
    settle();  // the directory's last change well behind: its stamps can be trusted
    set_find_defaults();
    ASSERT_EQ(search_index(), 1200);
    set_find_defaults();
    ASSERT_EQ(search_index(), 1200);

    leave_killed_rebuild();
    set_find_defaults();
    EXPECT_EQ(search_index(), 1200);
    EXPECT_EQ(message_line(), "");
    EXPECT_EQ(on_disk(dir), old_gen);
    EXPECT_TRUE(no_set_aside_files(dir));
}

// Start-up while another program holds the lock, which the user gives up waiting for: what
// that program has set aside is its own, so nothing is put back and nothing rebuilt; the
// settings are read from the path.dir there is, and the message is on the title screen.
TEST_F(LockTest, StartUpThatGivesUpWaitingLeavesTheOtherProgramsFiles) {
    make_generations();
    restore_old_generation();
    // The other program is in the middle of a rebuild: the old pair set aside, index.dir growing.
    leave_killed_rebuild();
    fresh_state();
    const std::vector<std::string> names = {"index.dir", "oldidx.dir", "oldpath.dir"};
    std::vector<std::string> before;
    for (const std::string& n : names) before.push_back(dir.read(n));
    {
        FaultScope busy({FAULT_LOCK, 1, 0, EWOULDBLOCK, ""}, [&](const FaultOp& op) {
            if (op.kind == FAULT_LOCK) bios_push_key(0x01, 27);
        });
        FakeTime::install();
        start_up();
    }
    EXPECT_EQ(message_line(), "INDEX IN USE");
    for (size_t k = 0; k < names.size(); ++k) EXPECT_EQ(dir.read(names[k]), before[k]) << names[k];
    EXPECT_FALSE(dir.exists("path.dir"));
    EXPECT_EQ(index_lock.depth, 0);
}

}  // namespace
