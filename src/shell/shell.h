// Application shell: program entry and start-up, the title screen, window preparation with
// the search form's defaults and the help line, and the window cycle with the quit question.
#pragma once

#include <cstdint>

#include "console/console.h"

extern const char* const title_lines[22];
extern const char help_text[];  // the 67-character help line

// ---- The command line --------------------------------------------------------------------------
// What the command line asks for: run the program, or print the usage or the version and end,
// or end with a message because it cannot be run.
enum class CommandAction : uint8_t { run, help, version, error };
enum class CommandError : uint8_t { none, unknown_option, missing_directory };
// --whole and --classic: whole-tree indexing turned on or off for the working directory.
enum class WholeRequest : uint8_t { none, on, off };
struct CommandLine {
    CommandAction action = CommandAction::run;
    bool rebuild = false;                     // the first operand is exactly "i"
    const char* drive = nullptr;              // --drive DIR: the drive's root, ahead of DELVEX_DRIVE
    WholeRequest whole = WholeRequest::none;  // --whole or --classic, the last given
    CommandError error = CommandError::none;  // why the line cannot be run
    const char* bad_argument = nullptr;       // the argument at fault
};
// Reads argv[1..argc-1] from left to right: -h/--help and -V/--version decide at once, an
// unknown option or a --drive without a directory stops with an error, "--" ends the options.
// Returns 0, or -1 for a line that cannot be run (action error).
int parse_command_line(int argc, const char* const* argv, CommandLine* out);
extern const char usage_text[];
extern const char version_text[];  // "delvex" and the version, one line
constexpr int COMMAND_ERROR_SIZE = 160;
// The one-line message for a line that cannot be run: the argument at fault (cut to 64 bytes,
// control characters as '?') and a pointer to --help.
void command_error_text(const CommandLine& line, char out[COMMAND_ERROR_SIZE]);

// The whole program: reads the command line, starts the drive and the terminal, runs start-up
// and the window cycle. Returns only for a command line that ends the program at once (0 after
// the usage or the version, 1 when that text cannot be written, 2 for a line that cannot be
// run) or when the drive or the terminal cannot be started (2 and 1).
int program_entry(int argc, char** argv);

void start_up();
void show_title_screen();
void prepare_windows();
void set_find_defaults();
void show_help_line();

// The loop's own state.
struct CycleState {
    KeyCode key = 0;
    bool use_result = true;
    bool go_next = false;
    bool go_prev = false;
};
extern CycleState cycle;
// Runs the window cycle from the result of the first run of window 0; never returns.
[[noreturn]] void window_cycle(KeyCode first_result);
void confirm_quit();
