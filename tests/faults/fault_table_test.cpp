// Disk faults injected into the operations that keep DELVEX's state: every create, write,
// rename and delete of a rebuild failing in turn, a disk that stays full, a directory that
// cannot be written. Each row ends with index.dir, path.dir and the copies beside them checked
// byte for byte against the generation they must hold.
#include <errno.h>

#include <cstdio>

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

enum class Scenario { rebuild, add_program, save_configuration };

struct FaultRow {
    std::string what;
    Scenario scenario;
    FaultPlan plan;
    Left left;
};

// What a rebuild must leave when one of its host operations fails, by the operation's kind and
// the host name it works on.
struct StepOutcome {
    FaultKind kind;
    const char* name;
    Left left;
};
const StepOutcome step_outcomes[] = {
    // The old index cannot be moved aside: the rebuild stops before touching it.
    {FAULT_RENAME, "index.dir", Left::old_generation},
    // The old path.dir stays where it is until the new image replaces it in one rename.
    {FAULT_RENAME, "path.dir", Left::new_generation},
    {FAULT_CREATE, "index.dir", Left::old_generation},
    {FAULT_WRITE, "index.dir", Left::old_generation},
    {FAULT_CREATE, "path.new", Left::old_generation},
    {FAULT_WRITE, "path.new", Left::old_generation},
    {FAULT_RENAME, "path.new", Left::old_generation},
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
    uint32_t seen[16] = {};
    for (const FaultOp& op : steps) {
        if ((op.kind & FILE_FAULTS) == 0) continue;  // reads: the next test
        const StepOutcome* outcome = outcome_of(op);
        ASSERT_NE(outcome, nullptr) << "a step no row covers: " << fault_kind_name(op.kind) << " " << op.name;
        uint32_t nth = ++seen[op.kind];
        for (int error : {ENOSPC, EACCES}) {
            std::string what = std::string(fault_kind_name(op.kind)) + " #" + std::to_string(nth) + " (" +
                               op.name + ") fails with " + errno_name(error);
            rows.push_back({what, Scenario::rebuild, {op.kind, nth, 1, error, ""}, outcome->left});
        }
    }
    ASSERT_GE(steps.size(), 11u);  // 3 renames, 2 creates, 4 writes, 2 deletes at least

    for (const FaultRow& row : rows) {
        SCOPED_TRACE(row.what);
        restore_old_generation();
        int16_t rc = 0;
        std::vector<FaultOp> trace;
        {
            FaultScope faults(row.plan);
            switch (row.scenario) {
                case Scenario::rebuild:
                    rc = rebuild_index();
                    break;
                case Scenario::add_program: {
                    IndexRecord hit{};
                    std::strcpy(hit.name, "NEWVIEW.EXE");
                    hit.path_index = 1;  // \T\A
                    found_list.records[0] = hit;
                    found_list.count = 1;
                    bios_push_text("a");
                    EXPECT_FALSE(run_window(WIN_SELECTED_FILE));
                    EXPECT_EQ(message_line(), "CAN'T WRITE PATH FILE");
                    break;
                }
                case Scenario::save_configuration:
                    bios_push_key(0x50, 0);  // Down to STARTING PATH
                    bios_push_text("\\T\\A");
                    bios_push_key(0x51, 0);  // PgDn to the save field
                    bios_push_text("s");
                    EXPECT_TRUE(run_window(WIN_CONFIGURATION));  // saved, as far as the window knows
                    break;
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
        if (row.scenario == Scenario::rebuild) {
            EXPECT_EQ(rc, rebuilt ? 0 : -1);
            EXPECT_EQ(message_line(), rebuilt ? "" : "CAN'T WRITE INDEX FILE");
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
    // A directory that cannot be read is skipped, an entry whose stat fails while its directory
    // is read is left out: the rebuild ends with index.dir and path.dir of one walk, and what it
    // lost is only what failed. A stat that fails while the program's own files are looked up
    // ends it as a file that cannot be written does, with the old generation whole. The same
    // with the directories read ahead, where the reads of \T\A and \T\B and the stats of their
    // entries are made on other threads: a failure there is the directory's error, or leaves the
    // entry out, as when the rebuild's thread makes it.
    make_generations();
    std::vector<FaultOp> steps = rebuild_steps();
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
        uint16_t most;   // records the index may hold at most
        uint16_t least;  // and at least
    };
    const uint16_t all = 2 + 600 + 601;
    const Row rows[] = {
        // The reads of \T\A and \T\B, the second of each once the entries are in.
        {FAULT_DIR_READ, "A", 1, 1, all - 600, all - 600},
        {FAULT_DIR_READ, "A", 2, 1, all - 600, all - 600},
        {FAULT_DIR_READ, "B", 1, 1, all - 601, all - 601},
        {FAULT_DIR_READ, "B", 2, 1, all - 601, all - 601},
        // \T is read before anything below it is asked for: every read after its two fails.
        {FAULT_DIR_READ, "", 3, 0, 2, 2},
        // A stat that fails once is taken again by a new read of the directory; stats that keep
        // failing leave their entries out.
        {FAULT_STAT, "", 1, 1, all, all - 1},
        {FAULT_STAT, "", 300, 1, all, all - 1},
        {FAULT_STAT, "", 1000, 1, all, all - 1},
        {FAULT_STAT, "f300", 1, 0, all - 1, all - 1},
        {FAULT_STAT, "", 300, 0, 299, 2},
    };
    for (int threads : {1, 8}) {
        dos_set_read_ahead(threads);
        for (const Row& row : rows) {
            std::string what = std::string(fault_kind_name(row.kind)) + " #" + std::to_string(row.nth) +
                               (row.name[0] ? std::string(" of ") + row.name : std::string()) +
                               (row.times == 1 ? " fails once" : " and every later one fail") + ", " +
                               std::to_string(threads) + " threads";
            SCOPED_TRACE(what);
            restore_old_generation();
            int16_t rc;
            {
                FaultScope faults({unsigned(row.kind), row.nth, row.times, EIO, row.name});
                rc = rebuild_index();
            }
            EXPECT_EQ(dos_last_errno(), EIO);
            EXPECT_EQ(program_names(), old_programs);
            EXPECT_FALSE(dir.exists("oldidx.dir") || dir.exists("oldpath.dir") || dir.exists("path.new"));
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

}  // namespace
