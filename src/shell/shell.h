// Application shell: program entry and start-up, the title screen, window preparation with
// the search form's defaults and the help line, and the window cycle with the quit question.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/console.h"

extern const char* const title_lines[22];
extern const char help_text[];  // the 67-character help line

// ---- The command line --------------------------------------------------------------------------
// What the command line asks for: run the program, or print the usage or the version and end,
// or search the index from the shell and end, or end with a message because it cannot be run.
enum class CommandAction : uint8_t { run, help, version, error, find };
enum class CommandError : uint8_t { none, unknown_option, missing_directory, missing_value, extra_operand };
// `delvex find`: the criteria as given, each null when it was left out (the form's default).
struct FindArguments {
    const char* path = nullptr;     // --path PATH: what the PATH field takes
    const char* from = nullptr;     // --from YYYY-MM-DD: the STARTING DATE
    const char* to = nullptr;       // --to YYYY-MM-DD: the ENDING DATE
    const char* after = nullptr;    // --after HH:MM: the STARTING TIME
    const char* before = nullptr;   // --before HH:MM: the ENDING TIME
    const char* pattern = nullptr;  // NAME.EXT: the FILE NAME and its extension
    bool nul_ends = false;          // -0: each path ends with a NUL, not a newline
};
// --whole and --classic: whole-tree indexing turned on or off for the working directory.
enum class WholeRequest : uint8_t { none, on, off };
struct CommandLine {
    CommandAction action = CommandAction::run;
    bool rebuild = false;                     // the first operand is exactly "i"
    const char* drive = nullptr;              // --drive DIR: the drive's root, ahead of DELVEX_DRIVE
    WholeRequest whole = WholeRequest::none;  // --whole or --classic, the last given
    CommandError error = CommandError::none;  // why the line cannot be run
    const char* bad_argument = nullptr;       // the argument at fault
    FindArguments find;                       // with action find
};
// Reads argv[1..argc-1] from left to right: -h/--help and -V/--version decide at once, an
// unknown option or a --drive without a directory stops with an error, "--" ends the options.
// A first operand "find" asks for a search from the shell: the options after it are its
// criteria, and its one further operand the PATTERN. Returns 0, or -1 for a line that cannot be
// run (action error).
int parse_command_line(int argc, const char* const* argv, CommandLine* out);
extern const char usage_text[];
extern const char version_text[];  // "delvex" and the version, one line
constexpr int COMMAND_ERROR_SIZE = 160;
// The one-line message for a line that cannot be run: the argument at fault (cut to 64 bytes,
// control characters as '?') and a pointer to --help.
void command_error_text(const CommandLine& line, char out[COMMAND_ERROR_SIZE]);
// Appends `text` to the message of `size` bytes in `out`, of which `used` are taken, and returns
// the new length; with `shown` (a user's argument) at most 64 bytes of it, and the bytes a terminal
// would act on as '?', so a stray argument cannot steer the terminal.
size_t append_message(char* out, size_t size, size_t used, const char* text, bool shown);

// Carries out --whole or --classic (not none) in the working directory. Returns 0, or -1 with
// the one line for stderr in `out` when the mode could not be changed: whole.dir could not be
// created or removed (with the host's cause), or the index files could not be locked.
int16_t apply_whole_request(WholeRequest request, char out[COMMAND_ERROR_SIZE]);

// The search from the shell, installed by the program (it lives in the search library, above the
// shell): runs `delvex find` once the drive is started and returns the exit status (0 hits, 1
// none, 2 a criterion, the index or the output at fault). Null: the line is refused with 2.
using ShellFindRoutine = int (*)(const CommandLine& line);
extern ShellFindRoutine shell_find;

// The whole program: reads the command line, starts the drive and the terminal, runs start-up
// and the window cycle. Returns only for a command line that ends the program at once (0 after
// the usage or the version, 1 when that text cannot be written, 2 for a line that cannot be
// run) or when the drive or the terminal cannot be started (2 and 1).
int program_entry(int argc, char** argv);

void start_up();
// What start-up did: whether it built a new index (path.dir missing or damaged, or only the
// previous path.dir put back), so that the index is as new as it can be.
struct StartUpState {
    bool rebuilt = false;
    bool unlocked = false;  // the index files could not be locked: nothing was read or rebuilt
};
extern StartUpState start_state;

// ---- The stale-index notice (stale_check.cpp) --------------------------------------------------
// The directories of the index whose last-write time differs from the one the index holds for
// them, at the 2-second resolution of packed times: a directory's own record in its parent's
// listing holds its time at the rebuild, and the starting directory (which has none) is held
// against the stamp of index.dir. The directory that holds the program's own files is changed by
// the program itself, so it counts only when it changed more than one 2-second step after the
// later of index.dir's and path.dir's last writes and its entries differ from the index's
// (own_directory_differs). A directory that vanished counts too. Returns their
// number, or -1 when there is no index.dir to compare with or the lock was not had (its message
// is then on the message line). Reads index.dir through index_chunk under the
// lock.
// In whole-tree mode, with the extended index whole and of the classic pair beside it, the same
// over every directory of the extended index.
int32_t count_changed_directories();
// That count over the extended index loaded in whole_state, the starting directory held against
// `index_stamp` and the directory of the program's own files counted only when its stamp is above
// `own_limit` and its entries differ from the extended index's; -1 when memory or the starting directory
// cannot be had. Called with the lock held.
int32_t count_changed_whole_directories(uint32_t index_stamp, uint32_t own_limit);
// A packed date above a packed time, so that later stamps compare greater: the stamps both checks
// hold a directory's record and its last-write time in.
inline uint32_t stale_stamp(uint16_t date, uint16_t time) {
    return uint32_t(date) << 16 | time;
}
// The directory of the program's own files, compared entry by entry with an index where its time
// alone cannot tell (own_listing.cpp). `file` holds `header_bytes` bytes of header, then `records`
// IndexRecords; `directory_of` gives the directory a record belongs to.
struct IndexRecord;
struct OwnIndex {
    const char* file;
    uint16_t header_bytes;
    uint32_t records;
    uint32_t (*directory_of)(const IndexRecord& record);
};
constexpr size_t OWN_PATH_SIZE = 128;  // room for its DOS path, as locate_own_directory spells it
// Whether the entries directory `path` lists now (the program's own files left out) differ, as a
// set of names, from the records of directory `dir` of the index; also true when either cannot
// be read whole or holds more than 1,024 names. Reads through index_chunk: call with the lock held.
bool own_directory_differs(const OwnIndex& index, uint32_t dir, const char* path);
// Shows " N DIRECTORIES CHANGED SINCE THE LAST INDEX" (" 1 DIRECTORY ...") on the message line
// when the count is above 0; the message stays until the next key.
void show_changed_directories();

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
