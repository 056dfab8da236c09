// Launching a viewer from SELECTED FILE: the directory it runs in, its command line, the
// directory put back afterwards, the failures, and the screen rebuilt for FOUND FILES.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/host.h"
#include "shell/shell.h"
#include "viewers_fixture.h"

namespace {

std::string real(const std::string& path) {
    char out[PATH_MAX];
    return realpath(path.c_str(), out) ? std::string(out) : path;
}

// A host on which no child process really starts: fork gives FAKE_PID and runs nothing (or
// fails with EAGAIN), and the wait for FAKE_PID reports `status` after one interrupted try.
constexpr pid_t FAKE_PID = 4242;
struct FakeProcesses {
    bool fork_fails = false;
    int status = 0;
    int forks = 0;
    int waits = 0;
} fake;

void use_fake_processes() {
    dos_host.fork = [] {
        ++fake.forks;
        if (fake.fork_fails) errno = EAGAIN;
        return fake.fork_fails ? pid_t(-1) : FAKE_PID;
    };
    dos_host.wait = [](pid_t pid, int* status, int) {
        if (++fake.waits == 1) {
            errno = EINTR;
            return pid_t(-1);
        }
        if (pid != FAKE_PID) {
            errno = ECHILD;
            return pid_t(-1);
        }
        *status = fake.status;
        return pid;
    };
}

}  // namespace

class LaunchTest : public ViewerTest {
  public:
    std::string record;  // host path of what the viewer writes

    void TearDown() override {
        dos_host = dos_host_default;
        fake = FakeProcesses{};
    }

    void SetUp() override {
        ViewerTest::SetUp();
        record = dir.path + "/record.txt";
        dir.write("DOCS/A.TXT", "text\n");
        dir.mkdir("WORK");
        write_viewer("UTIL/VIEW.COM", "");
        ASSERT_EQ(dos_start(dir.path.c_str()), 0);  // a fresh look at the drive's contents
        set_paths({"\\", "\\DOCS", "\\UTIL", "\\WORK"});
        ASSERT_EQ(change_directory("\\WORK"), 0);
    }

    // A viewer script that records its argument count, its arguments and its directory, then
    // runs `extra` (for example a cd of its own).
    void write_viewer(const std::string& rel, const std::string& extra) const {
        dir.write(
            rel,
            "#!/bin/sh\n"
            "{ echo \"argc=$#\"; for a in \"$@\"; do echo \"arg=$a\"; done; echo \"cwd=$(pwd -P)\"; } > '" +
                record + "'\n" + extra + "\n");
        chmod((dir.path + "/" + rel).c_str(), 0755);
    }

    std::string current_directory() const {
        char buffer[64] = "?";
        EXPECT_EQ(get_current_directory(0, buffer), 0);
        return buffer;
    }

    // What the status line held before the launch: a launch that ran clears it.
    static void mark_status_line() {
        set_cursor(1, 0);
        put_text(0x07, "STATUS");
    }

    // The four frames with their titles, the help line, and no fields or prompts.
    static void expect_frames() {
        EXPECT_EQ(screen_text(2, 24, 35), " FIND FILES ");
        EXPECT_EQ(screen_text(3, 33, 45), " FOUND FILES ");
        EXPECT_EQ(screen_text(4, 31, 45), " SELECTED FILE ");
        EXPECT_EQ(screen_text(5, 33, 47), " CONFIGURATION ");
        EXPECT_EQ(screen_text(23, 5, 5 + int(std::strlen(help_text)) - 1), help_text);
        EXPECT_EQ(trimmed(screen_text(6, 10, 71)), "") << screen_dump();  // inside CONFIGURATION
        EXPECT_EQ(trimmed(screen_text(12, 10, 71)), "") << screen_dump();
    }
};

TEST_F(LaunchTest, ViewerRunsInItsDirectoryOnTheSelectedFile) {
    path_header.color_scheme = SCHEME_COLOUR;
    set_programs({"\\UTIL\\VIEW.COM"});
    set_hit("A.TXT", 1);
    found_list.count = 7;  // the list comes back as it was
    mark_status_line();

    EXPECT_EQ(run_window("\n"), KEY_F5);

    EXPECT_EQ(dir.read("record.txt"),
              "argc=1\narg=" + real(dir.path + "/DOCS/A.TXT") + "\ncwd=" + real(dir.path + "/UTIL") + "\n");
    const CommandTail& tail = viewer_state.command_tail;
    EXPECT_EQ(tail.count, 11);
    EXPECT_EQ(std::string(tail.text, 12), "\\DOCS\\A.TXT\r");
    EXPECT_EQ(current_directory(), "WORK");
    EXPECT_EQ(form.current_window, WIN_SELECTED_FILE);
    EXPECT_EQ(found_list.count, 7);

    // Blank in the colour scheme's clear attribute outside the windows, status line included.
    EXPECT_TRUE(rect_has_attr(24, 0, 24, 79, 0x17));
    EXPECT_TRUE(rect_has_attr(1, 0, 1, 79, 0x17));
    EXPECT_EQ(trimmed(screen_text(1, 0, 79)), "");
    EXPECT_EQ(message_line(), "");
    expect_frames();
    // Each frame in its own palette.
    EXPECT_EQ(screen_attrs(2, 3, 3)[0], colour_palettes[0].normal);
    EXPECT_EQ(screen_attrs(4, 7, 7)[0], colour_palettes[2].normal);
    EXPECT_EQ(screen_attrs(5, 9, 9)[0], colour_palettes[3].normal);
}

// The viewer cannot change this program's directory: ours is put back all the same.
TEST_F(LaunchTest, DirectoryIsBackAfterAViewerThatChangesItsOwn) {
    write_viewer("UTIL/VIEW.COM", "cd / && cd /tmp");
    set_programs({"\\UTIL\\VIEW.COM"});
    set_hit("A.TXT", 1);
    EXPECT_EQ(run_window("\n"), KEY_F5);
    ASSERT_TRUE(dir.exists("record.txt"));
    EXPECT_EQ(current_directory(), "WORK");
    char host[PATH_MAX];
    ASSERT_NE(getcwd(host, sizeof host), nullptr);
    EXPECT_EQ(real(host), real(dir.path + "/WORK"));
}

TEST_F(LaunchTest, RootViewerWithoutSelectedFile) {
    write_viewer("VIEW.COM", "");
    set_programs({"\\VIEW.COM"});
    EXPECT_EQ(run_window("\n"), KEY_F5);
    EXPECT_EQ(std::string(viewer_state.program_directory), "\\");
    EXPECT_EQ(dir.read("record.txt"), "argc=0\ncwd=" + real(dir.path) + "\n");
    EXPECT_EQ(viewer_state.command_tail.count, 0);
    EXPECT_EQ(viewer_state.command_tail.text[0], '\r');
}

TEST_F(LaunchTest, FailedLaunches) {
    dir.write("UTIL/PLAIN.COM", "not a program\n");
    chmod((dir.path + "/UTIL/PLAIN.COM").c_str(), 0755);
    dir.write("UTIL/NOEXEC.COM", "#!/bin/sh\necho ran > '" + record + "'\n");
    chmod((dir.path + "/UTIL/NOEXEC.COM").c_str(), 0644);
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    ASSERT_EQ(change_directory("\\WORK"), 0);

    struct {
        const char* what;
        std::vector<std::string> programs;
        std::string message;
        bool cleared;  // the screen was cleared: the viewer's directory was reached
    } const cases[] = {
        {"an empty list", {}, "CAN'T EXECUTE", false},
        {"a directory that is gone", {"\\GONE\\VIEW.COM"}, "CAN'T EXECUTE \\GONE\\VIEW.COM", false},
        {"a file that is no program", {"\\UTIL\\PLAIN.COM"}, "CAN'T EXECUTE \\UTIL\\PLAIN.COM", true},
        {"a script without execute permission",
         {"\\UTIL\\NOEXEC.COM"},
         "CAN'T EXECUTE \\UTIL\\NOEXEC.COM",
         true},
        {"a program that is not there", {"\\UTIL\\NONE.COM"}, "CAN'T EXECUTE \\UTIL\\NONE.COM", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bios_use_headless();
        reset_console();
        detect_video_mode();
        reset_viewers();
        set_programs(c.programs);
        set_hit("A.TXT", 1);
        mark_status_line();
        EXPECT_EQ(run_window("\n"), KEY_F5);
        EXPECT_EQ(message_line(), c.message);
        EXPECT_EQ(screen_text(1, 0, 5) == "STATUS", !c.cleared);
        EXPECT_FALSE(dir.exists("record.txt"));
        EXPECT_EQ(current_directory(), "WORK");
        EXPECT_EQ(form.current_window, WIN_SELECTED_FILE);
        expect_frames();
    }
}

// A viewer that ran but failed is named on the message line with how it ended; one that
// ended well leaves the message line empty.
TEST_F(LaunchTest, HowAFailedViewerEndedIsOnTheMessageLine) {
    struct {
        const char* ending;
        std::string message;
    } const cases[] = {
        {"exit 0", ""},
        {"echo 'cannot open it' >&2; exit 3", "\\UTIL\\VIEW.COM ENDED WITH STATUS 3"},
        {"exit 255", "\\UTIL\\VIEW.COM ENDED WITH STATUS 255"},
        {"kill -9 $$", "\\UTIL\\VIEW.COM ENDED BY SIGNAL 9"},
        {"kill -INT $$; sleep 5", "\\UTIL\\VIEW.COM ENDED BY SIGNAL 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        write_viewer("UTIL/VIEW.COM", c.ending);
        bios_use_headless();
        reset_console();
        detect_video_mode();
        reset_viewers();
        set_programs({"\\UTIL\\VIEW.COM"});
        set_hit("A.TXT", 1);
        mark_status_line();
        EXPECT_EQ(run_window("\n"), KEY_F5);
        ASSERT_TRUE(dir.exists("record.txt")) << "the viewer ran";
        std::remove(record.c_str());
        EXPECT_EQ(message_line(), c.message);
        EXPECT_EQ(trimmed(screen_text(1, 0, 79)), "") << "the screen was cleared";
        EXPECT_EQ(current_directory(), "WORK");
        expect_frames();
    }
}

// The host cannot give the viewer a process: the cannot-start path, with the directory and
// the terminal given back and the screen rebuilt as after any launch that reached the viewer.
TEST_F(LaunchTest, AFailedForkIsAViewerThatCannotStart) {
    set_programs({"\\UTIL\\VIEW.COM"});
    set_hit("A.TXT", 1);
    mark_status_line();
    fake.fork_fails = true;
    use_fake_processes();

    EXPECT_EQ(run_window("\n"), KEY_F5);

    EXPECT_EQ(fake.forks, 1);
    EXPECT_EQ(message_line(), "CAN'T EXECUTE \\UTIL\\VIEW.COM");
    EXPECT_EQ(trimmed(screen_text(1, 0, 79)), "") << "the screen was cleared";
    EXPECT_EQ(current_directory(), "WORK");
    char host[PATH_MAX];
    ASSERT_NE(getcwd(host, sizeof host), nullptr);
    EXPECT_EQ(real(host), real(dir.path + "/WORK"));
    EXPECT_EQ(bios_headless_log.hand_overs, 1);
    EXPECT_FALSE(bios_headless_log.handed_over) << "the terminal is taken back";
    EXPECT_EQ(bios_headless_log.holds, 0);
    EXPECT_EQ(form.current_window, WIN_SELECTED_FILE);
    expect_frames();
}

// How the wait says the viewer ended, without a real child: its return code, the message line
// and whether its output was held for a key (only after a viewer that failed).
TEST_F(LaunchTest, HowTheWaitSaysTheViewerEndedIsWhatTheLaunchShows) {
    static_assert(WIFSIGNALED(SIGKILL) && WTERMSIG(SIGKILL) == SIGKILL && WIFEXITED(3 << 8));
    struct {
        const char* what;
        int status;
        uint16_t code;
        std::string message;
        int holds;
    } const cases[] = {
        {"killed", SIGKILL, 0x200 | SIGKILL, "\\UTIL\\VIEW.COM ENDED BY SIGNAL 9", 1},
        {"interrupted", SIGINT, 0x100 | SIGINT, "\\UTIL\\VIEW.COM ENDED BY SIGNAL 2", 1},
        {"terminated", SIGTERM, 0x200 | SIGTERM, "\\UTIL\\VIEW.COM ENDED BY SIGNAL 15", 1},
        {"exit 3", 3 << 8, 3, "\\UTIL\\VIEW.COM ENDED WITH STATUS 3", 1},
        {"exit 0", 0, 0, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bios_use_headless();
        reset_console();
        detect_video_mode();
        reset_viewers();
        set_programs({"\\UTIL\\VIEW.COM"});
        set_hit("A.TXT", 1);
        fake = FakeProcesses{};
        fake.status = c.status;
        use_fake_processes();

        EXPECT_EQ(run_window("\n"), KEY_F5);

        EXPECT_EQ(fake.waits, 2) << "an interrupted wait is made again";
        EXPECT_EQ(get_return_code(), c.code);
        EXPECT_EQ(message_line(), c.message);
        EXPECT_EQ(bios_headless_log.holds, c.holds);
        EXPECT_FALSE(bios_headless_log.handed_over);
        EXPECT_EQ(current_directory(), "WORK");
        expect_frames();
    }
}

// The directory that was current disappears while the viewer runs.
TEST_F(LaunchTest, DirectoryThatCannotBeMadeCurrentAgain) {
    write_viewer("UTIL/VIEW.COM", "rmdir '" + dir.path + "/WORK'");
    set_programs({"\\UTIL\\VIEW.COM"});
    set_hit("A.TXT", 1);
    EXPECT_EQ(run_window("\n"), KEY_F5);
    EXPECT_FALSE(dir.exists("WORK"));
    EXPECT_EQ(message_line(), "CAN'T RETURN TO PATH");
    EXPECT_EQ(current_directory(), "UTIL");
}

// The argument text reaches the file-name parser through the command tail: the first block
// gets the name before any separator, the second one what follows.
TEST_F(LaunchTest, FileControlBlocksComeFromTheTail) {
    set_programs({"\\UTIL\\VIEW.COM"});
    EXPECT_NE(run_program("\\UTIL\\VIEW.COM", "one.txt two.doc"), -1);
    auto fcb_name = [](const FileControlBlock& f) {
        return std::string(f.name, sizeof f.name) + "." + std::string(f.extension, sizeof f.extension);
    };
    EXPECT_EQ(fcb_name(viewer_state.fcb1), "ONE     .TXT");
    EXPECT_EQ(fcb_name(viewer_state.fcb2), "TWO     .DOC");
    EXPECT_EQ(viewer_state.exec_block.command_tail, &viewer_state.command_tail);
    EXPECT_EQ(viewer_state.command_tail.count, 15);
    EXPECT_EQ(dir.read("record.txt"),
              "argc=2\narg=one.txt\narg=two.doc\ncwd=" + real(dir.path + "/WORK") + "\n");
}

// A file name that begins with '-' reaches the viewer as a name, never as an option: in the tail
// with ".\" before it (still the same entry of the drive), a host argument with "./".
TEST_F(LaunchTest, ANameThatBeginsWithADashIsNoOption) {
    dir.write("WORK/-X/A.TXT", "x");
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    ASSERT_EQ(change_directory("\\WORK"), 0);
    struct {
        const char* name;
        const char* host_argument;
        std::string receives;
    } const cases[] = {
        {"-X\\A.TXT", nullptr, real(dir.path + "/WORK/-X/A.TXT")},
        {"-NOSUCH", nullptr, ".\\-NOSUCH"},
        {"-NOSUCH", "-GONE\\A.TXT", "./-GONE\\A.TXT"},
        {"\\NOSUCH", nullptr, "\\NOSUCH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        viewer_state.host_argument = c.host_argument;
        EXPECT_NE(run_program("\\UTIL\\VIEW.COM", c.name), -1);
        EXPECT_EQ(dir.read("record.txt"),
                  "argc=1\narg=" + c.receives + "\ncwd=" + real(dir.path + "/WORK") + "\n");
    }
}
