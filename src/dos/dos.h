// The disk, directory, clock and program services of the old disk operating system, over a
// host directory that serves as drive C:. This layer and src/bios are the only code that
// talks to the host; every DOS path is resolved here, one component at a time, through
// per-directory name tables that give each host entry an 8.3 name.
#pragma once

#include <cstddef>
#include <cstdint>

// Attribute bits of a directory entry.
constexpr uint8_t ATTR_READ_ONLY = 0x01;
constexpr uint8_t ATTR_HIDDEN = 0x02;
constexpr uint8_t ATTR_SYSTEM = 0x04;
constexpr uint8_t ATTR_VOLUME = 0x08;
constexpr uint8_t ATTR_DIRECTORY = 0x10;
constexpr uint8_t ATTR_ARCHIVE = 0x20;

// Error codes of the directory search.
constexpr int16_t DOS_FILE_NOT_FOUND = 2;
constexpr int16_t DOS_PATH_NOT_FOUND = 3;
constexpr int16_t DOS_NO_MORE_FILES = 18;
// A search that could not read a directory it had opened, or could not get what reading it takes:
// codes of the old system's error set, each the nearest to the host's errno (kept, with the
// rest, as dos_last_errno). Every code but 0, 2, 3 and 18 is a fault of this kind.
constexpr int16_t DOS_TOO_MANY_OPEN_FILES = 4;  // EMFILE, ENFILE
constexpr int16_t DOS_INSUFFICIENT_MEMORY = 8;  // ENOMEM
constexpr int16_t DOS_READ_FAULT = 30;          // EIO and every other failure of a read or a stat
// True for a result of find_first that is such a fault: the directory exists but its listing is
// not whole, which is no shape of the tree.
inline bool dos_search_fault(int16_t code) {
    return code != 0 && code != DOS_FILE_NOT_FOUND && code != DOS_PATH_NOT_FOUND && code != DOS_NO_MORE_FILES;
}

// The record a directory search fills, in the system's 43-byte layout. The first 21 bytes
// hold this search's own state, so several searches may be under way at once.
#pragma pack(push, 1)
struct FindResult {
    uint8_t search_state[21];
    uint8_t attribute;
    uint16_t time;  // DosTime
    uint16_t date;  // DosDate
    uint32_t size;
    char name[13];  // 8.3 in capitals, NUL-terminated
};
#pragma pack(pop)
static_assert(sizeof(FindResult) == 43);

// The host's text for error number `error` (as dos_last_errno gives it), for a message that
// says why something failed: "No space left on device".
const char* dos_error_text(int error);
// The errno of the last host call of this layer that failed (0 when none has since dos_start):
// what a message names as the cause of a failure.
int dos_last_errno();

// Runs `entry` with the command line, on a stack of this layer's own when the host gives the
// process a smaller one than the program needs (ulimit -s); returns what `entry` returns.
int dos_run_program(int (*entry)(int, char**), int argc, char** argv);
// Checks that the program can have the file descriptors and the memory a run needs. Returns 0,
// or -1 after a message on stderr naming what is missing (the program then exits with 1).
int dos_check_resources();

// Starts the drive. With `drive_root` null (the program) the root is the environment variable
// DELVEX_DRIVE, or else the working directory, and the DOS current directory starts where the
// host working directory lies inside the drive; a working directory outside it is refused.
// With an explicit `drive_root` (tests, benchmarks) the DOS current directory and the host
// working directory both start at that root. Returns 0, or -1 after a message on stderr when the
// root is unusable or refused (the program then exits with 2). Calling it again resets every
// piece of this layer's state.
int dos_start(const char* drive_root);
// Starts the drive as the program does (dos_start with a null root), with `named_root` (the
// command line's choice) ahead of DELVEX_DRIVE; a null or empty `named_root` names none.
int dos_start_named(const char* named_root);

// The process's standard output and standard error, DOS handles 1 and 2: the command line's
// usage, version and error texts go there, before the drive or the terminal is started.
constexpr int16_t DOS_STDOUT = 1;
constexpr int16_t DOS_STDERR = 2;
// Writes the whole text to handle 1 or 2. Returns 0, or -1 when not all of it could be written.
int16_t write_standard(int16_t handle, const char* text);
// The same for `count` bytes, NULs included.
int16_t write_standard_bytes(int16_t handle, const void* bytes, size_t count);

void set_transfer_area(FindResult* area);
// Pattern: a DOS path whose last component may hold * and ?. Returns 0, 2, 3 or 18; or, when a
// directory on the way or the one listed was opened but could not be read or stated whole, a
// fault (dos_search_fault). A directory that cannot be opened at all (no such directory, no
// permission, a loop of links) gives 3. Descriptors or memory too short are first given back by
// the read-ahead and the directories held open, and the search made once more.
int16_t find_first(const char* pattern, uint16_t mask);
int16_t find_next();
// The listings of every entry ("*.*", mask 0xFF) from here on, up to any other search or use of
// a path, are one index rebuild's walk of its tree: while the directories are read ahead, each
// stands on the directories the walk checked before it instead of checking them again.
void begin_walk_session();

// Entries by a whole DOS path, for work that goes through many in a row: the directory of the
// last call stays open with its names, so the next entry of the same directory is found without
// a walk. The absolute host path of the entry (its directories' and its own host names, never
// their 8.3 aliases) into `out` of `size` bytes: 0, or -1 when the path names no entry.
int16_t get_host_path(const char* path, char* out, size_t size);
// The packed last-write date and time each of `count` directories has now, by its absolute DOS
// path, as its entry in its parent's listing would show them (the root's from the root itself):
// into dates[k] and times[k], both 0 for a path that names no directory. The stats run on a few
// threads. Returns how many named none, or -1 when the drive is not started.
int16_t get_directory_stamps(const char* const* paths, uint16_t count, uint16_t* dates, uint16_t* times);

int16_t get_current_drive();  // 0 = A; always 2 (C:)
// `buffer` (64 bytes) receives the current directory without drive and leading backslash,
// empty at the root. Drive 0 is the current drive. Returns 0 or -1.
int16_t get_current_directory(int16_t drive, char* buffer);
int16_t change_directory(const char* path);  // 0 or -1
// The levels from directory `path` down to the current directory, their names joined by
// backslashes into `out` of `size` bytes ("" for the current directory itself). Returns 0, or
// -1 when the current directory is not at or below `path`, or `path` is not a valid one.
int16_t levels_to_current_directory(const char* path, char* out, size_t size);

// Today's date in local time (or the date a test fixed with dos_fix_date).
void get_date(int16_t* year, int16_t* month, int16_t* day);
// Tests: fix the clock to a date; a year of 0 returns to the real clock.
void dos_fix_date(int16_t year, int16_t month, int16_t day);

// Files by DOS name, byte for byte. Handles are small non-negative numbers; -1 is failure.
int16_t create_file(const char* name);  // an existing file is emptied
int16_t open_file(const char* name);    // for reading
// Returns the bytes moved, or -1. A write that moves fewer bytes than asked is a failure
// and returns -1. Writes of 8,192 bytes and more may wait in the layer's buffer and reach the
// host later, in large blocks: a failure to write them is then reported by that handle's next
// write or by its close, which therefore must be checked.
int32_t read_file(int16_t handle, void* buffer, uint16_t count);
int32_t write_file(int16_t handle, const void* buffer, uint16_t count);
int16_t close_file(int16_t handle);
int16_t delete_file(const char* name);
// The same for a large file: where walks read ahead, the host frees its space on one of the
// threads that read, after this returns (the name is gone when it does).
int16_t delete_file_behind(const char* name);
// Renames, replacing an existing `new_name` in one step (the host's rename).
int16_t rename_file(const char* old_name, const char* new_name);
// What tells one version of a file from another: the host file's device and inode, its size and
// its last-write and last-change stamps to the nanosecond. A file rewritten in place, truncated,
// or replaced by a rename has another identity afterwards, provided the change came after the
// stamps could tick: `settled` says the last change was made long enough before the look (more
// than the host's stamp granularity) that any later change is bound to show in the stamps.
struct DosFileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t write_seconds = 0;
    int64_t write_nanoseconds = 0;
    int64_t change_seconds = 0;
    int64_t change_nanoseconds = 0;
    bool settled = false;
};
// Two identities of the same version of a file (`settled` is not compared).
bool same_file_version(const DosFileIdentity& a, const DosFileIdentity& b);
// The identity of the file `name` as open_file would open it. Returns 0, or -1 when `name` names
// no file open_file could open.
int16_t get_file_identity(const char* name, DosFileIdentity* out);
// Sends everything written through the handle, the bytes the layer still holds included, to
// the disk itself, so that a rename made afterwards never commits a file whose content a power
// loss could still take. Returns 0, or -1 when the host reports that the bytes may not be there.
int16_t commit_file(int16_t handle);
// Starts the bytes written through the handle that the host holds on their way to the disk,
// without waiting for them: a later commit_file then has less to wait for. Only a hint: 0, or -1
// when the host would not start them (nothing is lost; commit_file still sends them).
int16_t start_write_back(int16_t handle);
// The same after the file's last write, the bytes the layer still holds sent to the host first, so
// that they are on their way while other work is done before the commit_file.
int16_t start_last_write_back(int16_t handle);
// The same for the entries of the DOS current directory: the files created, renamed and deleted
// in it so far survive a power loss. Returns 0 or -1.
int16_t commit_directory();

// One writer or many readers at a time for the files of the DOS current directory, among all the
// programs on this host that use this layer: a lock taken on that directory itself (flock), so
// no file is added for it. An exclusive lock excludes every other; shared locks exclude only an
// exclusive one. The call never waits: a lock another program holds against this one gives
// DOS_LOCK_BUSY at once, and the caller that wants to wait tries again (dos_sleep between).
// The lock ends with dos_unlock_directory or with the process. Returns 0 when the lock is held;
// DOS_LOCK_BUSY; DOS_LOCK_NONE when the file system has no such locks at all; -1 when the lock
// failed otherwise (dos_last_errno tells why). Nothing is held but after 0.
enum class DosLockMode : uint8_t { shared, exclusive };
constexpr int16_t DOS_LOCK_BUSY = 1;
constexpr int16_t DOS_LOCK_NONE = 2;
int16_t dos_try_lock_directory(DosLockMode mode);
void dos_unlock_directory();
// Lets go of the lock and of the descriptor kept for it (the drive is started afresh).
void dos_lock_reset();
// The identity of the directory the lock is held on, now: its device and inode, and its stamps,
// which change with every entry created, renamed or deleted in it. 0, or -1 when no lock is held
// or the host cannot say.
int16_t dos_locked_directory_identity(DosFileIdentity* out);

// The milliseconds of a steady clock (not the date: setting the date does not move it), and a
// pause of about `milliseconds`; both through the host table, so a test can fake the time.
int64_t dos_milliseconds();
void dos_sleep(int milliseconds);

// The errno of the last host call of this layer that failed (as in host.h), and the host's text
// for such an error number, e.g. "Input/output error", for a message naming the cause.
int dos_last_errno();
const char* dos_error_text(int error);

// ---- Walking a tree by directory handles ---------------------------------------------------------
// For a walk that reaches deeper, or along longer paths, than a DOS path can name. A directory
// handle is a small non-negative number, -1 for failure; the caller closes every one it opens.
struct DirIdentity {
    uint64_t device;
    uint64_t inode;
};
// One entry of a listing: as find_first gives it, and the host name it stands for (valid until
// the next listing step), by which a subdirectory is opened.
struct TreeEntry {
    uint8_t attribute;
    uint16_t time;
    uint16_t date;
    uint32_t size;
    char name[13];
    const char* host;
    uint16_t host_length;
};
// Opens the directory named by DOS path `path`; `chain` (room for `room`) gets the identities of
// the directories from the drive's root down to it, and `depth` their number.
int32_t dos_open_tree(const char* path, DirIdentity* chain, int room, int* depth);
// Opens the subdirectory with host name `host` of the directory open as `parent`; `id` gets its
// identity. -1 when the host refuses it (no such directory, no permission, a loop of links); -2
// when it could not be opened or stated for another cause (descriptors or memory short after the
// read-ahead gave its own back, an I/O error), its errno as dos_last_errno.
int32_t dos_open_subdirectory(int32_t parent, const char* host, DirIdentity* id);
void dos_close_directory(int32_t dir);
// Lists the directory open as `dir` as find_first of its "*.*" with mask 0xFF would, without "."
// and "..": one listing at a time. Its subdirectories are not read ahead by itself (see
// dos_read_subdirectories_ahead). Return 0 for an entry, DOS_NO_MORE_FILES at the end,
// DOS_PATH_NOT_FOUND when the host refuses the directory, or a fault (dos_search_fault) when it
// could not be read or its entries stated whole, as find_first gives one.
int16_t dos_tree_first(int32_t dir, TreeEntry* out);
int16_t dos_tree_next(TreeEntry* out);
// Asks for the subdirectories with host names `hosts[0..count-1]` of the directory open as
// `parent` to be read ahead on the worker threads, for listings the walk makes of them soon, in
// this order (a listing claims what was read by the directory's identity). Does nothing when
// walks read nothing ahead; a request the read-ahead has no room for is dropped.
void dos_read_subdirectories_ahead(int32_t parent, const char* const* hosts, int count);
// ---- The whole-tree walk on threads (tree_workers.cpp) ---------------------------------------
// A breadth-first walk's directories read, stated, named and sorted on worker threads ahead of
// it, each opened from its parent's kept handle, and handed back finished in the order queued.
// Starts the workers (as many threads as walks read ahead with): false when walks read nothing
// ahead, and the walk lists every directory itself.
bool dos_tree_workers_begin();
// Stops the workers and closes every handle kept or left in a listing.
void dos_tree_workers_end();
// Keeps the directory open as `dir` (with `copy`, a copy of its handle; else the handle itself,
// closed when it cannot be kept) for the opens of its subdirectories: its hold, or -1.
int32_t dos_tree_hold(int32_t dir, bool copy);
// The handle kept by `hold` (still kept), or -1.
int32_t dos_tree_held(int32_t hold);
void dos_tree_let_go(int32_t hold);
// How many more directories may be queued now.
int dos_tree_room();
// Queues the walk's next directory: host name `host` below the directory kept by `parent`; with
// `here` (or no parent kept) the walk lists it itself.
void dos_tree_queue(int32_t parent, const char* host, bool here);
// The listing of the next directory queued, in the order queued: 0 with its first entry (and the
// directory's identity in `id`), DOS_NO_MORE_FILES when it is empty; DOS_TREE_HERE when the walk
// lists it itself (queued so, too large for a worker's buffer, or a worker met a fault or a
// refusal, which the walk's own listing meets again and reports as it would); DOS_TREE_ALONE
// when a worker ran short of descriptors or memory: the walk ends the workers and lists this
// directory and every one after it itself.
constexpr int16_t DOS_TREE_HERE = -1;
constexpr int16_t DOS_TREE_ALONE = -2;
int16_t dos_tree_take(DirIdentity* id, TreeEntry* out);
int16_t dos_tree_take_next(TreeEntry* out);
// The handle of the directory taken last when it has subdirectories (the caller's from then on),
// else -1.
int32_t dos_tree_taken_handle();

// One directory of a tree known by names alone: its parent's number (below its own) and its 8.3
// name there, NUL-padded (a 12-character name has no NUL); directory 0 is the starting directory.
struct DosTreeDirectory {
    uint32_t parent;
    char name[12];
};
// The packed last-write date and time each of the `count` directories `dirs` of the tree below
// the directory of DOS path `start` has now, as its entry in its parent's listing would show them
// (directory 0's from itself): into dates[d] and times[d], both 0 for one that is gone or no
// longer a directory. Returns how many named none, or -1 when `start` cannot be opened.
int32_t dos_tree_stamps(const char* start, const DosTreeDirectory* dirs, uint32_t count, uint16_t* dates,
                        uint16_t* times);
// The absolute host path of the entry reached from the directory DOS path `start` through the 8.3
// names `names[0..count-1]` (directories, then the entry itself), in `out` of `size` bytes.
// Returns 0, or -1 when a name is not there or the path does not fit.
int16_t dos_host_path_below(const char* start, const char* const* names, int count, char* out, size_t size);
// The length in bytes of the file open as `handle`, or -1.
int64_t dos_file_length(int16_t handle);

// Programs.
#pragma pack(push, 1)
struct FileControlBlock {
    uint8_t drive;  // 0 = default, 1 = A, ...
    char name[8];   // blank-padded capitals, * filled with ?
    char extension[3];
    uint8_t rest[25];
};
struct CommandTail {
    uint8_t count;   // characters of text, not counting the CR
    char text[127];  // the text, then a carriage return (13)
};
#pragma pack(pop)
static_assert(sizeof(FileControlBlock) == 37);
static_assert(sizeof(CommandTail) == 128);

struct ExecBlock {
    const char* const* environment;  // null: the environment DELVEX was started with
    const CommandTail* command_tail;
    const FileControlBlock* fcb1;
    const FileControlBlock* fcb2;
    // Set: the program gets this host path as its one argument in place of the tail's words (a
    // file deeper or further down than a DOS path can name).
    const char* host_argument = nullptr;
};

// Always succeeds: the host needs no memory handed back.
int16_t resize_memory(uint16_t paragraphs);
// Skips leading separators, fills `fcb` from an optional drive, name and extension, and
// returns the text position after the name.
const char* parse_file_name(const char* text, FileControlBlock* fcb);
// Runs the program (resolved on the drive; it must be executable) with the command tail
// split into arguments, in the DOS current directory, with the terminal suspended. A program
// that ends with a status other than 0 or by a signal leaves its output readable on the
// terminal until a key. Returns 0, or -1 when the program cannot be started.
int16_t exec_program(const char* program_path, const ExecBlock* block);
// End type in the high byte (0 normal, 1 SIGINT, 2 other signal); in the low byte the exit
// status, or the number of the signal that ended the program.
uint16_t get_return_code();

// A rollback that the signals ending the process run first. While one is armed, SIGTERM,
// SIGHUP, SIGINT, SIGQUIT and the crash signals undo the steps recorded since arming, newest
// first and none after one that fails (removing a file never made is no failure), using only
// renameat and unlinkat on a descriptor of the DOS current directory held since then, and then
// take their course as before (the terminal back end resets the terminal, the default action
// ends the process). A rebuild arms one while the old index is set aside, so that a signal
// never leaves a mix of two generations, or neither. Names are bare file names of the current
// directory. Arming again starts an empty rollback. Returns 0, or -1 when the directory cannot
// be held open (nothing is armed then, and the steps below only do their file work).
int16_t dos_arm_rollback();
// rename_file, and on success the step that renames the file back, as one: a signal arriving
// in between is held until both are done. Returns 0 when the file was moved, -1 otherwise.
int16_t dos_move_aside(const char* name, const char* saved_name);
// Records that the rollback removes `name`, a file the armed work is about to create.
int16_t dos_undo_by_removing(const char* name);
void dos_disarm_rollback();
// Carries out the armed rollback now, as a signal would (renames and removals in the held
// directory, no descriptor needed), and disarms it. Returns 0, or -1 when nothing was armed. A
// step that fails leaves its file for the recovery of the next start.
int16_t dos_roll_back();

// Restores the terminal and ends the process with `code`, or, when a test asked for it with
// dos_catch_terminate(true), throws DosTerminated instead.
[[noreturn]] void terminate(int code);
struct DosTerminated {
    int code;
};
void dos_catch_terminate(bool catch_it);
