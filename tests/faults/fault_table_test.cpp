// Disk faults injected into the operations that keep DELVEX's state: every create, write,
// rename and delete of a rebuild failing in turn, a disk that stays full, a directory that
// cannot be written. Each row ends with index.dir, path.dir and the copies beside them checked
// byte for byte against the generation they must hold.
#include <errno.h>

#include <cstdio>
#include <map>

#include "fault_plan.h"
#include "faults_fixture.h"

namespace {

// What a scenario must leave on the disk.
enum class Left {
    old_generation,          // the files as they were before, nothing else beside them
    new_generation,          // the rebuilt files, nothing else beside them
    new_and_old_index_copy,  // rebuilt, with oldidx.dir still holding the old index.dir
    new_and_old_path_copy,   // rebuilt, with oldpath.dir still holding the old path.dir
};

enum class Scenario { rebuild, add_program, delete_program, save_configuration };

struct FaultRow {
    std::string what;
    Scenario scenario;
    FaultPlan plan;
    Left left;
    std::string failure = "CAN'T WRITE INDEX FILE";  // what a rebuild that fails says, before the cause
};

// What a rebuild must leave when one of its host operations fails, by the operation's kind and
// the host name it works on.
struct StepOutcome {
    FaultKind kind;
    const char* name;
    Left left;
};
const StepOutcome step_outcomes[] = {
    // No lock to be had: the rebuild is not made.
    {FAULT_LOCK, FAULT_DIRECTORY, Left::old_generation},
    // An old file that cannot be set aside: the rebuild stops with the previous pair in place
    // (path.dir first, put back when index.dir then cannot follow).
    {FAULT_RENAME, "path.dir", Left::old_generation},
    {FAULT_RENAME, "index.dir", Left::old_generation},
    {FAULT_CREATE, "index.dir", Left::old_generation},
    {FAULT_WRITE, "index.dir", Left::old_generation},
    {FAULT_SYNC, "index.dir", Left::old_generation},
    {FAULT_CREATE, "path.new", Left::old_generation},
    {FAULT_WRITE, "path.new", Left::old_generation},
    {FAULT_SYNC, "path.new", Left::old_generation},
    {FAULT_RENAME, "path.new", Left::old_generation},
    // The rename has committed the new generation; only its name is less sure to survive a
    // power loss.
    {FAULT_SYNC, FAULT_DIRECTORY, Left::new_generation},
    // The new generation is complete; the copy that could not be deleted goes at the next rebuild.
    {FAULT_DELETE, "oldidx.dir", Left::new_and_old_index_copy},
    {FAULT_DELETE, "oldpath.dir", Left::new_and_old_path_copy},
};

const StepOutcome* outcome_of(const FaultOp& op) {
    for (const StepOutcome& s : step_outcomes)
        if (s.kind == op.kind && op.name == s.name) return &s;
    return nullptr;
}

const char* errno_name(int e) {
    return e == ENOSPC ? "ENOSPC" : e == EACCES ? "EACCES" : e == EIO ? "EIO" : "?";
}

// The host's words for the errors the rows inject, as a failure message ends with them.
std::string because(int e) {
    return e == ENOSPC ? ": No space left on device" : e == EACCES ? ": Permission denied" : ": ?";
}

struct FaultTableTest : TwoGenerationsTest {
    // The program list's rows of SELECTED FILE, trailing blanks dropped.
    static std::vector<std::string> shown_programs() {
        std::vector<std::string> out;
        for (int row = 12; row < 12 + PROGRAM_MAX; ++row) {
            std::string s = screen_text(row, 11, 46);
            while (!s.empty() && s.back() == ' ') s.pop_back();
            if (!s.empty()) out.push_back(s);
        }
        return out;
    }

    // Runs the scenario as the user would; the rebuild's result for Scenario::rebuild, else 0.
    static int16_t run_scenario(Scenario scenario) {
        switch (scenario) {
            case Scenario::rebuild:
                return rebuild_index();
            case Scenario::add_program:
                EXPECT_FALSE(add_found_program("NEWVIEW.EXE", 1));  // in \T\A
                return 0;
            case Scenario::delete_program:
                bios_push_text("d");  // the highlighted program: the first
                EXPECT_FALSE(run_window(WIN_SELECTED_FILE));
                return 0;
            case Scenario::save_configuration:
                bios_push_key(0x50, 0);  // Down to STARTING PATH
                bios_push_text("\\T\\A");
                bios_push_key(0x51, 0);  // PgDn to the save field
                bios_push_text("s");
                EXPECT_TRUE(run_window(WIN_CONFIGURATION));  // saved, as far as the window knows
                return 0;
        }
        return 0;
    }
};

TEST_F(FaultTableTest, EveryInjectedFaultLeavesOneWholeGeneration) {
    make_generations();
    std::vector<FaultOp> steps = rebuild_steps();

    std::vector<FaultRow> rows = {
        {"a disk that stays full from the first write",
         Scenario::rebuild,
         {FAULT_WRITE, 1, 0, ENOSPC, ""},
         Left::old_generation},
        {"a directory that cannot be written",
         Scenario::rebuild,
         {FAULT_CREATE | FAULT_RENAME | FAULT_DELETE, 1, 0, EACCES, ""},
         Left::old_generation},
        {"adding a program with the disk full",
         Scenario::add_program,
         {FAULT_WRITE, 1, 0, ENOSPC, ""},
         Left::old_generation},
        {"saving the configuration in a directory that cannot be written",
         Scenario::save_configuration,
         {FAULT_CREATE | FAULT_RENAME | FAULT_DELETE, 1, 0, EACCES, ""},
         Left::old_generation},
    };
    // One row for every file operation of a rebuild, failing alone, with either error.
    std::map<unsigned, uint32_t> seen;
    for (const FaultOp& op : steps) {
        if ((op.kind & FILE_FAULTS) == 0) continue;  // reads: the next test
        const StepOutcome* outcome = outcome_of(op);
        ASSERT_NE(outcome, nullptr) << "a step no row covers: " << fault_kind_name(op.kind) << " " << op.name;
        uint32_t nth = ++seen[op.kind];
        for (int error : {ENOSPC, EACCES}) {
            std::string what = std::string(fault_kind_name(op.kind)) + " #" + std::to_string(nth) + " (" +
                               op.name + ") fails with " + errno_name(error);
            // The image that becomes path.dir is the path file's; everything before it, the index's.
            rows.push_back({what,
                            Scenario::rebuild,
                            {op.kind, nth, 1, error, ""},
                            outcome->left,
                            op.name == "path.new" ? "CAN'T WRITE PATH FILE" : "CAN'T WRITE INDEX FILE"});
        }
    }
    // 3 renames, 3 creates, 4 writes, 2 deletes, 3 syncs and a lock at least
    ASSERT_GE(steps.size(), 16u);

    for (const FaultRow& row : rows) {
        SCOPED_TRACE(row.what);
        restore_old_generation();
        int16_t rc = 0;
        std::vector<FaultOp> trace;
        {
            FaultScope faults(row.plan);
            rc = run_scenario(row.scenario);
            if (row.scenario == Scenario::add_program) {
                EXPECT_EQ(message_line(), "CAN'T WRITE PATH FILE" + because(row.plan.error));
            }
            if (row.scenario == Scenario::save_configuration) {
                EXPECT_EQ(message_line(), "CAN'T WRITE INDEX FILE" + because(row.plan.error));
            }
            trace = fault_trace();
        }
        bool injected = false;
        for (const FaultOp& op : trace) injected |= op.failed;
        EXPECT_TRUE(injected) << "the fault never struck";

        const bool rebuilt = row.left != Left::old_generation;
        EXPECT_EQ(on_disk(dir), rebuilt ? new_gen : old_gen);
        EXPECT_EQ(file_or_absent(dir, "oldidx.dir"),
                  row.left == Left::new_and_old_index_copy ? old_gen.index : "<absent>");
        EXPECT_EQ(file_or_absent(dir, "oldpath.dir"),
                  row.left == Left::new_and_old_path_copy ? old_gen.path : "<absent>");
        EXPECT_FALSE(dir.exists("path.new"));
        // Nothing the scenario deleted is still held open (a handle of path.new left behind).
        EXPECT_EQ(deleted_files_open(dir.path), 0);
        if (row.scenario == Scenario::rebuild) {
            EXPECT_EQ(rc, rebuilt ? 0 : row.plan.kinds == FAULT_LOCK ? NOT_LOCKED : -1);
            const std::string failed = row.plan.kinds == FAULT_LOCK
                                           ? std::string("CAN'T LOCK INDEX: ") + std::strerror(row.plan.error)
                                           : row.failure + because(row.plan.error);
            EXPECT_EQ(message_line(), rebuilt ? "" : failed);
            // The tables are what path.dir holds.
            EXPECT_EQ(memory_image(), rebuilt ? new_gen.path : old_gen.path);
        }
        if (row.scenario == Scenario::add_program) {
            // The list in memory keeps the addition until path.dir is read again.
            EXPECT_EQ(path_header.program_count, 3);
            EXPECT_GE(search_index(), 1);
            EXPECT_EQ(program_names(), old_programs);
            EXPECT_FALSE(run_window(WIN_SELECTED_FILE));
            EXPECT_EQ(shown_programs(), old_programs) << screen_dump();
        }
        if (row.scenario == Scenario::save_configuration) {
            EXPECT_EQ(memory_image(), old_gen.path);
            EXPECT_STREQ(path_string(0), "\\T");
            EXPECT_EQ(path_header.color_scheme, SCHEME_COLOUR);
        }
        EXPECT_EQ(program_names(), old_programs);
    }
}

TEST_F(FaultTableTest, DirectoryReadsAndStatsThatFailLeaveAConsistentGeneration) {
    // A directory removed after it was opened reads as no directory and is skipped, an entry
    // gone before its stat is left out: the rebuild ends with index.dir and path.dir of one walk,
    // and what it lost is only what went. (Faults of the disk itself end the rebuild instead: see
    // walk_faults_test.cpp.) A stat that fails while the program's own files are looked up
    // ends it as a file that cannot be written does, with the old generation whole. The same
    // with the directories read ahead, where the reads of \T\A and \T\B and the stats of their
    // entries are made on other threads: a failure there is the directory's error, or leaves the
    // entry out, as when the rebuild's thread makes it.
    make_generations();
    std::vector<FaultOp> steps = rebuild_steps(true);
    uint32_t reads = 0;
    uint32_t stats = 0;
    for (const FaultOp& op : steps) {
        reads += op.kind == FAULT_DIR_READ;
        stats += op.kind == FAULT_STAT;
    }
    // \T, \T\A and \T\B, each a buffer of entries and the read that finds no more; 1,203
    // entries and the program's own files.
    ASSERT_EQ(reads, 6u);
    ASSERT_GE(stats, 1203u);
    struct Row {
        FaultKind kind;
        const char* name;  // only operations on this host name count ("": all of them)
        uint32_t nth;
        uint32_t times;  // 1: once (transient); 0: from then on (persistent)
        int16_t rc;      // the rebuild's result: what cannot be read or stated does not end it
        uint16_t most;   // records the index may hold at most
        uint16_t least;  // and at least
    };
    const uint16_t all = 2 + 600 + 601;
    const Row rows[] = {
        // The reads of \T\A and \T\B, the second of each once the entries are in.
        {FAULT_DIR_READ, "A", 1, 1, 0, all - 600, all - 600},
        {FAULT_DIR_READ, "A", 2, 1, 0, all - 600, all - 600},
        {FAULT_DIR_READ, "B", 1, 1, 0, all - 601, all - 601},
        {FAULT_DIR_READ, "B", 2, 1, 0, all - 601, all - 601},
        // \T is read before anything below it is asked for: every read after its two fails.
        {FAULT_DIR_READ, "", 3, 0, 0, 2, 2},
        // A stat that fails once is taken again by a new read of the directory; stats that keep
        // failing leave their entries out.
        {FAULT_STAT, "", 1, 1, 0, all, all - 1},
        {FAULT_STAT, "", 300, 1, 0, all, all - 1},
        {FAULT_STAT, "", 1000, 1, 0, all, all - 1},
        {FAULT_STAT, "f300", 1, 0, 0, all - 1, all - 1},
        {FAULT_STAT, "", 300, 0, 0, 299, 2},
    };
    for (int threads : {1, 8}) {
        dos_set_read_ahead(threads);
        for (const Row& row : rows) {
            std::string what = std::string(fault_kind_name(row.kind)) + " #" + std::to_string(row.nth) +
                               (row.name[0] ? std::string(" of ") + row.name : std::string()) +
                               (row.times == 1 ? " fails once" : " and every later one fail") + ", " +
                               std::to_string(threads) + " threads";
            SCOPED_TRACE(what);
            restore_old_generation(true);
            int16_t rc;
            {
                FaultScope faults({unsigned(row.kind), row.nth, row.times, ENOENT, row.name});
                rc = rebuild_index();
            }
            EXPECT_EQ(rc, row.rc);
            EXPECT_EQ(dos_last_errno(), ENOENT);
            EXPECT_EQ(program_names(), old_programs);
            EXPECT_TRUE(no_set_aside_files(dir));
            if (rc != 0) {
                EXPECT_EQ(message_line(), "CAN'T WRITE INDEX FILE");
                EXPECT_EQ(on_disk(dir), old_gen);
                continue;
            }
            EXPECT_TRUE(consistent_index(dir));
            EXPECT_EQ(memory_image(), dir.read("path.dir"));
            EXPECT_LE(path_header.record_count, row.most);
            EXPECT_GE(path_header.record_count, row.least);
        }
    }
    dos_set_read_ahead(0);
}

// What another program on the drive did while this one waited for the lock on the index files.
enum class Other {
    added_program,          // added \T\B\OTHER.EXE to the program list
    rebuilt_added_program,  // rebuilt the index of the tree as it is now, and added it
    chose_monochrome,       // chose the monochrome scheme and saved it
};

enum class IndexLeft {
    old_tree,     // the index of the tree as it was, in old_gen
    tree_now,     // the index of the tree as it is now, in new_gen
    other_start,  // an index of the new starting path
};

struct LockRow {
    const char* what;
    Scenario scenario;
    Other other;
    bool monochrome_here;  // this program chose monochrome before, without saving it
    IndexLeft index;       // the index.dir left
    const char* start;     // what path.dir holds afterwards
    uint16_t scheme;
    std::vector<std::string> programs;
};

// The lock is busy once: this program waits with a message, and meanwhile the other program
// changes the files. What this program then writes is what it changed, on top of that.
TEST_F(FaultTableTest, AChangeMadeAfterWaitingForTheLockKeepsWhatAnotherProgramSaved) {
    make_generations();
    const std::string other_program = "\\T\\B\\OTHER.EXE";
    const std::string viewer = old_programs[0];
    const std::string lister = old_programs[1];
    const std::vector<LockRow> rows = {
        {"a rebuild",
         Scenario::rebuild,
         Other::added_program,
         false,
         IndexLeft::tree_now,
         "\\T",
         SCHEME_COLOUR,
         {viewer, lister, other_program}},
        {"a rebuild with a scheme chosen here",
         Scenario::rebuild,
         Other::added_program,
         true,
         IndexLeft::tree_now,
         "\\T",
         SCHEME_MONOCHROME,
         {viewer, lister, other_program}},
        {"a rebuild after the other chose a scheme", Scenario::rebuild, Other::chose_monochrome, false,
         IndexLeft::tree_now, "\\T", SCHEME_MONOCHROME, old_programs},
        {"a new starting path",
         Scenario::save_configuration,
         Other::added_program,
         false,
         IndexLeft::other_start,
         "\\T\\A",
         SCHEME_COLOUR,
         {viewer, lister, other_program}},
        {"a program added",
         Scenario::add_program,
         Other::added_program,
         false,
         IndexLeft::old_tree,
         "\\T",
         SCHEME_COLOUR,
         {viewer, lister, other_program, "\\T\\A\\NEWVIEW.EXE"}},
        {"a program added after the other rebuilt",
         Scenario::add_program,
         Other::rebuilt_added_program,
         false,
         IndexLeft::tree_now,
         "\\T",
         SCHEME_COLOUR,
         {viewer, lister, other_program, "\\T\\A\\NEWVIEW.EXE"}},
        {"a program deleted",
         Scenario::delete_program,
         Other::added_program,
         false,
         IndexLeft::old_tree,
         "\\T",
         SCHEME_COLOUR,
         {lister, other_program}},
        {"a program deleted with a scheme chosen here",
         Scenario::delete_program,
         Other::added_program,
         true,
         IndexLeft::old_tree,
         "\\T",
         SCHEME_MONOCHROME,
         {lister, other_program}},
    };
    for (const LockRow& row : rows) {
        SCOPED_TRACE(row.what);
        restore_old_generation();
        if (row.monochrome_here) path_header.color_scheme = SCHEME_MONOCHROME;
        Generation others = row.other == Other::rebuilt_added_program ? new_gen : old_gen;
        PathFileHeader header;
        std::memcpy(&header, others.path.data(), sizeof header);
        if (row.other == Other::chose_monochrome) {
            header.color_scheme = SCHEME_MONOCHROME;
        } else {
            std::string slot(PROGRAM_SLOT_SIZE, '\0');
            slot.replace(0, other_program.size(), other_program);
            others.path.replace(size_t(PATH_FILE_SIZE) - PROGRAM_MAX * PROGRAM_SLOT_SIZE +
                                    header.program_count * PROGRAM_SLOT_SIZE,
                                PROGRAM_SLOT_SIZE, slot);
            ++header.program_count;
        }
        others.path.replace(0, sizeof header, reinterpret_cast<const char*>(&header), sizeof header);

        std::string waiting;
        {
            FaultScope busy_once({FAULT_LOCK, 1, 1, EWOULDBLOCK, ""}, [&](const FaultOp& op) {
                // The second try is the one that waits: the other program finishes meanwhile.
                if (op.kind != FAULT_LOCK || op.failed) return;
                waiting = message_line();
                dir.write("index.dir", others.index);
                dir.write("path.dir", others.path);
            });
            run_scenario(row.scenario);
        }
        EXPECT_EQ(waiting, "Index in use, wait..");
        EXPECT_TRUE(consistent_index(dir));
        if (row.index != IndexLeft::other_start) {
            EXPECT_EQ(dir.read("index.dir"),
                      row.index == IndexLeft::old_tree ? old_gen.index : new_gen.index);
        }
        EXPECT_TRUE(no_set_aside_files(dir));
        EXPECT_EQ(index_lock.depth, 0);
        ASSERT_EQ(load_path_file(), PATH_FILE_SIZE);
        EXPECT_STREQ(path_string(0), row.start);
        EXPECT_EQ(path_header.color_scheme, row.scheme);
        EXPECT_EQ(program_names(), row.programs);
    }
}

}  // namespace
