// Programs, clock and the end of the run: exec_program with its argument vector, directory and
// return code; get_date and its fixed test clock; terminate caught by a test.
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bios/bios.h"
#include "dos/host.h"
#include "dos_fixture.h"

namespace {

// Builds a tail the way DOS lays it out: a count byte, the text, then a carriage return that the
// count leaves out. "x" gives count 1 and the characters 'x', '\r'. The text must be short enough
// that it and its '\r' fit in t.text.
CommandTail tail_of(const std::string& text) {
    CommandTail t{};
    t.count = uint8_t(text.size());
    std::memcpy(t.text, text.data(), text.size());
    t.text[text.size()] = '\r';
    return t;
}

// A drive with a script that writes its working directory and arguments to `out`.
struct ProgramDrive {
    ScratchDir outside;  // the script's report lands here, off the drive
    ScratchDir drive;
    std::string out;
    ProgramDrive() {
        out = outside.path + "/report.txt";
        // The braces let one redirection take both the directory and the arguments, one per line.
        // The exit code is 7 unless EXIT_WITH is set and not empty.
        drive.write("bin/show",
                    "#!/bin/sh\n{ pwd -P; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" + out +
                        "'\nexit \"${EXIT_WITH:-7}\"\n");
        chmod((drive.path + "/bin/show").c_str(), 0755);
        drive.write("docs/a.txt", "a");
        // A shell that expanded this name would run touch and create "pwned". Its DOS name is
        // A_B$(T~1.TXT: ';' becomes '_', the blank is dropped, and six characters of the base stay
        // before ~1.
        drive.write("docs/a;b$(touch pwned).txt", "tricky");
        bios_use_headless();
    }
    // Fills both control blocks from the tail, the second parse going on where the first stopped.
    // For "C:\DOCS\A.TXT" the first stops at the backslash, so both names stay blank. The block
    // points to locals, which live until exec_program returns.
    int16_t run(const char* program, const std::string& tail, const char* const* environment = nullptr) {
        CommandTail t = tail_of(tail);
        FileControlBlock f1{}, f2{};
        const char* rest = parse_file_name(t.text, &f1);
        parse_file_name(rest, &f2);
        ExecBlock block{environment, &t, &f1, &f2};
        return exec_program(program, &block);
    }
};

TEST(DosPrograms, ScriptGetsHostPathsAndRunsInTheCurrentDirectory) {
    ProgramDrive p;
    ASSERT_EQ(dos_start(p.drive.path.c_str()), 0);
    ASSERT_EQ(change_directory("\\BIN"), 0);
    // A blank and a tab both part arguments. The two DOS paths reach the script as host paths;
    // "-x" and "nothere" arrive unchanged.
    ASSERT_EQ(p.run("\\BIN\\SHOW", "C:\\DOCS\\A.TXT -x\tnothere \\DOCS\\A_B$(T~1.TXT"), 0);
    // The script's pwd -P prints a path with links resolved, so the expected text needs the
    // resolved root too.
    std::string drive = real_path(p.drive.path);
    EXPECT_EQ(p.outside.read("report.txt"), drive + "/bin\n" + drive + "/docs/a.txt\n-x\nnothere\n" + drive +
                                                "/docs/a;b$(touch pwned).txt\n");
    EXPECT_FALSE(p.drive.exists("bin/pwned")) << "no shell ever saw the name";
    EXPECT_EQ(get_return_code(), 7);
    EXPECT_EQ(current_dos_dir(), "BIN");
}

TEST(DosPrograms, ReturnCodeTellsHowTheProgramEnded) {
    ProgramDrive p;
    ASSERT_EQ(dos_start(p.drive.path.c_str()), 0);
    // The script signals itself ($$) with the signal named in its tail; the sleep keeps it from
    // ending normally first.
    p.drive.write("bin/sig", "#!/bin/sh\nkill -$1 $$\nsleep 5\n");
    chmod((p.drive.path + "/bin/sig").c_str(), 0755);
    struct {
        const char* program;
        const char* tail;
        // The high byte tells how the program ended: 0 for an exit, 1 for SIGINT, 2 for the other
        // signals here. The low byte is the exit code or signal number, so SIGTERM (15) gives
        // 0x20F.
        uint16_t code;
    } cases[] = {
        {"\\BIN\\SHOW", "", 7},
        {"\\BIN\\SIG", "INT", 0x100 | SIGINT},
        {"\\BIN\\SIG", "TERM", 0x200 | SIGTERM},
        {"\\BIN\\SIG", "KILL", 0x200 | SIGKILL},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(p.run(c.program, c.tail), 0) << c.program << " " << c.tail;
        EXPECT_EQ(get_return_code(), c.code) << c.program << " " << c.tail;
    }
    // The environment handed over reaches the program.
    const char* env[] = {"EXIT_WITH=300", nullptr};
    ASSERT_EQ(p.run("\\BIN\\SHOW", "", env), 0);
    // An exit status keeps only its low eight bits: 300 comes back as 44.
    EXPECT_EQ(get_return_code(), 300 & 0xFF);
}

TEST(DosPrograms, OnlyExecutableProgramsOnTheDriveStart) {
    ProgramDrive p;
    p.drive.write("bin/plain.sh", "#!/bin/sh\nexit 0\n");  // not executable
    p.drive.write("bin/data", "just text\n");
    chmod((p.drive.path + "/bin/data").c_str(), 0755);  // executable, but no program
    ASSERT_EQ(symlink("/bin/true", (p.drive.path + "/bin/true").c_str()), 0);
    ASSERT_EQ(dos_start(p.drive.path.c_str()), 0);
    // In the last path ".." at the root stays at the root, so it means SH in the drive's own BIN,
    // which does not exist, and not the host's shell.
    for (const char* bad :
         {"\\BIN\\PLAIN.SH", "\\BIN\\DATA", "\\BIN\\NOSUCH", "\\BIN", "", "\\..\\..\\bin\\sh"})
        EXPECT_EQ(p.run(bad, "x"), -1) << bad;
    EXPECT_EQ(p.run("\\BIN\\TRUE", ""), 0) << "an ELF binary, through a link";
    EXPECT_EQ(get_return_code(), 0);
    EXPECT_EQ(resize_memory(0x1000), 0);
}

// The host refuses a process (the user's process limit): the program does not start, and
// nothing of the attempt stays behind: no descriptor, Ctrl+C as it was, the terminal back.
TEST(DosPrograms, AForkThatFailsStartsNothingAndLeavesNothingChanged) {
    ProgramDrive p;
    ASSERT_EQ(dos_start(p.drive.path.c_str()), 0);
    ASSERT_EQ(change_directory("\\BIN"), 0);
    struct sigaction before_int = {};
    ASSERT_EQ(sigaction(SIGINT, nullptr, &before_int), 0);
    // dup returns the lowest free descriptor. Taking that number before and after the attempt
    // shows a leak: a descriptor left open would occupy it and push the second dup higher.
    const int next_fd = dup(0);
    close(next_fd);

    // Static because the hooks are plain function pointers, so their lambdas cannot capture a
    // local. It is set to 0 apart from its declaration so that a repeated run starts afresh.
    static int exec_calls;
    exec_calls = 0;
    dos_host.fork = [] {
        errno = EAGAIN;
        return pid_t(-1);
    };
    dos_host.exec = [](const char*, char* const*, char* const*) {
        ++exec_calls;
        return -1;
    };
    EXPECT_EQ(p.run("\\BIN\\SHOW", "x"), -1);
    // The real calls must be back before the last start below, which needs a working fork and
    // exec.
    dos_host = dos_host_default;

    EXPECT_EQ(dos_last_errno(), EAGAIN);
    EXPECT_EQ(exec_calls, 0);
    EXPECT_FALSE(p.outside.exists("report.txt")) << "the script never ran";
    const int after_fd = dup(0);
    close(after_fd);
    EXPECT_EQ(after_fd, next_fd) << "the report pipe and the directory are closed";
    struct sigaction after_int = {};
    ASSERT_EQ(sigaction(SIGINT, nullptr, &after_int), 0);
    EXPECT_EQ(after_int.sa_handler, before_int.sa_handler);
    EXPECT_EQ(bios_headless_log.hand_overs, 1);
    EXPECT_FALSE(bios_headless_log.handed_over) << "the terminal is taken back";
    EXPECT_EQ(bios_headless_log.holds, 0);
    EXPECT_EQ(current_dos_dir(), "BIN");
    // The next start works as ever.
    EXPECT_EQ(p.run("\\BIN\\SHOW", ""), 0);
    EXPECT_EQ(get_return_code(), 7);
}

TEST(DosClock, GetDateReadsTheHostClockOrTheFixedDate) {
    ScratchDir dir;
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    // mktime reads these fields as local time, with months counted from 0, so 1 is February. The
    // leap day shows that month and day come through unshifted.
    dos_host.now = [] {
        struct tm tm = {};
        tm.tm_year = 2024 - 1900;
        tm.tm_mon = 1;
        tm.tm_mday = 29;
        tm.tm_hour = 12;
        tm.tm_isdst = -1;
        return mktime(&tm);
    };
    int16_t y, m, d;
    get_date(&y, &m, &d);
    EXPECT_EQ((std::vector<int>{y, m, d}), (std::vector<int>{2024, 2, 29}));
    dos_fix_date(1999, 12, 31);
    get_date(&y, &m, &d);
    EXPECT_EQ((std::vector<int>{y, m, d}), (std::vector<int>{1999, 12, 31}));
    // Zeros lift the fixed date, so the hook's 29 February shows again.
    dos_fix_date(0, 0, 0);
    get_date(&y, &m, &d);
    EXPECT_EQ((std::vector<int>{y, m, d}), (std::vector<int>{2024, 2, 29}));
    dos_host = dos_host_default;
}

TEST(DosTerminate, ATestCanCatchTheEnd) {
    // While this is on, terminate throws DosTerminated with the exit code instead of ending the
    // test process. It is switched off again at the end so that the setting does not carry over to
    // later tests.
    dos_catch_terminate(true);
    try {
        terminate(3);
        ADD_FAILURE() << "terminate returned";
    } catch (const DosTerminated& t) {
        EXPECT_EQ(t.code, 3);
    }
    dos_catch_terminate(false);
}

}  // namespace
