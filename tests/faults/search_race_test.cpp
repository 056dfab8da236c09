// Searches in this process while another program on the drive, a forked process with state of
// its own, rebuilds the index of the same tree again and again: every search reads one
// generation whole, so each finds every file of the tree, with the rebuilds' directories read
// ahead by one thread and by eight.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "faults_fixture.h"

namespace {

constexpr int DIRECTORIES = 3;
constexpr int FILES_PER_DIRECTORY = 700;  // the index spans several chunks of 510 records
constexpr int SEARCHES = 100;             // for each thread count

struct SearchRaceTest : FaultsTest {
    // The other program: rebuilds with a short pause after each (as a user pressing I would),
    // writing a byte to `done` after each, until the write end of `stop` is closed. Ends the
    // process: 0, or 1 when a rebuild failed.
    [[noreturn]] void rebuild_until_stopped(int stop, int done, int threads) const {
        if (reset_program_state(window_table, dir.path.c_str()) != 0) _exit(2);
        dos_set_read_ahead(threads);
        load_path_file();
        fcntl(stop, F_SETFL, O_NONBLOCK);
        int failures = 0;
        char byte = 0;
        while (read(stop, &byte, 1) < 0) {
            if (rebuild_index() != 0) ++failures;
            if (write(done, &byte, 1) != 1) ++failures;
            usleep(15000);
        }
        _exit(failures == 0 ? 0 : 1);
    }
};

TEST_F(SearchRaceTest, EverySearchDuringAnotherProgramsRebuildsFindsTheWholeTree) {
    for (int d = 0; d < DIRECTORIES; ++d)
        for (int i = 0; i < FILES_PER_DIRECTORY; ++i)
            dir.write("D" + std::to_string(d) + "/f" + std::to_string(i), "");
    settle();
    // This process starts no thread of its own: a forked child may then start its own (the
    // thread sanitizer refuses threads in a child of a process that has some).
    dos_set_read_ahead(1);
    ASSERT_EQ(rebuild_index(), 0);
    const uint16_t files = DIRECTORIES * FILES_PER_DIRECTORY;

    for (int threads : {1, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads reading ahead in the other program");
        int stop[2];
        int done[2];
        ASSERT_EQ(pipe(stop), 0);
        ASSERT_EQ(pipe(done), 0);
        pid_t other = fork();
        ASSERT_GE(other, 0);
        if (other == 0) {
            close(stop[1]);
            close(done[0]);
            rebuild_until_stopped(stop[0], done[1], threads);
        }
        close(stop[0]);
        close(done[1]);
        char byte;
        ASSERT_EQ(read(done[0], &byte, 1), 1);  // its first rebuild is over: the race is on
        int wrong = 0;
        std::string first_wrong;
        for (int k = 0; k < SEARCHES; ++k) {
            set_find_defaults();  // every file of the tree
            search_index();
            if (found_list.count != files || message_line() != "") {
                if (wrong++ == 0)
                    first_wrong = "search " + std::to_string(k + 1) + " found " +
                                  std::to_string(found_list.count) + " with message '" + message_line() + "'";
            }
            clear_message();
            usleep(3000);  // as a user's next search comes: the other program's turn meanwhile
        }
        close(stop[1]);
        int status = 0;
        ASSERT_EQ(waitpid(other, &status, 0), other);
        int rebuilds = 0;
        while (read(done[0], &byte, 1) == 1) ++rebuilds;
        close(done[0]);
        // The searches ran while the other program rebuilt, many times over.
        EXPECT_GE(rebuilds, 5);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
        EXPECT_EQ(wrong, 0) << "of " << SEARCHES << "; the first: " << first_wrong;
        EXPECT_TRUE(consistent_index(dir));
        EXPECT_TRUE(no_set_aside_files(dir));
    }
    dos_set_read_ahead(0);
}

}  // namespace
