// The start after a rebuild that SIGKILL ended: a child process rebuilds, with one of its renames
// failing (once, or from then on) or a directory read failing in the middle of the walk, on one
// and on eight read-ahead threads, and is killed just before one of its file operations; and
// states that a failed put-back or a rollback stopped halfway leave. The next start must find one
// whole generation, the old or the new one byte for byte, with its settings and nothing beside it.
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "fault_plan.h"
#include "faults_fixture.h"
#include "index/whole.h"

namespace {

// A fault the rebuild meets: `times` operations of the `kinds` fail in a row (0: every later one),
// from the first `kind` on `name` of a rebuild that meets none; or with `only`, from the `nth`
// operation on that host name; or, with neither, from the `nth` of the kinds.
struct RebuildFault {
    const char* what;
    unsigned kinds;
    FaultKind kind;
    const char* name;
    uint32_t times;
    const char* only;
    uint32_t nth;
};

const RebuildFault rebuild_faults[] = {
    {"no fault", 0, FAULT_RENAME, nullptr, 1, nullptr, 0},
    {"path.dir cannot be set aside once", FAULT_RENAME, FAULT_RENAME, "path.dir", 1, nullptr, 0},
    {"no rename from the setting aside of path.dir", FAULT_RENAME, FAULT_RENAME, "path.dir", 0, nullptr, 0},
    {"index.dir cannot be set aside once", FAULT_RENAME, FAULT_RENAME, "index.dir", 1, nullptr, 0},
    {"no rename from the setting aside of index.dir", FAULT_RENAME, FAULT_RENAME, "index.dir", 0, nullptr, 0},
    {"path.new cannot be renamed once", FAULT_RENAME, FAULT_RENAME, "path.new", 1, nullptr, 0},
    {"no rename from the commit", FAULT_RENAME, FAULT_RENAME, "path.new", 0, nullptr, 0},
    // The put-back's renames, reached through a failure of their own.
    {"index.dir not synced, oldidx.dir not renamed back", FAULT_SYNC | FAULT_RENAME, FAULT_SYNC, "index.dir",
     2, nullptr, 0},
    {"index.dir not synced, neither old copy renamed back", FAULT_SYNC | FAULT_RENAME, FAULT_SYNC,
     "index.dir", 3, nullptr, 0},
    {"oldidx.dir not deleted after the commit", FAULT_DELETE, FAULT_DELETE, "oldidx.dir", 1, nullptr, 0},
    {"a read of \\T\\A fails once", FAULT_DIR_READ, FAULT_DIR_READ, nullptr, 1, "A", 1},
    // \T is read whole before anything below it is asked for.
    {"every directory read after those of \\T fails", FAULT_DIR_READ, FAULT_DIR_READ, nullptr, 0, nullptr, 3},
};

// The plan of `fault` over a rebuild whose operations, meeting no fault, are `clean`.
FaultPlan plan_of(const RebuildFault& fault, const std::vector<FaultOp>& clean) {
    FaultPlan plan{fault.kinds, fault.nth, fault.times, EIO, fault.only ? fault.only : ""};
    if (fault.name == nullptr) return plan;
    plan.nth = 0;
    uint32_t counted = 0;
    for (const FaultOp& op : clean) {
        if (!(op.kind & fault.kinds)) continue;
        ++counted;
        if (op.kind == fault.kind && op.name == fault.name) {
            plan.nth = counted;
            break;
        }
    }
    EXPECT_NE(plan.nth, 0u) << "no " << fault_kind_name(fault.kind) << " of " << fault.name;
    return plan;
}

struct KillRecoveryTest : TwoGenerationsTest {
    // The next run of the program: its start-up, with every table fresh.
    void next_start() {
        fresh_state();
        start_up();
    }

    // The disk and the tables after the next start hold `expected` and the old settings alone.
    void expect_whole(const Generation& expected) {
        EXPECT_EQ(on_disk(dir), expected);
        EXPECT_TRUE(consistent_index(dir));
        EXPECT_TRUE(no_set_aside_files(dir));
        EXPECT_EQ(memory_image(), expected.path);
        EXPECT_STREQ(path_string(0), "\\T");
        EXPECT_EQ(path_header.color_scheme, SCHEME_COLOUR);
        EXPECT_EQ(program_names(), old_programs);
    }

    // Whole-tree mode on, the old generation of both indexes indexed and its extended files kept
    // in old_records and old_dirs, and a file added since: the tree the next rebuild indexes.
    std::string old_records;
    std::string old_dirs;
    void make_whole_old_generation() {
        ASSERT_EQ(set_whole_tree_mode(true), 0);
        write_two_directories();
        index_old_and_new("");
        old_records = dir.read(WHOLE_INDEX);
        old_dirs = dir.read(WHOLE_DIRS);
        dir.write("T/B/added.txt", "new");
        settle();
    }
};

// SIGKILL runs nothing of the program's: the child stops dead just before file operation `at`
// (all of them are the rebuild's own thread's, in the same order on any number of threads), or
// runs to the end when there is no such operation.
void rebuild_killed_before(size_t at, const FaultPlan& plan, int threads) {
    int held[2];
    ASSERT_EQ(pipe(held), 0);
    // This process has no threads of its own when it forks (a child of a process with threads
    // may start none under ThreadSanitizer).
    dos_set_read_ahead(1);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dos_set_read_ahead(threads);
        close(held[0]);
        size_t seen = 0;
        FaultScope faults(plan, [&](const FaultOp& op) {
            if (!(op.kind & FILE_FAULTS) || seen++ != at) return;
            ssize_t told = write(held[1], "k", 1);
            (void)told;
            for (;;) pause();
        });
        rebuild_index();
        _exit(0);
    }
    close(held[1]);
    char byte = 0;
    const bool reached = read(held[0], &byte, 1) == 1;
    close(held[0]);
    if (reached) kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (reached) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    }
}

TEST_F(KillRecoveryTest, KillAtEveryStepOfARebuildThatMeetsAFaultLeavesOneWholeGeneration) {
    make_generations();
    const std::vector<FaultOp> clean = rebuild_steps();
    for (int threads : {1, 8}) {
        for (const RebuildFault& fault : rebuild_faults) {
            const FaultPlan plan = plan_of(fault, clean);
            // The rebuild run to its end, in this process: its file operations, where it
            // committed the new generation, and what that generation holds.
            restore_old_generation();
            dos_set_read_ahead(threads);
            std::vector<FaultOp> steps;
            {
                FaultScope faults(plan);
                rebuild_index();
                bool struck = false;
                for (const FaultOp& op : fault_trace()) {
                    if (op.kind & FILE_FAULTS) steps.push_back(op);
                    struck |= op.failed;
                }
                EXPECT_EQ(struck, fault.kinds != 0) << fault.what;
            }
            size_t commit = steps.size();
            for (size_t k = 0; k < steps.size(); ++k)
                if (steps[k].kind == FAULT_RENAME && steps[k].name == "path.new" && !steps[k].failed)
                    commit = k;
            const Generation made = commit < steps.size() ? on_disk(dir) : old_gen;
            if (fault.kinds != FAULT_DIR_READ) {
                EXPECT_EQ(made, commit < steps.size() ? new_gen : old_gen) << fault.what;
            }

            for (size_t at = 0; at <= steps.size(); ++at) {
                SCOPED_TRACE(std::string(fault.what) + ", " + std::to_string(threads) + " threads, SIGKILL " +
                             (at < steps.size() ? std::string("before ") + fault_kind_name(steps[at].kind) +
                                                      " of " + steps[at].name
                                                : std::string("never")));
                restore_old_generation();
                rebuild_killed_before(at, plan, threads);
                next_start();
                expect_whole(at > commit ? made : old_gen);
            }
        }
    }
    dos_set_read_ahead(0);
}

// States that no kill of a rebuild here leaves, but a put-back or a rollback that failed halfway
// does, or old copies set aside in the other order: the next start still finds one generation.
TEST_F(KillRecoveryTest, StatesLeftByAFailedPutBackAreRecovered) {
    make_generations();
    struct StateRow {
        const char* what;
        std::function<void(const ScratchDir&, const Generation& old_gen, const Generation& new_gen)> leave;
        bool old_kept;  // the old generation comes back; else the new one is whole
    };
    auto put = [](const ScratchDir& d, const char* name, const std::string& bytes) { d.write(name, bytes); };
    auto drop = [](const ScratchDir& d, const char* name) { std::remove((d.path + "/" + name).c_str()); };
    const StateRow rows[] = {
        {"index.dir empty beside the whole old index and its path.dir",
         [&](const ScratchDir& d, const Generation& o, const Generation&) {
             put(d, "oldidx.dir", o.index);
             put(d, "index.dir", "");
         },
         true},
        {"index.dir half written beside the old copies and path.new",
         [&](const ScratchDir& d, const Generation& o, const Generation& n) {
             put(d, "oldidx.dir", o.index);
             put(d, "oldpath.dir", o.path);
             put(d, "index.dir", n.index.substr(0, 16320));
             put(d, "path.new", n.path);
             drop(d, "path.dir");
         },
         true},
        {"the old index.dir put back, path.dir not",
         [&](const ScratchDir& d, const Generation& o, const Generation&) {
             put(d, "oldpath.dir", o.path);
             drop(d, "path.dir");
         },
         true},
        {"the old path.dir put back, oldidx.dir not",
         [&](const ScratchDir& d, const Generation& o, const Generation&) {
             put(d, "oldidx.dir", o.index);
             drop(d, "index.dir");
         },
         true},
        {"both old copies beside the whole new pair",
         [&](const ScratchDir& d, const Generation& o, const Generation& n) {
             put(d, "oldidx.dir", o.index);
             put(d, "oldpath.dir", o.path);
             put(d, "index.dir", n.index);
             put(d, "path.dir", n.path);
         },
         false},
        {"oldidx.dir beside the whole new pair",
         [&](const ScratchDir& d, const Generation& o, const Generation& n) {
             put(d, "oldidx.dir", o.index);
             put(d, "index.dir", n.index);
             put(d, "path.dir", n.path);
         },
         false},
        // A signal after the commit, whose rollback removed the new index.dir and stopped: the new
        // path.dir has no index of its own, so it is made again from its settings.
        {"the old copies beside the new path.dir alone",
         [&](const ScratchDir& d, const Generation& o, const Generation& n) {
             put(d, "oldidx.dir", o.index);
             put(d, "oldpath.dir", o.path);
             put(d, "path.dir", n.path);
             drop(d, "index.dir");
         },
         false},
    };
    for (const StateRow& row : rows) {
        SCOPED_TRACE(row.what);
        restore_old_generation();
        row.leave(dir, old_gen, new_gen);
        next_start();
        expect_whole(row.old_kept ? old_gen : new_gen);
    }
}

// The same in whole-tree mode, with no fault: the extended files are written under their .new
// names, flushed and renamed in before path.dir commits the pair. Whatever step the kill comes
// before, the next start finds the classic pair of one generation and extended files that belong
// to it: the four files of the old or the new generation untouched, or, when the kill left
// extended files of the new generation beside the old pair (after the first of their renames and
// up to the commit), a mismatch that the start mends with a rebuild.
TEST_F(KillRecoveryTest, KillAtEveryStepOfAWholeTreeRebuildLeavesMatchingIndexes) {
    make_whole_old_generation();
    if (HasFatalFailure()) return;
    ASSERT_EQ(rebuild_index(), 0);
    new_gen = on_disk(dir);
    // The records past the header: the same for every rebuild of the new tree, whatever its
    // generation number.
    const std::string new_records = dir.read(WHOLE_INDEX).substr(sizeof(WholeHeader));
    auto restore = [&] {
        restore_old_generation();
        dir.write(WHOLE_INDEX, old_records);
        dir.write(WHOLE_DIRS, old_dirs);
        ASSERT_TRUE(refresh_whole_tree_mode());
    };

    for (int threads : {1, 8}) {
        restore();
        dos_set_read_ahead(threads);
        std::vector<FaultOp> steps;
        {
            FaultScope watch(FaultPlan{});
            ASSERT_EQ(rebuild_index(), 0);
            for (const FaultOp& op : fault_trace())
                if (op.kind & FILE_FAULTS) steps.push_back(op);
        }
        size_t commit = steps.size();
        size_t first_whole_rename = steps.size();
        for (size_t k = 0; k < steps.size(); ++k) {
            if (steps[k].kind != FAULT_RENAME) continue;
            if (steps[k].name == "path.new") commit = k;
            if (steps[k].name == WHOLE_INDEX_TEMP && first_whole_rename == steps.size())
                first_whole_rename = k;
        }
        ASSERT_LT(first_whole_rename, commit);
        ASSERT_LT(commit, steps.size());

        for (size_t at = 0; at <= steps.size(); ++at) {
            SCOPED_TRACE(std::to_string(threads) + " threads, SIGKILL " +
                         (at < steps.size() ? std::string("before ") + fault_kind_name(steps[at].kind) +
                                                  " of " + steps[at].name
                                            : std::string("never")));
            restore();
            rebuild_killed_before(at, FaultPlan{}, threads);
            next_start();
            const bool mixed = at > first_whole_rename && at <= commit;
            EXPECT_EQ(start_state.rebuilt, mixed);
            expect_whole(at > commit || mixed ? new_gen : old_gen);
            EXPECT_FALSE(dir.exists(WHOLE_INDEX_TEMP));
            EXPECT_FALSE(dir.exists(WHOLE_DIRS_TEMP));
            lock_index_files();
            const char* problem = whole_index_problem();
            unlock_index_files();
            EXPECT_EQ(problem, nullptr) << problem;
            if (at <= first_whole_rename) {
                EXPECT_TRUE(dir.read(WHOLE_INDEX) == old_records);
                EXPECT_TRUE(dir.read(WHOLE_DIRS) == old_dirs);
            } else {
                EXPECT_TRUE(dir.read(WHOLE_INDEX).substr(sizeof(WholeHeader)) == new_records);
            }
        }
    }
    dos_set_read_ahead(0);
}

// A search in another program after a whole-tree rebuild killed at any step: the reader finds
// what the kill left and puts it right under the writers' lock, the extended files written first
// (wholeidx.new, wholedir.new) with the classic copies, so that none waits for the next start.
TEST_F(KillRecoveryTest, ASearchAfterAKilledWholeTreeRebuildLeavesNothingBeside) {
    make_whole_old_generation();
    if (HasFatalFailure()) return;
    auto restore = [&] {
        restore_old_generation();
        dir.write(WHOLE_INDEX, old_records);
        dir.write(WHOLE_DIRS, old_dirs);
        ASSERT_TRUE(refresh_whole_tree_mode());
    };
    restore();
    size_t steps = 0;
    {
        FaultScope watch(FaultPlan{});
        ASSERT_EQ(rebuild_index(), 0);
        for (const FaultOp& op : fault_trace()) steps += (op.kind & FILE_FAULTS) ? 1 : 0;
    }
    int kills_that_left_them = 0;
    for (size_t at = 0; at <= steps; ++at) {
        SCOPED_TRACE("SIGKILL before file operation " + std::to_string(at));
        restore();
        rebuild_killed_before(at, FaultPlan{}, 1);
        if (dir.exists(WHOLE_INDEX_TEMP) || dir.exists(WHOLE_DIRS_TEMP)) ++kills_that_left_them;
        fresh_state();
        search_index();
        EXPECT_FALSE(dir.exists(WHOLE_INDEX_TEMP));
        EXPECT_FALSE(dir.exists(WHOLE_DIRS_TEMP));
        EXPECT_TRUE(no_set_aside_files(dir));
        EXPECT_EQ(index_lock.depth, 0);
    }
    EXPECT_GT(kills_that_left_them, 0);
}

}  // namespace
