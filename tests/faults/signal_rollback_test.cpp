// A signal that ends the program in the middle of a rebuild, headless: a child process rebuilds,
// its directories read ahead on eight threads, and raises SIGTERM, SIGHUP or SIGINT just before
// one of the rebuild's file operations; it must die of that signal and leave one whole generation
// of index.dir and path.dir behind. And a child killed with SIGKILL at such a step, after which
// the next start-up puts things right.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fault_plan.h"
#include "faults_fixture.h"

namespace {

enum class Left {
    old_generation,        // put back by the rollback, nothing beside it
    new_and_both_copies,   // the new generation was whole: oldidx.dir and oldpath.dir not yet deleted
    new_and_old_path_copy  // ... and oldidx.dir already deleted
};

struct SignalStep {
    FaultKind kind;
    const char* name;
    Left left;
};
// Where the rebuild stands when the signal comes, by the operation it was about to make.
const SignalStep signal_steps[] = {
    {FAULT_LOCK, FAULT_DIRECTORY, Left::old_generation},  // taking the lock: nothing moved yet
    {FAULT_RENAME, "path.dir", Left::old_generation},     // during the rotation
    {FAULT_RENAME, "index.dir", Left::old_generation},    // between its two renames
    {FAULT_CREATE, "index.dir", Left::old_generation},
    {FAULT_WRITE, "index.dir", Left::old_generation},
    {FAULT_SYNC, "index.dir", Left::old_generation},
    {FAULT_CREATE, "path.new", Left::old_generation},
    {FAULT_WRITE, "path.new", Left::old_generation},
    {FAULT_SYNC, "path.new", Left::old_generation},
    {FAULT_RENAME, "path.new", Left::old_generation},
    // The new path.dir is in place, but the rollback still stands until the rebuild is done.
    {FAULT_SYNC, FAULT_DIRECTORY, Left::old_generation},
    {FAULT_DELETE, "oldidx.dir", Left::new_and_both_copies},
    {FAULT_DELETE, "oldpath.dir", Left::new_and_old_path_copy},
};

const char* signal_name(int sig) {
    return sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : sig == SIGINT ? "SIGINT" : "?";
}

using SignalRollbackTest = TwoGenerationsTest;

TEST_F(SignalRollbackTest, SignalAtAnyStepLeavesOneWholeGeneration) {
    make_generations();
    std::vector<FaultOp> steps = rebuild_steps();

    // The file operations are the steps, numbered among themselves: they are all made by the
    // rebuild's own thread, in the same order whether directories are read ahead or not.
    std::vector<FaultOp> file_steps;
    for (const FaultOp& op : steps)
        if (op.kind & FILE_FAULTS) file_steps.push_back(op);
    steps = file_steps;
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        for (size_t at = 0; at < steps.size(); ++at) {
            const SignalStep* step = nullptr;
            for (const SignalStep& s : signal_steps)
                if (s.kind == steps[at].kind && steps[at].name == s.name) step = &s;
            ASSERT_NE(step, nullptr) << "a step no row covers: " << steps[at].name;
            SCOPED_TRACE(std::string(signal_name(sig)) + " before " + fault_kind_name(step->kind) + " of " +
                         step->name + " (operation " + std::to_string(at + 1) + ")");
            restore_old_generation();

            // The child rebuilds with its directories read ahead on threads of its own; this
            // process has none when it forks (a child of a process with threads may start none
            // under ThreadSanitizer).
            dos_set_read_ahead(1);
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                dos_set_read_ahead(8);
                signal(sig, SIG_DFL);  // as a program started normally has it
                size_t seen = 0;
                FaultScope watch(FaultPlan{}, [&](const FaultOp& op) {
                    if ((op.kind & FILE_FAULTS) && seen++ == at) raise(sig);
                });
                rebuild_index();
                _exit(0);  // the signal never ended the rebuild
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "wait status " << status;

            const bool rebuilt = step->left != Left::old_generation;
            EXPECT_EQ(on_disk(dir), rebuilt ? new_gen : old_gen);
            EXPECT_EQ(file_or_absent(dir, "oldidx.dir"),
                      step->left == Left::new_and_both_copies ? old_gen.index : "<absent>");
            EXPECT_EQ(file_or_absent(dir, "oldpath.dir"), rebuilt ? old_gen.path : "<absent>");
            EXPECT_FALSE(dir.exists("path.new"));
        }
    }
}

// SIGKILL (the OOM killer, a power loss) runs no rollback: the rebuild stops dead, held just
// before one of its file operations, and the next start-up has to put things right before it
// decides anything: the previous generation is back, or the new one is whole, with the settings.
TEST_F(SignalRollbackTest, SigkillAtAnyStepLeavesWhatTheNextStartUpPutsRight) {
    make_generations();
    std::vector<FaultOp> steps;
    // The file operations are the steps, made by the rebuild's own thread in the same order
    // whether directories are read ahead or not.
    for (const FaultOp& op : rebuild_steps())
        if (op.kind & FILE_FAULTS) steps.push_back(op);
    // Which operation commits the new generation.
    size_t commit = steps.size();
    for (size_t at = 0; at < steps.size(); ++at)
        if (steps[at].kind == FAULT_RENAME && steps[at].name == "path.new") commit = at;
    ASSERT_LT(commit, steps.size());

    for (size_t at = 0; at < steps.size(); ++at) {
        SCOPED_TRACE(std::string("SIGKILL before ") + fault_kind_name(steps[at].kind) + " of " +
                     steps[at].name + " (operation " + std::to_string(at + 1) + ")");
        restore_old_generation();
        int held[2];
        ASSERT_EQ(pipe(held), 0);
        // This process has no threads of its own when it forks (a child of a process with
        // threads may start none under ThreadSanitizer); the child reads ahead on eight.
        dos_set_read_ahead(1);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dos_set_read_ahead(8);
            close(held[0]);
            size_t seen = 0;
            FaultScope watch(FaultPlan{}, [&](const FaultOp& op) {
                if (!(op.kind & FILE_FAULTS) || seen++ != at) return;
                ssize_t told = write(held[1], "k", 1);
                (void)told;
                for (;;) pause();
            });
            rebuild_index();
            _exit(0);  // the step was never reached
        }
        close(held[1]);
        char byte = 0;
        EXPECT_EQ(read(held[0], &byte, 1), 1) << "the rebuild never reached the step";
        close(held[0]);
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;

        // The next run of the program.
        fresh_state();
        start_up();
        const bool committed = at > commit;
        EXPECT_EQ(on_disk(dir), committed ? new_gen : old_gen);
        EXPECT_TRUE(consistent_index(dir));
        EXPECT_STREQ(path_string(0), "\\T");
        EXPECT_EQ(path_header.color_scheme, SCHEME_COLOUR);
        EXPECT_EQ(program_names(), old_programs);
        // Copies left beside a whole new generation are deleted too.
        EXPECT_TRUE(no_set_aside_files(dir));
    }
}

// With no rollback armed the signals keep their dispositions: the builder leaves none of its
// handlers behind after a rebuild, whether it succeeded or gave up.
TEST_F(SignalRollbackTest, RebuildLeavesTheSignalDispositionsAsTheyWere) {
    make_generations();
    struct sigaction before[3];
    const int sigs[] = {SIGTERM, SIGHUP, SIGINT};
    for (int i = 0; i < 3; ++i) sigaction(sigs[i], nullptr, &before[i]);
    restore_old_generation();
    EXPECT_EQ(rebuild_index(), 0);
    set_start("\\NOSUCH");
    EXPECT_EQ(rebuild_index(), -1);
    for (int i = 0; i < 3; ++i) {
        struct sigaction now;
        sigaction(sigs[i], nullptr, &now);
        EXPECT_EQ(now.sa_handler, before[i].sa_handler) << signal_name(sigs[i]);
    }
}

}  // namespace
