// The command line: the options in the conventions of Linux tools and the argument "i", read
// into a plain record before anything touches the drive or the terminal; the usage and version
// texts, and the one-line message for a command line that cannot be run.
#include <cstring>

#include "shell/shell.h"

const char usage_text[] =
    "usage: delvex [--drive DIR] [--whole | --classic] [i]\n"
    "       delvex -h | --help | -V | --version\n"
    "A full-screen, keyboard-driven file finder for the text terminal.\n"
    "\n"
    "  i              rebuild the index once after start-up\n"
    "  --drive DIR    use the directory DIR as drive C: (ahead of DELVEX_DRIVE)\n"
    "  --whole        index the whole tree here from now on, beside the classic files,\n"
    "                 whatever its depth, path lengths and number of directories; rebuilds\n"
    "  --classic      index here only as far as the classic files hold (the default)\n"
    "  -h, --help     print this text and exit\n"
    "  -V, --version  print the version and exit\n"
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

int refuse(CommandLine* out, CommandError error, const char* argument) {
    out->action = CommandAction::error;
    out->error = error;
    out->bad_argument = argument;
    return -1;
}

// Appends `text` to the message in out; with `shown` (the user's argument) at most
// ARGUMENT_SHOWN bytes, and bytes a terminal would act on become '?', so a stray argument cannot
// steer the terminal.
constexpr size_t ARGUMENT_SHOWN = 64;
void append(char* out, size_t* used, const char* text, bool shown) {
    for (size_t i = 0; text[i] != '\0' && !(shown && i == ARGUMENT_SHOWN); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        out[(*used)++] = (shown && (c < 32 || c == 127)) ? '?' : char(c);
    }
    out[*used] = '\0';
}

}  // namespace

int parse_command_line(int argc, const char* const* argv, CommandLine* out) {
    *out = CommandLine{};
    bool options_done = false;  // after "--" every argument is an operand
    bool seen_operand = false;
    for (int k = 1; k < argc && argv[k] != nullptr; ++k) {
        const char* a = argv[k];
        if (options_done || a[0] != '-' || a[1] == '\0') {
            // Only the first operand counts, and only exactly "i" asks for a rebuild; any other
            // operand is ignored.
            if (!seen_operand) out->rebuild = is(a, "i");
            seen_operand = true;
        } else if (is(a, "--")) {
            options_done = true;
        } else if (is(a, "-h") || is(a, "--help")) {
            out->action = CommandAction::help;
            return 0;
        } else if (is(a, "-V") || is(a, "--version")) {
            out->action = CommandAction::version;
            return 0;
        } else if (is(a, "--whole") || is(a, "--classic")) {
            // The last of the two on the line counts.
            out->whole = is(a, "--whole") ? WholeRequest::on : WholeRequest::off;
        } else if (is(a, "--drive") || std::strncmp(a, "--drive=", 8) == 0) {
            const char* dir = a[7] == '=' ? a + 8 : (k + 1 < argc ? argv[++k] : nullptr);
            if (dir == nullptr || dir[0] == '\0') return refuse(out, CommandError::missing_directory, a);
            out->drive = dir;
        } else {
            return refuse(out, CommandError::unknown_option, a);
        }
    }
    return 0;
}

void command_error_text(const CommandLine& line, char out[COMMAND_ERROR_SIZE]) {
    // The longest message: 24 + 64 + 19 + 22 bytes and the NUL.
    static_assert(COMMAND_ERROR_SIZE > 24 + ARGUMENT_SHOWN + 19 + 22);
    bool missing = line.error == CommandError::missing_directory;
    size_t used = 0;
    append(out, &used, missing ? "delvex: option '" : "delvex: unknown option '", false);
    append(out, &used, line.bad_argument != nullptr ? line.bad_argument : "", true);
    append(out, &used, missing ? "' needs a directory" : "'", false);
    append(out, &used, "; see 'delvex --help'\n", false);
}
