// `delvex find` against FIND FILES on one rebuilt tree: a table of criteria, each typed into the
// form and run with F, and given to the search from the shell, which must print the same hits in
// the same order as host paths (every one, past the 512 the list holds) and refuse what the form
// refuses; the refusals of bad criteria and of a missing or damaged index; hits gone from the disk.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "dos/host.h"
#include "index/whole.h"
#include "search_fixture.h"

namespace {

namespace fs = std::filesystem;

#define ASSERT_EQ_RETURN(a, b, r) \
    do {                          \
        EXPECT_EQ(a, b);          \
        if ((a) != (b)) return r; \
    } while (0)

// What the search from the shell wrote, by stream.
std::string out_bytes;
std::string err_bytes;
bool refuse_stdout = false;

ssize_t capture_write(int fd, const void* buffer, size_t count) {
    if (fd != 1 && fd != 2) return dos_host_default.write(fd, buffer, count);
    if (fd == 1 && refuse_stdout) {
        errno = EPIPE;
        return -1;
    }
    (fd == 1 ? out_bytes : err_bytes).append(static_cast<const char*>(buffer), count);
    return ssize_t(count);
}

std::vector<std::string> lines_of(const std::string& text, char end = '\n') {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t k; (k = text.find(end, at)) != std::string::npos; at = k + 1)
        out.push_back(text.substr(at, k - at));
    EXPECT_EQ(at, text.size()) << "the last line has no end";
    return out;
}

std::string show(const std::vector<std::string>& args) {
    std::string s = "delvex find";
    for (const std::string& a : args) s += " [" + a + "]";
    return s;
}

class ShellFindTest : public SearchTest {
  protected:
    // DOS path of every file of the tree -> its host path.
    std::map<std::string, std::string> host_of;

    // One file: its host path below the drive, the DOS path the index gives it, its time.
    void file(const std::string& host, const std::string& dos, int y, int mo, int d, int h = 12, int mi = 0,
              int s = 0) {
        dir.write(host, "x");
        dir.set_time(host, y, mo, d, h, mi, s);
        host_of[dos] = dir.path + "/" + host;
    }

    void SetUp() override {
        SearchTest::SetUp();
        dos_fix_date(2026, 12, 20);
        set_find_defaults();
        file("readme.txt", "\\README.TXT", 1990, 6, 15, 20, 0);
        file("READ.ME", "\\READ.ME", 2024, 3, 5, 9, 7, 42);
        file("xread.com", "\\XREAD.COM", 1989, 1, 2, 3, 4, 6);
        file("LongFileName.txt", "\\LONGFI~1.TXT", 2026, 12, 1, 17, 30, 58);
        file("Docs/a.txt", "\\DOCS\\A.TXT", 2026, 12, 1, 17, 30, 58);
        file("Docs/b.txt", "\\DOCS\\B.TXT", 2026, 12, 2, 17, 31, 0);
        file("Docs/notes.dat", "\\DOCS\\NOTES.DAT", 2026, 11, 30, 8, 0);
        file("Docs/bin/tool.dat", "\\DOCS\\BIN\\TOOL.DAT", 1999, 12, 31, 23, 59, 58);
        file("Docs/bin/noext", "\\DOCS\\BIN\\NOEXT", 2000, 1, 1, 0, 0);
        file("DOSAPPS/game.exe", "\\DOSAPPS\\GAME.EXE", 2010, 5, 5, 22, 30);
        file("old/dos/old.txt", "\\OLD\\DOS\\OLD.TXT", 1985, 7, 7, 6, 0);
        char host[32], dos[32];
        for (int k = 0; k < 600; ++k) {
            std::snprintf(host, sizeof host, "many/file%03d.txt", k);
            std::snprintf(dos, sizeof dos, "\\MANY\\FILE%03d.TXT", k);
            file(host, dos, 2000, 1, 1 + k % 28, k % 24, k % 60);
        }
        path_table = PathTable{};
        path_table.path_text[0] = '\\';
        ASSERT_EQ(rebuild_index(), 0);
        ASSERT_GE(load_path_file(), PATH_FILE_SOUND);
        out_bytes.clear();
        err_bytes.clear();
        refuse_stdout = false;
        dos_host.write = capture_write;
    }
    void TearDown() override {
        dos_host = dos_host_default;
        SearchTest::TearDown();
    }

    // What a user types into fields 0..12 for these arguments (nullptr: left as it is).
    static std::vector<const char*> typed(const CommandLine& line, std::string* texts) {
        std::vector<const char*> fields(13, nullptr);
        const FindArguments& f = line.find;
        auto set = [&](int k, std::string text) {
            texts[k] = std::move(text);
            fields[k] = texts[k].c_str();
        };
        if (f.pattern) {
            std::string p = f.pattern;
            size_t dot = p.find('.');
            set(0, p.substr(0, dot));
            set(1, dot == std::string::npos ? "" : p.substr(dot + 1));
        }
        if (f.path) set(2, f.path);
        const char* dates[2] = {f.from, f.to};
        for (int i = 0; i < 2; ++i) {
            if (!dates[i]) continue;
            int y, m, d;
            ASSERT_EQ_RETURN(std::sscanf(dates[i], "%d-%d-%d", &y, &m, &d), 3, fields);
            set(5 + 3 * i, std::to_string(y));
            set(3 + 3 * i, std::to_string(m));
            set(4 + 3 * i, std::to_string(d));
        }
        const char* times[2] = {f.after, f.before};
        for (int i = 0; i < 2; ++i) {
            if (!times[i]) continue;
            int h, m;
            ASSERT_EQ_RETURN(std::sscanf(times[i], "%d:%d", &h, &m), 2, fields);
            set(9 + 2 * i, std::to_string(h));
            set(10 + 2 * i, std::to_string(m));
        }
        return fields;
    }

    // FIND FILES as a user runs it: the form reset, each field given cleared with Del and typed
    // in, Enter to the next, then F in the command cell and Esc out of FOUND FILES.
    void run_screen(const std::vector<const char*>& fields) {
        form.current_window = WIN_FIND_FILES;
        for (form.current_field = 0; form.current_field < 16; ++form.current_field) blank_field();
        set_find_defaults();
        clear_message();
        for (int k = 0; k < 13; ++k) {
            if (fields[k] != nullptr) {
                for (int i = 0; i < window_table[0].fields[k].length; ++i) bios_push_key(0x53, 0);
                bios_push_text(fields[k]);
            }
            bios_push_key(0x1C, 13);
        }
        bios_push_text("f");
        bios_push_key(0x01, 27);
        form.current_window = WIN_FIND_FILES;
        ASSERT_EQ(run_window(""), KEY_ESC);
    }

    // `delvex find` with these arguments: its exit status.
    int run_find(const std::vector<std::string>& args, CommandLine* line) {
        std::vector<const char*> argv{"delvex", "find"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        EXPECT_EQ(parse_command_line(int(argv.size()) - 1, argv.data(), line), 0);
        out_bytes.clear();
        err_bytes.clear();
        return find_from_shell(*line);
    }
};

TEST_F(ShellFindTest, SameHitsInTheSameOrderAsFindFiles) {
    struct Case {
        std::vector<std::string> args;
        int hits;  // what FIND FILES counts; -1: a refusal
    };
    const Case cases[] = {
        {{}, 611},
        {{"read"}, 3},            // contains, small letters typed as capitals
        {{"READ/"}, 1},           // exact base part: READ.ME only
        {{"?????.TXT"}, 602},     // a base of five or more, an extension holding TXT
        {{"??????\x2f.TXT"}, 0},  // exact ("/" escaped from a trigraph): the ? stand for themselves
        {{"README/.TX"}, 1},
        {{".DAT"}, 2},     // every name with that extension
        {{"LONGFI"}, 1},   // the 8.3 alias is what is searched; the host name is printed
        {{"NOEXT.T"}, 0},  // any extension pattern fails a name without one
        {{"AB/.TX"}, 0},
        {{"--path", "\\DOS"}, 2},  // \DOSAPPS and \OLD\DOS, not \DOCS
        {{"--path", "docs"}, 5},   // no leading backslash, small letters
        {{"--path", "\\DOCS\\"}, 2},
        {{"--path", ""}, 611},  // an empty PATH is "\"
        {{"--path", "\\XYZ"}, -1},
        {{"--from", "2026-12-01"}, 3},
        {{"--from", "2026-12-01", "--to", "2026-12-01"}, 2},
        {{"--to", "1999-13-45"}, 4},                       // clamped to 12 and 31: 1999-12-31
        {{"--from", "2107-99-99"}, 0},                     // clamped to 2107-12-31
        {{"--after", "09:00", "--before", "17:30"}, 218},  // 17:30:58 in, 17:31:00 out
        {{"--after", "22:00", "--before", "06:00"}, 0},
        {{"--before", "99:75"}, 611},  // clamped to 24:59
        {{"--from", "2000-1-5", "--to", "2000-01-5"}, 22},
        {{"--path", "\\MANY", "FILE"}, 600},  // more than FIND FILES holds
        {{"NOMATCH"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.args));
        CommandLine line;
        const int status = run_find(c.args, &line);
        std::string texts[13];
        std::vector<const char*> fields = typed(line, texts);
        run_screen(fields);

        if (c.hits < 0) {
            const std::string refusal = message_line().substr(4);
            EXPECT_NE(refusal, "");
            EXPECT_EQ(status, 2);
            EXPECT_EQ(err_bytes, "delvex: " + refusal + "\n");
            EXPECT_EQ(out_bytes, "");
            continue;
        }
        EXPECT_EQ(found_list.count, c.hits);
        EXPECT_EQ(status, c.hits > 0 ? 0 : 1);
        EXPECT_EQ(err_bytes, "");
        std::vector<std::string> printed = lines_of(out_bytes);
        ASSERT_EQ(printed.size(), size_t(found_list.count));
        for (int i = 0; i < found_list.count && i < FOUND_MAX; ++i) {
            const IndexRecord& r = found_list.records[i];
            std::string dos = path_string(r.path_index);
            if (dos.back() != '\\') dos += '\\';
            dos += std::string(r.name, strnlen(r.name, 13));
            ASSERT_EQ(printed[i], host_of[dos]) << "hit " << i << ": " << dos;
        }
    }
}

// -0 ends every path with a NUL, so a host name holding a newline stays one path.
TEST_F(ShellFindTest, NulEndsEachPath) {
    file("Docs/two\nlines.dat", "\\DOCS\\TWOLIN~1.DAT", 2001, 2, 3);
    ASSERT_EQ(rebuild_index(), 0);
    CommandLine line;
    EXPECT_EQ(run_find({"-0", "--path", "\\DOCS", ".DAT"}, &line), 0);
    EXPECT_EQ(out_bytes, dir.path + "/Docs/notes.dat" + '\0' + dir.path + "/Docs/two\nlines.dat" + '\0' +
                             dir.path + "/Docs/bin/tool.dat" + '\0');
}

TEST_F(ShellFindTest, BadCriteriaAreRefusedWithOneLine) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"ABCDEFGHI"}, "delvex: 'ABCDEFGHI' does not fit the FILE NAME (8 characters)"},
        {{"A.TEXT"}, "delvex: 'A.TEXT' does not fit the extension (3 characters)"},
        {{"A.B.C"}, "delvex: 'A.B.C': the extension takes no such character"},
        {{"A*"}, "delvex: 'A*': the FILE NAME takes no such character"},
        {{std::string("A\x01"
                      "B")},
         "delvex: 'A?B': the FILE NAME takes no such character"},
        {{std::string("\xe9t\xe9")}, "delvex: '\xe9t\xe9': the FILE NAME takes no such character"},
        {{"--path", "/docs"}, "delvex: '/docs': the PATH takes no such character"},
        {{"--path", std::string(41, 'A')},
         "delvex: '" + std::string(41, 'A') + "' does not fit the PATH (40 characters)"},
        {{"--from", "2026-13"}, "delvex: --from '2026-13' is not a date YYYY-MM-DD"},
        {{"--from", "2026/01/01"}, "delvex: --from '2026/01/01' is not a date YYYY-MM-DD"},
        {{"--to", "20261-01-01"}, "delvex: --to '20261-01-01' is not a date YYYY-MM-DD"},
        {{"--to", "2026-01-01x"}, "delvex: --to '2026-01-01x' is not a date YYYY-MM-DD"},
        {{"--to", "2026--01"}, "delvex: --to '2026--01' is not a date YYYY-MM-DD"},
        {{"--from", ""}, "delvex: --from '' is not a date YYYY-MM-DD"},
        {{"--after", "12:345"}, "delvex: --after '12:345' is not a time HH:MM"},
        {{"--after", "1:2:3"}, "delvex: --after '1:2:3' is not a time HH:MM"},
        {{"--before", ":30"}, "delvex: --before ':30' is not a time HH:MM"},
        {{"--before", "-1:00"}, "delvex: --before '-1:00' is not a time HH:MM"},
        {{"--before", "\x1b[2J"}, "delvex: --before '?[2J' is not a time HH:MM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.args));
        CommandLine line;
        EXPECT_EQ(run_find(c.args, &line), 2);
        EXPECT_EQ(out_bytes, "");
        EXPECT_EQ(err_bytes, c.message + "\n");
    }
}

TEST_F(ShellFindTest, AMissingOrDamagedIndexIsRefused) {
    const std::string path_image = dir.read("path.dir");
    const std::string index_image = dir.read("index.dir");
    struct Case {
        const char* damage;
        std::function<void()> make;
        std::string says;
    };
    const Case cases[] = {
        {"no path.dir", [&] { fs::remove(dir.path + "/path.dir"); }, "path.dir is missing"},
        {"a path.dir cut short", [&] { dir.write("path.dir", path_image.substr(0, 100)); },
         "path.dir is damaged"},
        {"no index.dir", [&] { fs::remove(dir.path + "/index.dir"); }, "index.dir is missing"},
        {"an index.dir shorter than its header says",
         [&] { dir.write("index.dir", index_image.substr(0, index_image.size() - 32)); },
         "index.dir is shorter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        dir.write("path.dir", path_image);
        dir.write("index.dir", index_image);
        c.make();
        CommandLine line;
        EXPECT_EQ(run_find({}, &line), 2);
        EXPECT_EQ(out_bytes, "");
        EXPECT_EQ(lines_of(err_bytes).size(), 1u) << err_bytes;
        EXPECT_NE(err_bytes.find(c.says), std::string::npos) << err_bytes;
    }
    // Nothing was rebuilt or written.
    EXPECT_EQ(dir.read("index.dir"), index_image.substr(0, index_image.size() - 32));
}

// A hit whose file has gone since the rebuild is named on stderr; the others are printed.
TEST_F(ShellFindTest, AHitGoneFromTheDiskIsNamedOnStderr) {
    fs::remove(dir.path + "/Docs/a.txt");
    CommandLine line;
    EXPECT_EQ(run_find({"--path", "\\DOCS", "?.TXT"}, &line), 0);
    EXPECT_EQ(out_bytes, dir.path + "/Docs/b.txt\n");
    EXPECT_EQ(err_bytes, "delvex: C:\\DOCS\\A.TXT is in the index but no longer on the drive\n");
    // Found means printed: when every hit is gone, none was found.
    EXPECT_EQ(run_find({"--path", "\\DOCS", "A.TXT"}, &line), 1);
    EXPECT_EQ(out_bytes, "");
    EXPECT_EQ(err_bytes, "delvex: C:\\DOCS\\A.TXT is in the index but no longer on the drive\n");
}

// Hits whose host names are their 8.3 names in capitals are looked for as they are, from the
// root, without opening their directories: one gone since the rebuild is named on stderr, one
// whose directory's host name is now in small letters is found through that directory's table
// and printed with the host name it has now.
TEST_F(ShellFindTest, HitsInCapitalsAreLookedForAsTheyAre) {
    file("CAPS/ONE.TXT", "\\CAPS\\ONE.TXT", 2020, 1, 1);
    file("CAPS/TWO.TXT", "\\CAPS\\TWO.TXT", 2020, 1, 1);
    file("CAPS/SUB/THREE.TXT", "\\CAPS\\SUB\\THREE.TXT", 2020, 1, 1);
    ASSERT_EQ(rebuild_index(), 0);
    CommandLine line;
    // Found by one look each: none of their directories is opened for them.
    static std::vector<std::string> opened;
    opened.clear();
    dos_host.open_at = [](int at, const char* name, int flags, mode_t mode) {
        opened.push_back(name);
        return dos_host_default.open_at(at, name, flags, mode);
    };
    ASSERT_EQ(run_find({"--path", "\\CAPS", ".TXT"}, &line), 0);
    dos_host.open_at = dos_host_default.open_at;
    for (const std::string& name : opened)
        EXPECT_TRUE(name.find("CAPS") == std::string::npos && name != "SUB") << name;
    EXPECT_EQ(err_bytes, "");
    EXPECT_EQ(out_bytes, host_of["\\CAPS\\ONE.TXT"] + "\n" + host_of["\\CAPS\\TWO.TXT"] + "\n" +
                             host_of["\\CAPS\\SUB\\THREE.TXT"] + "\n");

    fs::remove(dir.path + "/CAPS/ONE.TXT");
    fs::rename(dir.path + "/CAPS/SUB", dir.path + "/CAPS/sub");
    ASSERT_EQ(run_find({"--path", "\\CAPS", ".TXT"}, &line), 0);
    EXPECT_EQ(out_bytes, host_of["\\CAPS\\TWO.TXT"] + "\n" + dir.path + "/CAPS/sub/THREE.TXT\n");
    EXPECT_EQ(err_bytes, "delvex: C:\\CAPS\\ONE.TXT is in the index but no longer on the drive\n");
}

// In whole-tree mode, with a file 30 levels down: a PATH that selects no directory is refused as
// in classic mode, and a hit gone from the disk is named by its whole DOS name, however deep.
TEST_F(ShellFindTest, WholeTreeModeRefusesAndNamesHitsAsClassicModeDoes) {
    std::string host, dos;
    for (int i = 1; i <= 30; ++i) {
        host += "level" + std::to_string(i) + "/";
        dos += "\\LEVEL" + std::to_string(i);
    }
    file(host + "deepfile.txt", dos + "\\DEEPFILE.TXT", 2020, 1, 1);
    ASSERT_EQ(set_whole_tree_mode(true), 0);
    ASSERT_EQ(rebuild_index(), 0);
    CommandLine line;
    ASSERT_EQ(run_find({"DEEPFILE"}, &line), 0);
    ASSERT_EQ(out_bytes, host_of[dos + "\\DEEPFILE.TXT"] + "\n");

    EXPECT_EQ(run_find({"--path", "\\XYZ"}, &line), 2);
    EXPECT_EQ(out_bytes, "");
    EXPECT_EQ(err_bytes, "delvex: \\XYZ IS NOT A DIRECTORY\n");

    fs::remove(dir.path + "/" + host + "deepfile.txt");
    fs::remove(dir.path + "/Docs/a.txt");
    const std::string gone = " is in the index but no longer on the drive\n";
    EXPECT_EQ(run_find({"DEEPFILE"}, &line), 1);
    EXPECT_EQ(out_bytes, "");
    EXPECT_EQ(err_bytes, "delvex: C:" + dos + "\\DEEPFILE.TXT" + gone);
    EXPECT_EQ(run_find({"--path", "\\DOCS", "?.TXT"}, &line), 0);
    EXPECT_EQ(out_bytes, dir.path + "/Docs/b.txt\n");
    EXPECT_EQ(err_bytes, "delvex: C:\\DOCS\\A.TXT" + gone);
}

// Hits past what a signed 16-bit count holds (up to the 65,535 records of a full index) are all
// printed and end with 0: the count is no failure to open index.dir.
TEST_F(ShellFindTest, EveryHitOfAFullIndexIsPrinted) {
    const std::string index_image = dir.read("index.dir");
    IndexRecord readme{};
    for (size_t at = 0; at + sizeof readme <= index_image.size(); at += sizeof readme) {
        std::memcpy(&readme, index_image.data() + at, sizeof readme);
        if (std::memcmp(readme.name, "README.TXT", 10) == 0) break;
    }
    ASSERT_EQ(std::memcmp(readme.name, "README.TXT", 10), 0);
    for (const int hits : {32767, 32768, 65534, 65535}) {
        SCOPED_TRACE(hits);
        write_index(std::vector<IndexRecord>(size_t(hits), readme));
        CommandLine line;
        EXPECT_EQ(run_find({"README.TXT"}, &line), 0);
        EXPECT_EQ(err_bytes, "");
        const std::vector<std::string> lines = lines_of(out_bytes);
        EXPECT_EQ(lines.size(), size_t(hits));
        EXPECT_EQ(lines.back(), dir.path + "/readme.txt");
    }
}

TEST_F(ShellFindTest, OutputThatCannotBeWrittenEndsWithTwo) {
    refuse_stdout = true;
    CommandLine line;
    EXPECT_EQ(run_find({"read"}, &line), 2);
    EXPECT_EQ(err_bytes, "delvex: cannot write the hits to standard output\n");
}

}  // namespace
