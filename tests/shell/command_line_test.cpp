// The command line: a table of argument lists and what each asks for, the one-line messages of
// refused lines, and the entry's answer to the lines that end at once (the text, the stream it
// goes to, the exit status, and no file made); --whole and --classic where the mode cannot change.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "dos/dos.h"
#include "dos/host.h"
#include "index/index.h"
#include "index/whole.h"
#include "shell/shell.h"
#include "support.h"

namespace {

// One row: the arguments, and what the parser must leave in the CommandLine for them. The rebuild
// flag is checked on refused rows as well: "i --bogus" fails with rebuild already true, because
// the operand was taken before the bad option was met.
struct ParseCase {
    std::vector<const char*> args;  // after the program name
    int rc;
    CommandAction action;
    bool rebuild;
    const char* drive;  // nullptr: none
    CommandError error;
    const char* bad;  // nullptr: none
};

// Puts every argument in brackets, so that an empty one or one with a blank stays visible in a
// failure: {"--drive", ""} is shown as "delvex [--drive] []".
std::string show(const std::vector<const char*>& args) {
    std::string s = "delvex";
    for (const char* a : args) s += std::string(" [") + a + "]";
    return s;
}

using A = CommandAction;
using E = CommandError;

// The rows fix the order of reading too: the first line that ends the parse decides. "--help
// --bogus" is help with rc 0, while "--bogus --help" is an error with rc -1 that names "--bogus".
TEST(CommandLine, EachLineAsksForWhatItSays) {
    const ParseCase cases[] = {
        {{}, 0, A::run, false, nullptr, E::none, nullptr},
        {{"i"}, 0, A::run, true, nullptr, E::none, nullptr},
        {{"I"}, 0, A::run, false, nullptr, E::none, nullptr},
        {{"ii"}, 0, A::run, false, nullptr, E::none, nullptr},
        {{"x", "i"}, 0, A::run, false, nullptr, E::none, nullptr},  // only the first operand counts
        {{"-"}, 0, A::run, false, nullptr, E::none, nullptr},       // a lone dash is an operand
        {{"--drive", "/d", "i"}, 0, A::run, true, "/d", E::none, nullptr},
        {{"i", "--drive", "/d"}, 0, A::run, true, "/d", E::none, nullptr},
        {{"--drive=/d"}, 0, A::run, false, "/d", E::none, nullptr},
        {{"--drive", "a", "--drive=b"}, 0, A::run, false, "b", E::none, nullptr},  // the last wins
        {{"--drive", "--help"}, 0, A::run, false, "--help", E::none, nullptr},  // the value, whatever it is
        {{"--", "--help"}, 0, A::run, false, nullptr, E::none, nullptr},        // an operand after "--"
        {{"--", "i"}, 0, A::run, true, nullptr, E::none, nullptr},
        {{"-h"}, 0, A::help, false, nullptr, E::none, nullptr},
        {{"--help"}, 0, A::help, false, nullptr, E::none, nullptr},
        {{"-V"}, 0, A::version, false, nullptr, E::none, nullptr},
        {{"--version"}, 0, A::version, false, nullptr, E::none, nullptr},
        {{"--help", "--bogus"}, 0, A::help, false, nullptr, E::none, nullptr},  // left to right
        {{"--version", "-h"}, 0, A::version, false, nullptr, E::none, nullptr},
        {{"--bogus", "--help"}, -1, A::error, false, nullptr, E::unknown_option, "--bogus"},
        {{"i", "--bogus"}, -1, A::error, true, nullptr, E::unknown_option, "--bogus"},
        {{"-x"}, -1, A::error, false, nullptr, E::unknown_option, "-x"},
        {{"-hV"}, -1, A::error, false, nullptr, E::unknown_option, "-hV"},  // no clusters
        {{"--drives"}, -1, A::error, false, nullptr, E::unknown_option, "--drives"},
        {{"--help=x"}, -1, A::error, false, nullptr, E::unknown_option, "--help=x"},
        {{"--drive"}, -1, A::error, false, nullptr, E::missing_directory, "--drive"},
        {{"--drive="}, -1, A::error, false, nullptr, E::missing_directory, "--drive="},
        {{"--drive", ""}, -1, A::error, false, nullptr, E::missing_directory, "--drive"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(show(c.args));
        // Built the way main receives it: program name first, a null pointer last that is not
        // counted. For {"--drive"} the vector holds three entries and the count passed is 2, so
        // the option really is the last argument and its value is missing.
        std::vector<const char*> argv{"delvex"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(nullptr);
        CommandLine line;
        // Starts from the opposite of the expected value. A parser that only ever set the flag on
        // "i", and never cleared it, would pass with a false start but fails here.
        line.rebuild = !c.rebuild;  // the parser starts from a fresh record
        EXPECT_EQ(parse_command_line(int(argv.size()) - 1, argv.data(), &line), c.rc);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.rebuild, c.rebuild);
        // EXPECT_STREQ takes null pointers: two nulls are equal, and null differs from an empty
        // string. So nullptr in a row really demands that no directory was stored.
        EXPECT_STREQ(line.drive, c.drive);
        EXPECT_EQ(line.error, c.error);
        EXPECT_STREQ(line.bad_argument, c.bad);
    }
}

// `delvex find`: its criteria options, its one PATTERN, and the options it does not take.
TEST(CommandLine, FindTakesItsCriteriaAndOnePattern) {
    // Like the table for the plain command line, with the criteria added. The operand "find" has
    // to come first: after "x" it is ignored, and "--path" in front of it is an unknown option.
    struct Case {
        std::vector<const char*> args;
        int rc;
        CommandAction action;
        FindArguments find;
        const char* drive;
        CommandError error;
        const char* bad;
    };
    // Each text field gets a value of its own, so that two criteria stored in each other's place
    // would show.
    FindArguments all;
    all.path = "\\DOS";
    all.from = "2026-12-01";
    // An empty value is a value here: "--to=" is accepted and leaves an empty string, whereas
    // "--drive=" is refused as lacking its directory.
    all.to = "";
    all.after = "09:00";
    all.before = "17:30";
    all.pattern = "?????.TXT";
    all.nul_ends = true;
    // The same "-0" means two things: before "--" it is the option that sets nul_ends, after it a
    // PATTERN. This row expects the pattern and leaves nul_ends at its default.
    FindArguments dash_pattern;
    dash_pattern.pattern = "-0";
    FindArguments named;
    named.pattern = "A.TXT";
    const Case cases[] = {
        {{"find"}, 0, A::find, {}, nullptr, E::none, nullptr},
        {{"find", "--path", "\\DOS", "--from=2026-12-01", "--to=", "--after", "09:00", "--before", "17:30",
          "-0", "?????.TXT"},
         0,
         A::find,
         all,
         nullptr,
         E::none,
         nullptr},
        {{"--drive", "/d", "find", "A.TXT"}, 0, A::find, named, "/d", E::none, nullptr},
        {{"find", "A.TXT", "--drive=/d"}, 0, A::find, named, "/d", E::none, nullptr},
        {{"find", "--", "-0"}, 0, A::find, dash_pattern, nullptr, E::none, nullptr},  // a PATTERN after "--"
        {{"find", "-h"}, 0, A::help, {}, nullptr, E::none, nullptr},
        {{"x", "find"}, 0, A::run, {}, nullptr, E::none, nullptr},  // "find" only as the first operand
        {{"find", "A", "B"}, -1, A::error, {}, nullptr, E::extra_operand, "B"},
        {{"find", "--from"}, -1, A::error, {}, nullptr, E::missing_value, "--from"},
        {{"find", "--paths=x"}, -1, A::error, {}, nullptr, E::unknown_option, "--paths=x"},
        {{"find", "-00"}, -1, A::error, {}, nullptr, E::unknown_option, "-00"},
        {{"--path", "x", "find"}, -1, A::error, {}, nullptr, E::unknown_option, "--path"},  // before "find"
        {{"-0"}, -1, A::error, {}, nullptr, E::unknown_option, "-0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.args));
        std::vector<const char*> argv{"delvex"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(nullptr);
        CommandLine line;
        EXPECT_EQ(parse_command_line(int(argv.size()) - 1, argv.data(), &line), c.rc);
        EXPECT_EQ(line.action, c.action);
        EXPECT_STREQ(line.drive, c.drive);
        EXPECT_EQ(line.error, c.error);
        EXPECT_STREQ(line.bad_argument, c.bad);
        // A refused line ends the checks here. Its row carries an empty find that is not compared,
        // so whatever the parser had stored by then, such as the first PATTERN of "find A B", is
        // left open.
        if (c.rc != 0) continue;
        EXPECT_STREQ(line.find.path, c.find.path);
        EXPECT_STREQ(line.find.from, c.find.from);
        EXPECT_STREQ(line.find.to, c.find.to);
        EXPECT_STREQ(line.find.after, c.find.after);
        EXPECT_STREQ(line.find.before, c.find.before);
        EXPECT_STREQ(line.find.pattern, c.find.pattern);
        EXPECT_EQ(line.find.nul_ends, c.find.nul_ends);
    }
}

// --whole and --classic: the last of them counts, with the other options and the operand as they are.
TEST(CommandLine, WholeAndClassicChooseTheMode) {
    // Each row must parse with rc 0 and the action run; WholeRequest::none means that neither
    // option was given. The row with "i" shows that the mode options do not use up the operand.
    const struct {
        std::vector<const char*> args;
        WholeRequest whole;
        bool rebuild;
    } cases[] = {
        {{}, WholeRequest::none, false},
        {{"--whole"}, WholeRequest::on, false},
        {{"--classic"}, WholeRequest::off, false},
        {{"--whole", "--classic"}, WholeRequest::off, false},
        {{"--classic", "--whole", "i"}, WholeRequest::on, true},
        {{"--", "--whole"}, WholeRequest::none, false},  // an operand there
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.args));
        std::vector<const char*> argv{"delvex"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        CommandLine line;
        // No null pointer closes this vector, so its whole size is the count, where the tables
        // above subtract one.
        EXPECT_EQ(parse_command_line(int(argv.size()), argv.data(), &line), 0);
        EXPECT_EQ(line.action, CommandAction::run);
        EXPECT_EQ(line.whole, c.whole);
        EXPECT_EQ(line.rebuild, c.rebuild);
    }
    // Both options must also be named in the usage text, so that removing or renaming one there
    // fails this test.
    for (const char* part : {"--whole", "--classic"})
        EXPECT_NE(std::string(usage_text).find(part), std::string::npos) << part;
}

// The record is filled in by hand and not by the parser, so a failure here points at
// command_error_text alone.
TEST(CommandLine, ARefusedLineGetsOneLineNamingTheArgument) {
    struct Case {
        CommandError error;
        // Holds the characters itself: line.bad_argument only points into this string, which must
        // live until the message has been made.
        std::string argument;
        std::string message;
    };
    // 202 characters, of which the message keeps the first 64: the two dashes and 62 of the x's.
    // The words after the argument must still follow it.
    const std::string long_option = "--" + std::string(200, 'x');
    const Case cases[] = {
        {E::unknown_option, "--bogus", "delvex: unknown option '--bogus'; see 'delvex --help'\n"},
        {E::missing_directory, "--drive",
         "delvex: option '--drive' needs a directory; see 'delvex --help'\n"},
        {E::missing_value, "--from", "delvex: option '--from' needs a value; see 'delvex --help'\n"},
        {E::extra_operand, "B", "delvex: find takes one PATTERN, not also 'B'; see 'delvex --help'\n"},
        // Control characters cannot reach the terminal, and a long argument is cut.
        {E::unknown_option, "--\x1b[2J\n", "delvex: unknown option '--?[2J?'; see 'delvex --help'\n"},
        {E::missing_directory, long_option,
         "delvex: option '" + long_option.substr(0, 64) + "' needs a directory; see 'delvex --help'\n"},
    };
    // In the control character row the escape and the line feed each become one '?', while the
    // printable "[2J" between them stays, so "--\x1b[2J\n" is shown as "--?[2J?".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        CommandLine line;
        line.action = CommandAction::error;
        line.error = c.error;
        line.bad_argument = c.argument.c_str();
        // The array has the size the function expects of its caller, COMMAND_ERROR_SIZE; the row
        // with the 202-character option shows that the cut keeps even such a message within it.
        char out[COMMAND_ERROR_SIZE];
        command_error_text(line, out);
        EXPECT_EQ(std::string(out), c.message);
    }
}

// ---- The entry's answer to lines that end at once ------------------------------------------------

struct Written {
    // One entry is an unbroken run of writes to the same descriptor, however many calls it took.
    int fd;
    std::string bytes;
};
// Filled by capture_write and read by the tests. It is global to the file, so it has to be cleared
// before each line that is checked.
std::vector<Written> written;
// While true, capture_write fails each call as a full disk would, and records nothing.
bool refuse_writes = false;

// Takes the place of the host's write: nothing reaches the real streams, and the bytes are kept in
// written in the order they came.
ssize_t capture_write(int fd, const void* buffer, size_t count) {
    if (refuse_writes) {
        errno = ENOSPC;
        return -1;
    }
    // Two bytes at a time: the text must arrive whole however the host splits it.
    size_t n = count < 2 ? count : 2;
    // Joins the pieces of one message: "delvex" arrives as "de", "lv", "ex" and becomes a single
    // entry. A write to another descriptor opens a new entry, so the order of the streams stays
    // visible.
    if (!written.empty() && written.back().fd == fd)
        written.back().bytes.append(static_cast<const char*>(buffer), n);
    else
        written.push_back({fd, std::string(static_cast<const char*>(buffer), n)});
    // A short count, as a real write may return. The caller has to go on with the rest; one that
    // ignored the count would leave only the first two bytes in written.
    return ssize_t(n);
}

// Runs program_entry in an empty scratch directory with the host's write replaced, so that a test
// can look at the exit status, the bytes on each stream and the files left behind.
class CommandEntryTest : public ::testing::Test {
  protected:
    ScratchDir dir;  // the working directory, which must stay empty

    void SetUp() override {
        ASSERT_EQ(dos_start(dir.path.c_str()), 0);
        // These two are globals, so what an earlier test left in them must go before this one
        // starts.
        written.clear();
        refuse_writes = false;
        dos_host.write = capture_write;
    }
    // Puts the whole host table back, not only write, so that later tests in the same program
    // reach the real host again.
    void TearDown() override { dos_host = dos_host_default; }

    // program_entry takes argv as main does, without const, hence the casts. The strings are
    // literals, so the entry must not write into them.
    static int entry(std::vector<const char*> args) {
        std::vector<char*> argv{const_cast<char*>("delvex")};
        for (const char* a : args) argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        return program_entry(int(argv.size()) - 1, argv.data());
    }
    // Leaves out "." and "..", which readdir also returns, so an untouched directory counts as 0.
    int entries_in_dir() const {
        int n = 0;
        DIR* d = opendir(dir.path.c_str());
        while (dirent* e = readdir(d)) n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
        closedir(d);
        return n;
    }
};

TEST_F(CommandEntryTest, UsageVersionAndRefusalsGoToTheirStreamsAndLeaveNoFile) {
    // The version is the one on the title screen.
    std::string title_version =
        std::string(title_lines[10]).substr(std::string(title_lines[10]).find("Version ") + 8);
    struct Case {
        std::vector<const char*> args;
        int status;
        int fd;
        std::string text;
    };
    const Case cases[] = {
        {{"--help"}, 0, DOS_STDOUT, usage_text},
        {{"-h", "i"}, 0, DOS_STDOUT, usage_text},
        {{"--version"}, 0, DOS_STDOUT, "delvex " + title_version + "\n"},
        {{"-V"}, 0, DOS_STDOUT, version_text},
        {{"--bogus"}, 2, DOS_STDERR, "delvex: unknown option '--bogus'; see 'delvex --help'\n"},
        {{"--drive"}, 2, DOS_STDERR, "delvex: option '--drive' needs a directory; see 'delvex --help'\n"},
        {{"find", "--bogus"}, 2, DOS_STDERR, "delvex: unknown option '--bogus'; see 'delvex --help'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.args));
        // Without this the entries of earlier rows would stay, and the count below would no longer
        // be 1.
        written.clear();
        EXPECT_EQ(entry(c.args), c.status);
        // Neighbouring writes to one descriptor are merged, so a single entry also proves that the
        // other stream got nothing. It is an ASSERT because the next lines index the entry.
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0].fd, c.fd);
        EXPECT_EQ(written[0].bytes, c.text);
        // Checked after each row: a line that ends at once must finish before the program creates
        // an index, a path file or anything else in the working directory.
        EXPECT_EQ(entries_in_dir(), 0);
    }
    // The usage names what a user needs to start.
    for (const char* part : {"usage: delvex", " i ", "--drive DIR", "-h, --help", "-V, --version",
                             "DELVEX_DRIVE", "working directory", "delvex find", "--path PATH", "--from DATE",
                             "--to DATE", "--after TIME", "--before TIME", "-0 ", "PATTERN"})
        EXPECT_NE(std::string(usage_text).find(part), std::string::npos) << part;
}

// A requested text that cannot be delivered is a failure of its own, status 1. A refused line
// keeps status 2 although its message is lost too, so a script can still tell a bad command line.
TEST_F(CommandEntryTest, AUsageThatCannotBeWrittenEndsWithStatusOne) {
    refuse_writes = true;
    EXPECT_EQ(entry({"--help"}), 1);
    EXPECT_EQ(entry({"--version"}), 1);
    EXPECT_EQ(entry({"--bogus"}), 2);
    EXPECT_EQ(entries_in_dir(), 0);
}

}  // namespace

// ---- --whole and --classic that cannot change the mode -------------------------------------------

// The host call to fail, and how: whole.dir created (open with O_CREAT), removed, or the lock;
// or whole.dir made read-only (its owner may not write it), which DOS does not delete, or a
// directory of that name.
struct ModeFault {
    // The three error fields hold an errno value, and 0 lets the call through. The rows below fill
    // this struct by position, so the order of the fields matters: {0, EROFS, 0} makes the removal
    // fail, {0, 0, 0, true} only sets read_only.
    int create_error = 0;
    int remove_error = 0;
    int lock_error = 0;
    bool read_only = false;
    bool directory = false;
};
// Global because the replaced host calls are plain functions with no parameter through which a row
// could reach them.
ModeFault mode_fault;

// Compares without regard to case, so a call that spells the name in capitals is caught as well.
bool names_mark(const char* name) {
    return strcasecmp(name, WHOLE_MARK) == 0;
}
// Fails only an open that may create the mark. Opens without O_CREAT, and opens of other names, go
// to the real host, so code that merely looks for the file still gets a true answer.
int failing_open(int dir_fd, const char* name, int flags, mode_t mode) {
    if (mode_fault.create_error != 0 && (flags & O_CREAT) && names_mark(name)) {
        errno = mode_fault.create_error;
        return -1;
    }
    return dos_host_default.open_at(dir_fd, name, flags, mode);
}
// Fails the removal of the mark alone; other names are removed for real.
int failing_unlink(int dir_fd, const char* name, int flags) {
    if (mode_fault.remove_error != 0 && names_mark(name)) {
        errno = mode_fault.remove_error;
        return -1;
    }
    return dos_host_default.unlink_at(dir_fd, name, flags);
}
// Fails whatever the descriptor and operation, unlike the two above, which look at the name: a
// lock call carries none.
int failing_lock(int fd, int operation) {
    if (mode_fault.lock_error != 0) {
        errno = mode_fault.lock_error;
        return -1;
    }
    return dos_host_default.lock(fd, operation);
}

// The mode is changed, or the line for stderr says why not; the mode, the classic pair and the
// program list stay as they were then.
TEST(WholeRequest, AModeThatCannotBeChangedSaysWhyAndChangesNothing) {
    ScratchDir dir;
    // One file below a subdirectory gives both index files something to hold, so the comparisons
    // at the end of each row have real contents to protect.
    dir.write("A/X.TXT", "x");
    bios_use_headless();
    reset_console();
    ASSERT_EQ(dos_start(dir.path.c_str()), 0);
    // Clears the path tables that earlier tests may have left in memory, and then sets the root as
    // the starting path for the rebuild.
    path_header = PathFileHeader{};
    path_table = PathTable{};
    reset_index_state();
    std::strcpy(path_table.path_text, "\\");
    ASSERT_EQ(rebuild_index(), 0);
    // Taken once, before any row. Each row is compared with these same bytes, so a successful
    // change of mode may not touch the pair either.
    const std::string index = dir.read("index.dir");
    const std::string paths = dir.read("path.dir");
    const char* on_text = "delvex: cannot turn whole-tree indexing on: ";
    const char* off_text = "delvex: cannot turn whole-tree indexing off: ";
    struct Case {
        // A row gives the state before (mark_before and the fault), the request, and the text
        // expected in out. For the rows that succeed this text is empty, and the loop reads
        // success from that.
        const char* what;
        bool mark_before;
        WholeRequest request;
        ModeFault fault;
        std::string message;  // empty: changed
    };
    const Case cases[] = {
        {"on", false, WholeRequest::on, {}, ""},
        {"on, already on", true, WholeRequest::on, {}, ""},
        {"off", true, WholeRequest::off, {}, ""},
        {"on, a directory one may not write",
         false,
         WholeRequest::on,
         {EACCES, 0, 0},
         std::string(on_text) + "cannot create whole.dir in the working directory: Permission denied\n"},
        {"on, a full disk",
         false,
         WholeRequest::on,
         {ENOSPC, 0, 0},
         std::string(on_text) +
             "cannot create whole.dir in the working directory: No space left on device\n"},
        {"off, a read-only file system",
         true,
         WholeRequest::off,
         {0, EROFS, 0},
         std::string(off_text) +
             "cannot remove whole.dir from the working directory: Read-only file system\n"},
        {"on, a directory named whole.dir",
         false,
         WholeRequest::on,
         {0, 0, 0, false, true},
         std::string(on_text) + "cannot create whole.dir in the working directory: Is a directory\n"},
        {"off, whole.dir read-only",
         true,
         WholeRequest::off,
         {0, 0, 0, true},
         std::string(off_text) + "cannot remove whole.dir from the working directory: Permission denied\n"},
        {"on, a lock that fails",
         false,
         WholeRequest::on,
         {0, 0, EIO},
         std::string(on_text) + "CAN'T LOCK INDEX: Input/output error\n"},
        {"off, a lock that fails",
         true,
         WholeRequest::off,
         {0, 0, EIO},
         std::string(off_text) + "CAN'T LOCK INDEX: Input/output error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes a file or a directory left by the row before, and is content when there is none.
        std::filesystem::remove_all(dir.path + "/" + WHOLE_MARK);
        if (c.mark_before) dir.write(WHOLE_MARK, "");
        if (c.fault.directory) dir.mkdir(WHOLE_MARK);
        // The real host would still delete such a file, since on POSIX systems unlink looks at the
        // directory's permissions. The refusal expected in this row therefore has to come from the
        // program's own check.
        if (c.fault.read_only) {
            std::filesystem::permissions(dir.path + "/" + WHOLE_MARK, std::filesystem::perms::owner_read);
        }
        // The start and the reset run while the real host is in place; the faults are installed
        // only afterwards, so that they hit apply_whole_request and not the preparation.
        ASSERT_EQ(dos_start(dir.path.c_str()), 0);
        reset_index_state();
        mode_fault = c.fault;
        dos_host.open_at = failing_open;
        dos_host.unlink_at = failing_unlink;
        dos_host.lock = failing_lock;
        char out[COMMAND_ERROR_SIZE];
        const int16_t rc = apply_whole_request(c.request, out);
        // The real host must be back before the checks, since refresh_whole_tree_mode looks at the
        // directory again and would otherwise run into the fault of this row.
        dos_host = dos_host_default;
        const bool changed = c.message.empty();
        EXPECT_EQ(rc, changed ? 0 : -1);
        EXPECT_EQ(std::string(out), c.message);
        // After a change the mode is what was asked for, otherwise what it was. For "off, a
        // read-only file system" the message is not empty and mark_before is true, so the mode
        // must still be on.
        const bool on = changed ? c.request == WholeRequest::on : c.mark_before;
        // In the row with a directory of that name the name exists although the mode is off, hence
        // the second condition. The next check shows that such a directory does not count as the
        // mark.
        EXPECT_EQ(dir.exists(WHOLE_MARK), on || c.fault.directory);
        EXPECT_EQ(refresh_whole_tree_mode(), on);
        // Every lock taken on the way must have been given back, also where the request failed
        // halfway.
        EXPECT_EQ(index_lock.depth, 0);
        EXPECT_EQ(dir.read("index.dir"), index);
        EXPECT_EQ(dir.read("path.dir"), paths);
    }
}
