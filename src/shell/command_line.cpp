// The command line: the options in the conventions of Linux tools, the argument "i" and the
// criteria of `delvex find`, read into a plain record before anything touches the drive or the
// terminal; the usage and version texts, and the one-line message for a line that cannot be run.
#include <cstring>

#include "shell/shell.h"

// Turns argv into a CommandLine record and a refused line into one line of text, with no output of
// its own. parse_command_line walks the arguments once, and what it meets early decides how later
// ones are read: the criteria options exist only after the operand "find". The strings it stores
// are pointers into argv, so argv must outlive the record, and dates, times and patterns are
// stored as given, untested. On a failure refuse leaves the error and the argument in the record,
// from which command_error_text builds the message through append_message.
const char usage_text[] =
    "usage: delvex [--drive DIR] [--whole | --classic] [i]\n"
    "       delvex find [--drive DIR] [--path PATH] [--from YYYY-MM-DD] [--to YYYY-MM-DD]\n"
    "                   [--after HH:MM] [--before HH:MM] [-0] [PATTERN]\n"
    "       delvex -h | --help | -V | --version\n"
    "A full-screen, keyboard-driven file finder for the text terminal.\n"
    "\n"
    "  i              rebuild the index once after start-up\n"
    "  --drive DIR    use the directory DIR as drive C: (ahead of DELVEX_DRIVE)\n"
    "  --whole        index the whole tree here from now on, beside the classic files,\n"
    "                 whatever its depth, path lengths and number of directories; rebuilds\n"
    "  --classic      index here only as far as the classic files hold (the default);\n"
    "                 rebuilds\n"
    "  -h, --help     print this text and exit\n"
    "  -V, --version  print the version and exit\n"
    "\n"
    "delvex find searches the index as FIND FILES does, with no terminal, and prints every\n"
    "hit as an absolute path, one a line, in index order; it exits with 0 when it found\n"
    "files, 1 when none, 2 for a bad criterion, a missing or damaged index or a bad option.\n"
    "  PATTERN        NAME.EXT as the FILE NAME and extension take it: ? for any one\n"
    "                 character, a / after a part for an exact one; .EXT alone takes every\n"
    "                 name with that extension (default: every file)\n"
    "  --path PATH    directories whose path holds PATH from one of its backslashes (\\)\n"
    "  --from DATE    first date, YYYY-MM-DD (default 1980-01-01)\n"
    "  --to DATE      last date, YYYY-MM-DD (default today)\n"
    "  --after TIME   first time of day, HH:MM (default 00:00)\n"
    "  --before TIME  last time of day, HH:MM (default 24:00)\n"
    "  -0             end each path with a NUL instead of a newline\n"
    "\n"
    "Environment:\n"
    "  DELVEX_DRIVE   the directory that serves as drive C: when --drive is not given\n"
    "                 (default: the working directory)\n"
    "  TERM           the terminal type\n"
    "\n"
    "The index (index.dir and path.dir, and with --whole wholeidx.dir and wholedir.dir)\n"
    "lives in the working directory, which must lie inside the drive. See delvex(1).\n";

const char version_text[] = "delvex " DELVEX_VERSION "\n";

namespace {

bool is(const char* argument, const char* name) {
    return std::strcmp(argument, name) == 0;
}

// Returns -1 so that the parser can record the error and leave in one statement. Fields set by
// earlier arguments keep their values; only the action tells that the line was refused.
int refuse(CommandLine* out, CommandError error, const char* argument) {
    out->action = CommandAction::error;
    out->error = error;
    out->bad_argument = argument;
    return -1;
}

constexpr size_t ARGUMENT_SHOWN = 64;

// An option that takes a value, as "--name VALUE" or "--name=VALUE"; the value (which may be
// empty in the second form) in `value`. False when `a` is not that option.
bool option_value(const char* a, const char* name, int argc, const char* const* argv, int* k,
                  const char** value) {
    const size_t n = std::strlen(name);
    // The byte after the name must end the argument or be '=', so "--total" is not taken for
    // "--to". For "--from=2024-01-31" n is 6, a[6] is '=' and the value starts at a + 7.
    if (std::strncmp(a, name, n) != 0 || (a[n] != '\0' && a[n] != '=')) return false;
    *value = a[n] == '=' ? a + n + 1 : (*k + 1 < argc ? argv[++*k] : nullptr);
    // In the two-argument form *k now stands on the value, so the caller's loop does not read it
    // again as an option. A true result with a null value means the line ended after the name.
    return true;
}

// The criteria options of `delvex find`, by name.
struct FindOption {
    const char* name;
    const char* FindArguments::*member;
};
// Both the parsing and the storing of a criterion run from this table: a new one needs a row here
// and a member in FindArguments.
constexpr FindOption find_options[] = {
    {"--path", &FindArguments::path},   {"--from", &FindArguments::from},     {"--to", &FindArguments::to},
    {"--after", &FindArguments::after}, {"--before", &FindArguments::before},
};

}  // namespace

size_t append_message(char* out, size_t size, size_t used, const char* text, bool shown) {
    // The test used + 1 < size keeps one byte back for the NUL, so a text that is too long is cut
    // and never overruns `out`.
    for (size_t i = 0; text[i] != '\0' && !(shown && i == ARGUMENT_SHOWN) && used + 1 < size; ++i) {
        // As unsigned, bytes from 128 up are not below 32 where char is signed, so UTF-8 text
        // passes unchanged.
        unsigned char c = static_cast<unsigned char>(text[i]);
        out[used++] = (shown && (c < 32 || c == 127)) ? '?' : char(c);
    }
    if (size > 0) out[used] = '\0';
    return used;
}

int parse_command_line(int argc, const char* const* argv, CommandLine* out) {
    *out = CommandLine{};
    bool options_done = false;  // after "--" every argument is an operand
    bool seen_operand = false;
    for (int k = 1; k < argc && argv[k] != nullptr; ++k) {
        const char* a = argv[k];
        // Taken afresh for each argument, so "--path X" ahead of "find" is an unknown option,
        // while --drive is accepted on either side of it.
        const bool find = out->action == CommandAction::find;
        // An empty argument and a lone "-" count as operands. After "--" even "-0" does, which
        // lets a PATTERN begin with a dash.
        if (options_done || a[0] != '-' || a[1] == '\0') {
            if (find) {
                // The one operand after "find" is its PATTERN.
                if (out->find.pattern != nullptr) return refuse(out, CommandError::extra_operand, a);
                out->find.pattern = a;
            } else if (!seen_operand && is(a, "find")) {
                out->action = CommandAction::find;
            } else if (!seen_operand) {
                // Only the first operand counts, and only exactly "i" asks for a rebuild; any
                // other operand is ignored.
                out->rebuild = is(a, "i");
            }
            // Set for ignored operands too: in "delvex x find" the word "find" comes second and
            // starts no search.
            seen_operand = true;
            continue;
        }
        const char* value = nullptr;
        if (is(a, "--")) {
            options_done = true;
        } else if (is(a, "-h") || is(a, "--help")) {
            // Replaces an earlier "find" and leaves the rest of the line unread, but an error met
            // before this point has already ended the parse.
            out->action = CommandAction::help;
            return 0;
        } else if (is(a, "-V") || is(a, "--version")) {
            out->action = CommandAction::version;
            return 0;
        } else if (is(a, "--whole") || is(a, "--classic")) {
            // The last of the two on the line counts.
            out->whole = is(a, "--whole") ? WholeRequest::on : WholeRequest::off;
        } else if (is(a, "--drive") || std::strncmp(a, "--drive=", 8) == 0) {
            // "--drive" is 7 characters long, so a[7] is either '=' or the closing NUL.
            const char* dir = a[7] == '=' ? a + 8 : (k + 1 < argc ? argv[++k] : nullptr);
            if (dir == nullptr || dir[0] == '\0') return refuse(out, CommandError::missing_directory, a);
            out->drive = dir;
        } else if (find && is(a, "-0")) {
            out->find.nul_ends = true;
        } else {
            bool known = false;
            for (const FindOption& o : find_options) {
                // Without "find" the short circuit keeps option_value from being called, so k
                // stays put and the argument is refused below.
                if (!find || !option_value(a, o.name, argc, argv, &k, &value)) continue;
                // Only a missing value is refused; "--path=" gives an empty string, which is
                // stored.
                if (value == nullptr) return refuse(out, CommandError::missing_value, a);
                // A repeated option overwrites the earlier value, so the last one counts.
                out->find.*o.member = value;
                known = true;
                break;
            }
            if (!known) return refuse(out, CommandError::unknown_option, a);
        }
    }
    return 0;
}

void command_error_text(const CommandLine& line, char out[COMMAND_ERROR_SIZE]) {
    // The longest message: 32 + 64 + 19 + 22 bytes and the NUL.
    static_assert(COMMAND_ERROR_SIZE > 32 + ARGUMENT_SHOWN + 19 + 22);
    // These two texts serve for unknown_option and for any error not tested below.
    const char* before = "delvex: unknown option '";
    const char* after = "'";
    if (line.error == CommandError::missing_directory) {
        before = "delvex: option '";
        after = "' needs a directory";
    } else if (line.error == CommandError::missing_value) {
        before = "delvex: option '";
        after = "' needs a value";
    } else if (line.error == CommandError::extra_operand) {
        // The longest opening, 42 bytes, goes with the one-byte ending: 42 + 64 + 1 + 22 = 129
        // bytes, and the NUL still fits in 160.
        before = "delvex: find takes one PATTERN, not also '";
    }
    size_t used = append_message(out, COMMAND_ERROR_SIZE, 0, before, false);
    // Only the user's argument is passed with `shown` true; the fixed parts must keep their full
    // length and the final newline.
    used = append_message(out, COMMAND_ERROR_SIZE, used,
                          line.bad_argument != nullptr ? line.bad_argument : "", true);
    used = append_message(out, COMMAND_ERROR_SIZE, used, after, false);
    append_message(out, COMMAND_ERROR_SIZE, used, "; see 'delvex --help'\n", false);
}
