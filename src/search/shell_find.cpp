// `delvex find`, the search from the shell: the criteria of the command line typed into the
// FIND FILES fields as a user would type them, the same preparation as the FIND command with its
// clamping and its refusals, and a scan that prints every hit as an absolute host path.
#include <cstring>

#include "dos/dos.h"
#include "forms/forms.h"
#include "index/index.h"
#include "index/whole.h"
#include "search/search.h"
#include "shell/shell.h"

constinit ShellFindState shell_find_state{};
char shell_find_out[65536];

namespace {

constexpr size_t MESSAGE_SIZE = 256;

// Sends what the output buffer holds to standard output.
void flush_hits() {
    ShellFindState& s = shell_find_state;
    if (s.held > 0 && !s.write_failed && write_standard_bytes(DOS_STDOUT, shell_find_out, s.held) != 0)
        s.write_failed = true;
    s.held = 0;
}

// One line on standard error: "delvex: ", the parts, a newline. A part given as `shown` is the
// user's own text (cut short, control bytes as '?').
void report(const char* a, const char* shown = nullptr, const char* b = nullptr) {
    char text[MESSAGE_SIZE];
    size_t used = append_message(text, sizeof text, 0, "delvex: ", false);
    used = append_message(text, sizeof text, used, a, false);
    if (shown != nullptr) used = append_message(text, sizeof text, used, shown, true);
    if (b != nullptr) used = append_message(text, sizeof text, used, b, false);
    append_message(text, sizeof text, used, "\n", false);
    write_standard(DOS_STDERR, text);
}

// ---- The criteria, typed into the fields ---------------------------------------------------------

const FieldDef& find_field(int k) {
    return form.windows[WIN_FIND_FILES].fields[k];
}

// Field numbers of FIND FILES.
constexpr int FILE_NAME = 0;
constexpr int EXTENSION = 1;
constexpr int PATH = 2;

// Types `n` characters of `text` into field k as a user would into the blank field: each as
// its capital, each one the field's validator must accept, no more than the field holds.
// `field_name` and `whole` (the argument) name what is reported when it cannot be typed.
int type_into(int k, const char* text, size_t n, const char* field_name, const char* whole) {
    const FieldDef& f = find_field(k);
    for (int16_t i = 0; i < f.length; ++i) f.buffer[i] = FILL_CHAR;
    f.buffer[f.length] = '\0';
    if (n > size_t(f.length)) {
        char digits[6];
        format_number(f.length, digits, 2, 1);
        char limit[64];
        size_t used = append_message(limit, sizeof limit, 0, "' does not fit the ", false);
        used = append_message(limit, sizeof limit, used, field_name, false);
        used = append_message(limit, sizeof limit, used, " (", false);
        used = append_message(limit, sizeof limit, used, digits[0] == ' ' ? digits + 1 : digits, false);
        append_message(limit, sizeof limit, used, " characters)", false);
        report("'", whole, limit);
        return -1;
    }
    for (size_t i = 0; i < n; ++i) {
        const uint16_t ch = to_upper(uint8_t(text[i]));
        if (!f.validator(ch)) {
            char what[64];
            size_t used = append_message(what, sizeof what, 0, "': the ", false);
            used = append_message(what, sizeof what, used, field_name, false);
            append_message(what, sizeof what, used, " takes no such character", false);
            report("'", whole, what);
            return -1;
        }
        f.buffer[i] = char(ch);
    }
    return 0;
}

// Splits `text` at `separator` into exactly `count` runs of 1..widths[i] digits; false otherwise.
bool split_digits(const char* text, char separator, int count, const int* widths, const char** starts,
                  size_t* lengths) {
    const char* p = text;
    for (int i = 0; i < count; ++i) {
        starts[i] = p;
        size_t n = 0;
        while (p[n] >= '0' && p[n] <= '9') ++n;
        if (n == 0 || n > size_t(widths[i])) return false;
        lengths[i] = n;
        p += n;
        if (i + 1 < count) {
            if (*p != separator) return false;
            ++p;
        }
    }
    return *p == '\0';
}

// A date YYYY-MM-DD into the month, day and year fields from `first` (3 or 6).
int type_date(const char* text, int first) {
    const int widths[3] = {4, 2, 2};
    const char* starts[3];
    size_t lengths[3];
    if (!split_digits(text, '-', 3, widths, starts, lengths)) return -1;
    // The fields are month, day, year in that order; the text is year, month, day.
    const int order[3] = {first + 2, first, first + 1};
    for (int i = 0; i < 3; ++i)
        if (type_into(order[i], starts[i], lengths[i], "date", text) != 0) return -1;
    return 0;
}

// A time HH:MM into the hour and minute fields from `first` (9 or 11).
int type_time(const char* text, int first) {
    const int widths[2] = {2, 2};
    const char* starts[2];
    size_t lengths[2];
    if (!split_digits(text, ':', 2, widths, starts, lengths)) return -1;
    for (int i = 0; i < 2; ++i)
        if (type_into(first + i, starts[i], lengths[i], "time", text) != 0) return -1;
    return 0;
}

// Blanks the thirteen search fields, puts the form's defaults in them and types in the criteria
// given. Returns 0, or -1 after a message on stderr.
int fill_find_fields(const FindArguments& find) {
    for (int k = 0; k <= LAST_NUMBER_FIELD; ++k) {
        const FieldDef& f = find_field(k);
        for (int16_t i = 0; i < f.length; ++i) f.buffer[i] = FILL_CHAR;
        f.buffer[f.length] = '\0';
    }
    set_find_defaults();
    if (find.pattern != nullptr) {
        const char* dot = std::strchr(find.pattern, '.');
        const size_t base = dot != nullptr ? size_t(dot - find.pattern) : std::strlen(find.pattern);
        if (type_into(FILE_NAME, find.pattern, base, "FILE NAME", find.pattern) != 0) return -1;
        if (dot != nullptr &&
            type_into(EXTENSION, dot + 1, std::strlen(dot + 1), "extension", find.pattern) != 0)
            return -1;
    }
    if (find.path != nullptr && type_into(PATH, find.path, std::strlen(find.path), "PATH", find.path) != 0)
        return -1;
    struct Dated {
        const char* option;
        const char* text;
        int first;
        bool date;
    };
    const Dated ranges[] = {
        {"--from", find.from, FIRST_NUMBER_FIELD, true},
        {"--to", find.to, FIRST_NUMBER_FIELD + 3, true},
        {"--after", find.after, FIRST_NUMBER_FIELD + 6, false},
        {"--before", find.before, FIRST_NUMBER_FIELD + 8, false},
    };
    for (const Dated& r : ranges) {
        if (r.text == nullptr) continue;
        if ((r.date ? type_date(r.text, r.first) : type_time(r.text, r.first)) == 0) continue;
        char what[48];
        size_t used = append_message(what, sizeof what, 0, r.option, false);
        append_message(what, sizeof what, used, " '", false);
        report(what, r.text, r.date ? "' is not a date YYYY-MM-DD" : "' is not a time HH:MM");
        return -1;
    }
    return 0;
}

// ---- The index -----------------------------------------------------------------------------------

// The lock on the index files for the time of the search, in one place: the readers' lock, as
// every search takes it, with word on stderr while another program holds the writers' lock. The
// wait ends as the screens' does (after 30 seconds); there is no keyboard to give up on. Returns
// 0 when held, -1 after a line on stderr.
int hold_index() {
    const int16_t probe = dos_try_lock_directory(DosLockMode::shared);
    if (probe == DOS_LOCK_BUSY) write_standard(DOS_STDERR, "delvex: index in use, waiting\n");
    if (probe == 0) dos_unlock_directory();
    if (lock_index_files_shared() == NOT_LOCKED) {
        // Given up after the wait, or refused for a cause the message names.
        if (std::strcmp(index_lock.message, "INDEX IN USE") == 0)
            report("the index is still in use by another program; gave up after 30 seconds");
        else
            report("cannot lock the index: ", index_lock.message);
        return -1;
    }
    return 0;
}
void let_go_of_index() {
    unlock_index_files();
}

// Loads path.dir and checks that index.dir is there and as long as path.dir says. Returns 0,
// or -1 after a message on stderr.
int check_index() {
    const int16_t loaded = load_path_file();
    if (loaded < 0) {
        report("no index here (path.dir is missing); start delvex in this directory to build one");
        return -1;
    }
    if (loaded < PATH_FILE_SOUND || path_header.path_count == 0 || path_header.path_count >= PATH_MAX_COUNT) {
        report("path.dir is damaged; start delvex in this directory to build a new index");
        return -1;
    }
    set_transfer_area(&find_result);
    if (find_first(INDEX_DIR, 0) != 0) {
        report("index.dir is missing; start delvex in this directory to build a new index");
        return -1;
    }
    if (find_result.size / sizeof(IndexRecord) < path_header.record_count) {
        report(
            "index.dir is shorter than path.dir says; start delvex in this directory to build a new index");
        return -1;
    }
    return 0;
}

// ---- The hits ------------------------------------------------------------------------------------

// The DOS path of a hit of the index: its directory's path, a backslash unless that ends with
// one, and its name. Returns 0, or -1 when it does not fit.
int hit_dos_path(const IndexRecord& hit, char* out, size_t size) {
    const char* dir = path_string(hit.path_index);
    const size_t n = std::strlen(dir);
    const size_t name = strnlen(hit.name, sizeof hit.name);
    const bool slash = n == 0 || dir[n - 1] != '\\';
    if (n + (slash ? 1 : 0) + name + 1 > size) return -1;
    std::memcpy(out, dir, n);
    if (slash) out[n] = '\\';
    std::memcpy(out + n + (slash ? 1 : 0), hit.name, name);
    out[n + (slash ? 1 : 0) + name] = '\0';
    return 0;
}

// The full DOS name of a hit, into `out` of `size` bytes (at least 64): its directory's path, a
// backslash unless that is the root, its name. A whole-tree path too long for `out` keeps its
// deepest part behind "...", so the file's own name is always there.
void hit_full_name(const IndexRecord& hit, char* out, size_t size) {
    if (!shell_find_state.whole) {
        if (hit_dos_path(hit, out, size) != 0) out[0] = '\0';
        return;
    }
    if (whole_hit_name(hit, out, size) >= size) std::memcpy(out, "...", 3);
}

// "delvex: C:\DIR\NAME.EXT is in the index but no longer on the drive", the hit's name whole
// however deep it lies (control bytes as '?'), in one write.
void report_vanished(const IndexRecord& hit) {
    static char name[HIT_PATH_MAX];
    static char line[HIT_PATH_MAX + 64];
    hit_full_name(hit, name, sizeof name);
    size_t used = append_message(line, sizeof line, 0, "delvex: C:", false);
    for (size_t i = 0; name[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        line[used++] = (c < 32 || c == 127) ? '?' : char(c);
    }
    append_message(line, sizeof line, used, " is in the index but no longer on the drive\n", false);
    write_standard(DOS_STDERR, line);
}

// Each hit in turn: its host path and the line's end into the output buffer. A hit that is no
// longer on the drive is named on stderr instead.
void print_hit(const IndexRecord& hit) {
    ShellFindState& s = shell_find_state;
    char dos_path[96];
    if (sizeof shell_find_out - s.held < HIT_PATH_MAX + 1) flush_hits();
    const bool found = s.whole ? whole_hit_host_path(hit, shell_find_out + s.held, HIT_PATH_MAX) == 0
                               : hit_dos_path(hit, dos_path, sizeof dos_path) == 0 &&
                                     get_host_path(dos_path, shell_find_out + s.held, HIT_PATH_MAX) == 0;
    if (!found) {
        ++s.vanished;
        report_vanished(hit);
        return;
    }
    s.held += uint32_t(std::strlen(shell_find_out + s.held));
    shell_find_out[s.held++] = s.nul_ends ? '\0' : '\n';
}

// Runs the scan of the index in use with print_hit. Returns 0 when it read the index, -1 when it
// could not, or 1 when the whole-tree search refused the PATH criterion (it selects no directory
// of the whole tree), its message on the message line as the FIND command shows it. The scans'
// results are the low 16 bits of the hit count, so a failure is told by what they leave behind (a
// classic scan that failed has counted nothing; a whole one says whether it found, and refuses a
// PATH with 0).
int scan_for_hits() {
    if (shell_find_state.whole) {
        const int16_t rc = scan_whole_index(print_hit);
        if (whole_state.found_whole) return 0;
        return rc == 0 ? 1 : -1;
    }
    const int16_t rc = scan_index(print_hit);
    return rc < 0 && scan_state.matches == 0 ? -1 : 0;
}

}  // namespace

int find_from_shell(const CommandLine& line) {
    shell_find_state = ShellFindState{};
    shell_find_state.nul_ends = line.find.nul_ends;
    held_index.search_once = true;
    if (fill_find_fields(line.find) != 0) return 2;

    int status = 2;
    if (hold_index() != 0) return 2;
    if (check_index() == 0) {
        // In whole-tree mode every hit comes from the extended index, as on the screens.
        shell_find_state.whole = choose_whole_search();
        const int scanned = prepare_criteria() != 0 ? 1 : scan_for_hits();
        if (scanned == 1) {
            // The refusal the FIND command shows on the message line.
            char message[MESSAGE_SIZE];
            read_message_line(message, sizeof message);
            report(message);
        } else if (scanned != 0) {
            report(shell_find_state.whole ? "cannot read the whole-tree index" : "cannot open index.dir");
        } else {
            flush_hits();
            const uint32_t hits = shell_find_state.whole ? whole_state.found_total : scan_state.matches;
            // Found means printed: a search whose every hit is gone from the drive found none.
            status = hits > shell_find_state.vanished ? 0 : 1;
            if (shell_find_state.write_failed) {
                report("cannot write the hits to standard output");
                status = 2;
            }
        }
    }
    let_go_of_index();
    return status;
}
