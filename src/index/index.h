// The file index: packed DOS dates and times, loading and saving path.dir, and rebuilding
// index.dir and path.dir by walking the directory tree breadth first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"
#include "index/files.h"

// The program's find-result area, shared by the builder, the last-index line of FIND FILES and
// the starting-path check of CONFIGURATION.
extern FindResult find_result;

// ---- Packed dates and times -----------------------------------------------------------------
using DosDate = uint16_t;  // bits 15-9 year - 1980, 8-5 month, 4-0 day
using DosTime = uint16_t;  // bits 15-11 hour, 10-5 minute, 4-0 seconds / 2

// The result of the last decode_date and decode_time, read directly by the callers.
extern uint16_t decoded_year;  // full year, 1980 and up
extern uint16_t decoded_month;
extern uint16_t decoded_day;
extern uint16_t decoded_hour;
extern uint16_t decoded_minute;
extern uint16_t decoded_second;  // always even
extern const char* const month_names[12];
extern char date_time_text[23];  // 22 characters and a NUL

void decode_date(DosDate date);
void decode_time(DosTime time);
void format_date_time();

// ---- The program's own files, in the directory it runs from -----------------------------------
constexpr char INDEX_DIR[] = "index.dir";
constexpr char PATH_DIR[] = "path.dir";
// The previous generation while a rebuild makes the next one.
constexpr char OLD_INDEX_DIR[] = "oldidx.dir";
constexpr char OLD_PATH_DIR[] = "oldpath.dir";

// ---- path.dir ---------------------------------------------------------------------------------
// Returns the bytes read, or -1 when path.dir cannot be opened (nothing changes then).
int16_t load_path_file();
// The same from `got` bytes of a path.dir image held in memory (PATH_FILE_SIZE at most), as if
// the file had just delivered them: the found list is emptied the same way. Returns `got`, or -1
// for a count outside the image (nothing changes then).
int16_t install_path_image(const void* image, int32_t got);
// A path.dir that loads fewer bytes than its header and offsets is damaged: it holds no path.
constexpr int16_t PATH_FILE_SOUND = 1044;
// Returns 0, or -1 when path.dir cannot be written (the old file stays as it was), or NOT_LOCKED
// when the index files could not be locked (nothing is touched then). The new file is on the
// disk itself before it replaces the old one, and its name after.
int16_t save_path_file();
// save_path_file in two halves, for a rebuild, which holds the lock throughout: the image of the
// tables written to PATH_FILE_TEMP, and, once the caller has done its own flushes meanwhile, the
// image sent to the disk itself and renamed over path.dir. Each returns 0 or -1; after a -1, and
// after cancel_path_save, PATH_FILE_TEMP is gone and nothing else has changed.
int16_t begin_path_save();
int16_t finish_path_save();
void cancel_path_save();
// Reads path.dir again (`name`: PATH_DIR, or OLD_PATH_DIR once a rebuild has set it aside),
// under the lock on the index files, before a change is made to the tables, so that only that
// change is applied to what another program may have saved since: the tables take the file's
// content, except for a colour scheme chosen here and not saved yet, and, with `keep_start`,
// path 0, the starting path. A file that does not read whole leaves the tables as they are.
// Returns 0 when the file was read, -1 when not.
int16_t reread_path_file(const char* name, bool keep_start);
// The new image is written here first and renamed over path.dir only once it is whole.
constexpr char PATH_FILE_TEMP[] = "path.new";
// What this program knows of path.dir on the disk: the colour scheme as it last read or wrote
// it, so that a scheme chosen here and not saved yet survives a read again.
struct PathFileState {
    uint16_t scheme_on_disk = 0;
    int16_t pending_handle = -1;  // PATH_FILE_TEMP between begin_path_save and its end
};
extern PathFileState path_file_state;

// ---- One writer or many readers at a time ------------------------------------------------------
// Every rebuild and every save of path.dir holds the writers' lock on the index files of the
// current directory, and every search the readers' lock from its reading of path.dir to the end
// of index.dir (dos_try_lock_directory), so that two programs on one drive never mix their
// generations and a search reads one generation whole. Whoever takes the writers' lock first
// after a program died holding it (a SIGKILL, a power loss in the middle of a rebuild) puts back
// the generation that program had set aside; a reader that finds such leftovers takes the
// writers' lock instead, to put them back before it reads.
enum class Recovery : uint8_t {
    none,           // nothing was left over, or only copies beside a whole generation (deleted)
    put_back,       // index.dir and path.dir of the previous generation are in place again
    index_missing,  // only a path.dir survived: the settings are back, the index must be rebuilt
};
struct IndexLockState {
    uint16_t depth = 0;                  // lock_index_files calls not yet given back
    bool exclusive = false;              // the outermost call took the writers' lock
    bool no_locks_noted = false;         // NO LOCKS HERE has been shown this run
    Recovery recovery = Recovery::none;  // what the last first writers' lock put back
    char message[80] = {};               // the message of the last lock not had, or of NO LOCKS
    // The index files' directory as it was when a reader last found no leftovers there, its
    // stamps settled: while it stays so, nothing can have been created in it since.
    DosFileIdentity clean_directory{};
    bool clean_directory_known = false;
};
extern IndexLockState index_lock;
constexpr int16_t LOCK_WAITED = 1;  // held, after waiting for another program
constexpr int16_t LOCK_NOTED = 2;   // the file system has no locks: going on without, said now
constexpr int16_t NOT_LOCKED = -2;  // not held: nothing may be read or changed; the message is up
// Takes the writers' lock (calls nest; the lock is taken and given back by the outermost pair).
// While another program holds it, "Index in use, wait.." is on the message line and the keyboard
// is read: Esc, or 30 seconds without the lock, gives up with "INDEX IN USE"; other keys are
// dropped. Once the lock is held the line is cleared and the result is LOCK_WAITED, else 0. A
// lock that fails for another reason gives "CAN'T LOCK INDEX: " and the host's cause. Both give
// NOT_LOCKED, with the message kept in index_lock.message, and hold nothing: the caller then
// changes nothing and does not call unlock_index_files. On a file system without locks the work
// goes on unlocked; the first time in a run the result is LOCK_NOTED, with "NO LOCKS HERE: TWO
// DELVEX MAY CLASH" on the message line.
int16_t lock_index_files();
// The same with the readers' lock, which other readers share.
int16_t lock_index_files_shared();
void unlock_index_files();
// Whether file `name` of the current directory can be opened.
bool file_exists(const char* name);
// Run by lock_index_files once the lock is held, so no rebuild is under way: turns what a rebuild
// cut short left (old copies set aside, a partial index.dir, path.new) back into one generation,
// the previous one or, once its path.dir was in place, the new one, and deletes the copies beside
// it. The settings kept are those of the newest whole path.dir.
Recovery put_back_interrupted_generation();

// ---- The builder ------------------------------------------------------------------------------
constexpr int16_t BAD_PATH = -3;
// The most records one index holds: record_count is a 16-bit word and must never wrap.
constexpr uint16_t RECORD_LIMIT = 65535;
// The builder's state, alive for one rebuild (the counters themselves live in path_header).
struct IndexState {
    uint16_t chunk_records = 0;     // records now held in index_chunk (0..510)
    uint16_t current_dir = 0;       // PathTable index of the directory being scanned
    char search_pattern[64] = {};   // find-first pattern of that directory: its path and *.*
    int16_t index_handle = -1;      // index.dir while it is open for writing
    bool record_limit_hit = false;  // RECORD_LIMIT reached: the walk stored nothing more
    // The last rebuild left something out of the index (a path too long, the path table full,
    // the record limit with entries beyond it), could not write its files or found no starting
    // directory; its last such message, as the message line showed it.
    bool left_out = false;
    char left_out_message[80] = {};
    // The path of the current directory as the walk spells it, empty when the walk does not
    // reach it; and whether the directory being scanned is that one.
    char own_dir[128] = {};
    bool in_own_dir = false;
};
extern IndexState index_state;
// Returns 0 when the new index has been written, -1 otherwise; then the previous generation is
// back in place, with the starting path, scheme and program list it holds. NOT_LOCKED when the
// index files could not be locked: nothing was done, the tables are as they were. Leaves its messages
// on the message line; the caller clears it with clear_rebuild_message.
int16_t rebuild_index();
// Clears the message line after a rebuild, except when the rebuild left something out, could
// not write the new index, could not read a directory or found no starting directory: then its
// last such message ("PATH NAME IS TOO LONG " or "PATH DIRECTORY IS FULL " with the path, "INDEX
// FULL AT 65535 ENTRIES", "CAN'T WRITE INDEX FILE" or "CAN'T WRITE PATH FILE" and the cause,
// "CAN'T READ " with the directory and the cause, the pattern and " BAD PATH NAME", the lock's
// "INDEX IN USE" or "CAN'T LOCK INDEX: " and its cause, and "NO LOCKS HERE...") is shown and
// stays until the next
// message, so an incomplete index never passes for a whole one, nor the earlier index for a new
// one. Called again once the windows are up, it shows that message again.
void clear_rebuild_message();
// A failure of the index files and its cause, as the message line shows it: `message`, the path
// it concerns (or null) and the host's text for `error` (none for 0) after a colon, as in
// "CAN'T READ \\T\\A: Input/output error", cut to the 76 characters row 0 holds from column 4.
constexpr size_t FAILURE_TEXT_SIZE = 77;
void failure_text(char* out, const char* message, const char* path, int error);
// The builder's state and the lock's, as a fresh run has them (a lock still held is given back).
void reset_index_state();
// The current directory, which holds the program's own files, as the walk from `start_path`
// spells its path (see join_path in the builder), or "" when the walk does not reach it.
void locate_own_directory(const char* start_path, char* out, size_t size);
// True for the 8.3 names of the program's own files (index.dir, path.dir, the old copies and the
// image that becomes path.dir), which are not indexed in the current directory.
bool is_own_file(const char* name);
