// Two programs on one drive at once, as forked processes with state of their own, set off
// together: each rebuilds the index again and again and adds a program after every rebuild, with
// the same or with different starting paths. The pair left is always of one rebuild, and every
// program either of them added is in the list.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "faults_fixture.h"

namespace {

constexpr int ROUNDS = 4;  // two programs add four each: the list's eight slots

struct TwoProgramsTest : FaultsTest {
    // One program's run: waits on `go` until both are ready, then for each round sets its
    // starting path (as the user would in CONFIGURATION), rebuilds, and adds a program named
    // after it and the round. Ends the process: 0, or 1 when a step reported a failure.
    [[noreturn]] void run_program(int go, const char* start, char tag) const {
        char byte;
        if (read(go, &byte, 1) != 0) _exit(3);  // the write end is closed to start both at once
        if (reset_program_state(window_table, dir.path.c_str()) != 0) _exit(2);
        reset_viewers();
        int failures = 0;
        load_path_file();
        for (int round = 0; round < ROUNDS; ++round) {
            set_start(start);
            if (rebuild_index() != 0) ++failures;
            add_found_program((tag + std::to_string(round) + ".EXE").c_str(), 0);
            if (message_line() != "") ++failures;
        }
        _exit(failures == 0 ? 0 : 1);
    }

    // The names of the files (not directories) in index.dir.
    std::vector<std::string> indexed_files() const {
        std::vector<std::string> names;
        for (const IndexRecord& r : index_records(dir))
            if ((r.attribute & ATTR_DIRECTORY) == 0) names.emplace_back(r.name);
        return names;
    }
};

TEST_F(TwoProgramsTest, RebuildingTogetherLeavesOnePairAndEveryProgram) {
    // Files F* below \T\A and G* below \T\B, enough for a rebuild of several chunks.
    for (int i = 0; i < 700; ++i) {
        dir.write("T/A/f" + std::to_string(i), "");
        dir.write("T/B/g" + std::to_string(i), "");
    }
    struct {
        const char* what;
        const char* start_1;
        const char* start_2;
    } const cases[] = {
        {"different starting paths", "\\T\\A", "\\T\\B"},
        {"the same starting path", "\\T\\A", "\\T\\A"},
    };
    for (const auto& c : cases) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            SCOPED_TRACE(std::string(c.what) + ", attempt " + std::to_string(attempt + 1));
            for (const char* name : {"index.dir", "path.dir"}) std::remove((dir.path + "/" + name).c_str());
            int go[2];
            ASSERT_EQ(pipe(go), 0);
            pid_t first = fork();
            ASSERT_GE(first, 0);
            if (first == 0) {
                close(go[1]);
                run_program(go[0], c.start_1, 'P');
            }
            pid_t second = fork();
            ASSERT_GE(second, 0);
            if (second == 0) {
                close(go[1]);
                run_program(go[0], c.start_2, 'Q');
            }
            close(go[0]);
            close(go[1]);  // both go
            for (pid_t child : {first, second}) {
                int status = 0;
                ASSERT_EQ(waitpid(child, &status, 0), child);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
            }

            fresh_state();
            EXPECT_TRUE(consistent_index(dir));
            ASSERT_EQ(load_path_file(), PATH_FILE_SIZE);
            // The path table and the records are of one rebuild: every file lies below path 0.
            const std::string start = path_string(0);
            ASSERT_TRUE(start == c.start_1 || start == c.start_2) << start;
            const char letter = start == "\\T\\A" ? 'F' : 'G';
            std::vector<std::string> files = indexed_files();
            EXPECT_EQ(files.size(), 700u);
            for (const std::string& name : files)
                ASSERT_EQ(name[0], letter) << name << " in the index of " << start;
            // Every program added survives the other's rebuilds and saves.
            std::vector<std::string> programs = program_names();
            std::sort(programs.begin(), programs.end());
            std::vector<std::string> expected;
            for (char tag : {'P', 'Q'}) {
                const char* own_start = tag == 'P' ? c.start_1 : c.start_2;
                for (int round = 0; round < ROUNDS; ++round)
                    expected.push_back(std::string(own_start) + "\\" + tag + std::to_string(round) + ".EXE");
            }
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(programs, expected);
            EXPECT_TRUE(no_set_aside_files(dir));
        }
    }
}

}  // namespace
