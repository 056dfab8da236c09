// Shared inside src/dos: the layer's one state record and what its files share. Where to look:
//
//   names.cpp       the pure 8.3 rules: legal characters, 11-character forms, aliases, DOS path
//                   splitting, the old file-name parser. Touches nothing else.
//   name_pool.cpp   the pool that holds every cached name table: slots, room, giving tables up.
//   name_table.cpp  naming one table: which host name claims which 8.3 name, the aliases, the
//                   order by 8.3 name. Pure work over the pool.
//   dir_read.cpp    the directory cache: reading a host directory into a table (one pass, one
//                   stat per entry), finding the current table of a directory, look-ups in it,
//                   and the changes this layer makes itself, kept beside the table; taking the
//                   listings read ahead, and asking for those of a walk listing's subdirectories.
//   entry_read.cpp  the one directory reader: a buffer of host entries and their stats into
//                   records, for the walking thread and the read-ahead threads alike.
//   read_ahead.cpp  the worker threads that read a walk's next directories ahead of it into
//                   fixed buffers (host names, stat results, stamps), the hand-over, and the
//                   stats of one table shared among them.
//   walk.cpp        resolving a DOS path one component at a time from open descriptors, the
//                   directories held open between walks, links that lead back.
//   search.cpp      find_first / find_next and the search state kept in FindResult; a search
//                   short of descriptors or memory made again after the read-ahead gave back.
//   current_dir.cpp the current drive and directory.
//   clock.cpp       today's date and the packing of host times into DOS dates and times.
//   files.cpp       files by DOS name, the write-behind buffer, committing a file to the disk.
//   programs.cpp    running a program, its return code, terminate.
//   rollback.cpp    the rollback that signals ending the process run first.
//   standard.cpp    standard output and error, for the command line's texts.
//   entry_paths.cpp an entry's host path and a directory's stamp, by its whole DOS path.
//   directory_lock.cpp  the lock on the current directory's files against other programs, and
//                   committing that directory's entries to the disk.
//   ticks.cpp       a steady clock in milliseconds and a short sleep, for waits that must end.
//   drive.cpp       dos_start, the host routine table, counters and test seams, the faults a
//                   search met (dos_fault).
//   split_work.cpp  work over a range of items split among a few short-lived threads.
//   work_rows.cpp   rows of items worked in pieces by a few threads kept for a whole task.
//   tree_workers.cpp the whole-tree walk's threads: each reads, states, names and sorts the next
//                   directory the walk queued, and the walk takes the listings in its order.
//   error_text.cpp  the host's text for an error number, for messages that name a cause.
//   resources.cpp   what a run needs of the host before it starts: a stack of its own under a
//                   small stack limit, enough descriptors and memory.
//
// Every file-system call goes through dos_host (host.h), so a test can fail any of them; the
// process calls, local time, the clock's resolution and the cores the process may run on are
// asked of the host directly.
#pragma once

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "dos/dos.h"
#include "dos/host.h"

// ---- Capacities -------------------------------------------------------------------------------
// The name pool's ceiling: twice what the index can hold, so a directory with more entries than
// the index takes is still named whole (larger ones are named on their first NAME_POOL_ENTRIES
// entries). Pages of these static arrays cost memory only once a table reaches them.
constexpr uint32_t NAME_POOL_ENTRIES = 131072;
constexpr uint32_t NAME_ARENA_BYTES = 8u << 20;  // host names of all cached name tables
// The working size of the name tables: some forty directories of two hundred entries (320 KiB
// of entries), so a walk keeps reusing the same memory. Only a table larger than this, or the
// parents a walk still needs, grow past it, up to the pool's ceiling; of the tables larger than
// it, the one used last is kept beside it once read.
constexpr uint32_t WORKING_ENTRIES = 8192;
constexpr uint32_t WORKING_BYTES_PER_ENTRY = 64;  // of host names: 512 KiB for the whole working size
static_assert(WORKING_ENTRIES <= NAME_POOL_ENTRIES &&
              WORKING_ENTRIES * WORKING_BYTES_PER_ENTRY <= NAME_ARENA_BYTES);
constexpr int SNAPSHOT_SLOTS = 640;   // cached name tables (a whole indexable tree)
constexpr int OWN_CHANGE_SLOTS = 16;  // changes of this layer kept beside their tables
constexpr int OWN_STAMP_SLOTS = 8;    // directory times of this layer's latest changes
constexpr int HANDLE_COUNT = 16;      // files open at once
constexpr int PATH_COMPONENTS = 64;   // components of one DOS path
// Twice the tick of the slowest (100 Hz) coarse clock hosts stamp changes by: the time after a
// directory's change within which a read of it cannot tell a later change apart, where the
// host's own tick cannot be asked.
constexpr int64_t RACY_NS_DEFAULT = 20000000;
constexpr int PATH_TEXT_MAX = 260;       // characters of one DOS path
constexpr int CURRENT_DIR_MAX = 63;      // characters of the current directory
constexpr int HOST_PATH_MAX = PATH_MAX;  // bytes of a host path built for a child
// Read-ahead: worker threads (the default is the cores this process may run on, at most
// AHEAD_THREADS_DEFAULT; DELVEX_THREADS or the test seam may ask for up to AHEAD_THREADS_MAX),
// listings held read ahead at once, each in a buffer of AHEAD_ENTRIES entries and
// AHEAD_NAME_BYTES of host names (a larger directory is read on from where its buffer filled),
// and subdirectories waiting to be read.
constexpr int AHEAD_THREADS_DEFAULT = 8;
constexpr int AHEAD_THREADS_MAX = 16;
constexpr int AHEAD_LISTINGS = 16;
constexpr uint32_t AHEAD_ENTRIES = 1024;
constexpr uint32_t AHEAD_NAME_BYTES = 16384;
constexpr int AHEAD_JOBS = 512;

// ---- Work split among threads (split_work.cpp) ---------------------------------------------------
// Items [from, to) of some table, with a directory descriptor the work may use.
struct WorkSlice {
    int fd;
    uint32_t from;
    uint32_t to;
};
using SliceRoutine = void (*)(const WorkSlice& slice);
constexpr int SPLIT_THREADS_MAX = 8;
// Splits [from, to) into `parts` slices (1 to SPLIT_THREADS_MAX) and runs `work` on each: the first
// on the caller, each other on a thread of its own (64 KiB of stack, every signal blocked), or on
// the caller when its thread cannot be started. Returns once every slice is done.
void dos_split_work(int fd, uint32_t from, uint32_t to, int parts, SliceRoutine work);

// ---- Rows of work on threads kept for a task (work_rows.cpp) ---------------------------------------
// Rows of items (a directory descriptor and a range each) worked in small pieces by threads kept
// from dos_rows_begin to dos_rows_end and by the caller while it waits for a row, oldest rows
// first. At most WORK_ROWS_MAX rows are put and not finished at a time.
constexpr int WORK_ROWS_MAX = 16;
constexpr int WORK_ROWS_THREADS_MAX = 16;
// Starts `threads` - 1 threads (at most WORK_ROWS_THREADS_MAX - 1, every signal blocked) that run
// `work` on the pieces of the rows put; none for 1 or less, when the caller works every piece.
void dos_rows_begin(int threads, SliceRoutine work);
void dos_rows_put(int fd, uint32_t from, uint32_t to);
// Returns once the oldest row not finished is worked whole (working its pieces meanwhile), and
// counts it finished; does nothing when every row put is.
void dos_rows_finish();
// Finishes every row put, then stops the threads.
void dos_rows_end();

// ---- Pure name routines (names.cpp) ----------------------------------------------------------
bool dos_legal_char(uint8_t c);
// A DOS name (one path component) in its 11-character form, capitals, blank padded. With
// `wildcards`, * fills the rest of its part with ? and ? stands for itself; "." and ".." give the
// forms of the dot entries. Returns 0, or -1 when the text is no well-formed 8.3 name.
int dos_name_to_11(const char* name, size_t length, char out[11], bool wildcards);
// True when the host name, once upper-cased, is a valid 8.3 name; `out` gets its 11-char form.
bool dos_host_name_is_83(const char* host, size_t length, char out[11]);
// The same, also giving the name's "NAME.EXT" text in `name` (NUL-padded to its 13 bytes), as
// dos_format_83 would make it from the form. Runs for every host name a directory read names.
bool dos_host_name_83(const char* host, size_t length, char form[11], char name[13]);
// The material of an alias: up to six characters of the base and three of the extension.
void dos_alias_parts(const char* host, size_t length, char base[6], int* base_length, char ext[3],
                     int* ext_length);
// The 11-char form of alias number `n` of that material.
void dos_make_alias(const char base[6], int base_length, const char ext[3], int ext_length, uint32_t n,
                    char out[11]);
// "NAME.EXT" (no dot without extension) from the 11-char form.
void dos_format_83(const char form[11], char out[13]);
// True when the 11-char pattern is all '?' ("*.*"), so every name matches.
inline bool dos_matches_every_name(const char pattern[11]) {
    constexpr uint64_t ANY = 0x3F3F3F3F3F3F3F3Full;
    uint64_t low;
    uint64_t high;
    __builtin_memcpy(&low, pattern, 8);
    __builtin_memcpy(&high, pattern + 3, 8);
    return low == ANY && high == ANY;
}
// True when the 11-char name matches the 11-char pattern (? matches anything, blanks included).
bool dos_match_11(const char pattern[11], const char name[11]);

// ---- DOS paths --------------------------------------------------------------------------------
// A DOS path split into its components, as typed (each at most 12 characters).
struct DosPath {
    bool absolute = false;
    bool trailing_separator = false;  // ends with \ or / (or is only a drive or a root)
    int count = 0;
    char component[PATH_COMPONENTS][13] = {};
};
// Splits `text`: optional "C:" (another drive fails), \ or / as separators, empty components
// skipped. Returns 0, or -1 for a path that is too long, too deep, names another drive or holds
// a component over 12 characters.
int dos_parse_path(const char* text, DosPath* out);

// ---- Name tables ------------------------------------------------------------------------------
// NameEntry::flags
constexpr uint8_t ENTRY_WAITING = 1;   // waits for an alias while its table is named
constexpr uint8_t ENTRY_UNSTATED = 2;  // no stat taken yet: only the kind of entry is known
constexpr uint8_t ENTRY_GONE = 4;      // its stat failed: it leaves the table
constexpr uint8_t ENTRY_PACKED = 8;    // EntryStat only: its stamp is packed already (date, time)

// One entry of a host directory, with its 8.3 name.
struct NameEntry {
    uint32_t host;         // offset of the NUL-terminated host name from its table's arena start
    uint16_t host_length;  // bytes of the host name
    uint8_t attribute;
    uint8_t flags;
    char form[11];  // the 11-char form of its 8.3 name
    char name[13];  // "NAME.EXT"
    uint16_t time;
    uint16_t date;
    uint32_t size;
};
static_assert(sizeof(NameEntry) == 40);

// One cached name table: a snapshot of one host directory.
struct Snapshot {
    bool live = false;
    bool stale = false;  // superseded: kept for searches under way, never used for new lookups
    bool is_root = false;
    // Read too soon after a change to tell a later change in the same clock tick apart: a
    // listing reads the directory again once that tick has passed, a look-up of a name the table
    // lacks at once.
    bool racy = false;
    // Read while the directory had the time of this layer's own last change (OwnStamp): a racy
    // table trusted for look-ups all the same.
    bool own_stamp = false;
    bool truncated = false;    // the directory held more than the pool's ceiling
    bool twins = false;        // some host names differ only in case (one of them took an alias)
    bool own_changes = false;  // changes of this layer are kept beside it (OwnChange)
    // Lists a subdirectory, so a path through it may need the table again.
    bool has_directories = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t mtime_sec = 0;
    int64_t mtime_nsec = 0;
    uint16_t dir_time = 0;  // the directory's own stamp, shown on "." and ".."
    uint16_t dir_date = 0;
    uint32_t generation = 0;  // changes whenever the slot is given to another snapshot
    uint64_t last_use = 0;
    uint32_t first = 0;  // first entry in the name pool
    uint32_t count = 0;
    uint32_t arena_first = 0;
    uint32_t arena_length = 0;
};

// A file this layer created, removed or renamed in a directory whose table was current: kept
// beside the table instead of reading the directory again (see dos_note_own_change). `present`
// false: no entry has the name any more.
struct OwnChange {
    int slot = -1;  // -1: unused
    uint32_t generation = 0;
    char form[11] = {};
    bool present = false;
    uint8_t attribute = 0;
    char host[13] = {};
};

// The time a directory had right after a change of this layer: a table read while the
// directory still has it holds that change and every change made before it.
struct OwnStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t mtime_sec = 0;
    int64_t mtime_nsec = -1;  // -1: unused
};

struct DosHandle {
    int fd = -1;  // the host descriptor, -1 while the handle is free
    // Bytes this handle had waiting in the write-behind buffer were lost when another handle's
    // write sent them out: the handle's next write or its close reports the failure.
    bool lost_write = false;
};

// Large writes wait in one buffer and reach the host in whole buffers, so a file written in
// chunks that are not a multiple of the page size (index.dir's 16,320 bytes) is laid down in
// large aligned blocks. Smaller writes go straight through.
constexpr uint32_t WRITE_BEHIND_BYTES = 256u << 10;
constexpr uint32_t WRITE_BEHIND_FROM = 8192;  // the smallest write that waits
struct WriteBehind {
    int handle = -1;  // whose bytes the buffer holds, -1 when it is empty
    uint32_t held = 0;
    uint32_t limit = WRITE_BEHIND_BYTES;  // the buffer goes out when it holds this many
};

// A stretch of one local date over which the host's UTC offset stays the same: every second from
// `from` to `to` reads as `base` plus its second of the day, on `date`, so a time in it packs by
// arithmetic instead of a local-time conversion. A whole day is one span; a day on which the
// offset changes (daylight saving time) is two, one each side of the change.
struct LocalSpan {
    bool known = false;
    int64_t from = 0;  // host times of its first and last second
    int64_t to = 0;
    int64_t base = 0;   // host time the date's seconds count from (its midnight, at this offset)
    uint16_t date = 0;  // its DosDate
};
// The last time packed from a remembered day, and what it gave.
struct PackedTime {
    bool known = false;
    int64_t t = 0;
    uint16_t date = 0;
    uint16_t time = 0;
};
// A host directory's identity: DirIdentity (dos.h).

// A directory a walk listing of a rebuild stood on, as it was checked: in which walk session, its
// identity, and the table it was found current against (slot and generation). Later listings of
// the same session take the directory on this check, no stat, while that table is still live.
struct DirectoryCheck {
    uint32_t session = 0;  // 0: never checked
    DirIdentity id = {};
    int slot = -1;
    uint32_t generation = 0;
};

// A directory a walk passed through on its way to a deeper one, kept open so that the next walk
// along the same path needs no open or name look-up for it: it stands for its DOS name as long
// as its parent's table is still the one it was named from (same slot, same generation), which
// the walk checks on every use.
struct HeldDirectory {
    int fd = -1;
    char form[11] = {};
    char name[13] = {};
    int parent_slot = -1;
    uint32_t parent_generation = 0;
    uint32_t host_end = 0;      // length of the host path up to and including this directory
    DirectoryCheck check = {};  // of this directory itself
};

// The directory the last look-up of an entry by its whole DOS path went through, held open with
// its name table, so that the next look-up in the same directory (the hits of one directory, the
// subdirectories of one parent) needs no walk and no system call to find the entry's host name.
struct LastParent {
    int fd = -1;
    int depth = -1;  // its components, -1 while none is held
    char forms[PATH_COMPONENTS][11] = {};
    int slot = -1;  // its table, while the slot still holds that generation
    uint32_t generation = 0;
    char host_path[HOST_PATH_MAX] = {};
};

constexpr int LOCAL_DAY_SLOTS = 256;  // days remembered, by the host day number of their first second
constexpr int LOCAL_DAY_WAYS = 2;     // spans kept under one day number: both sides of a change
constexpr int SLOT_HINTS = 256;       // name-table hints, by directory inode

// What packing stamps remembers: the local dates converted, as spans, the last time packed and
// the UTC offset of the last date converted. One for the walking thread (DosState) and one for
// each read-ahead thread, so that any of them packs by arithmetic, the conversions it makes
// counted apart.
struct LocalClock {
    LocalSpan local_days[LOCAL_DAY_SLOTS][LOCAL_DAY_WAYS] = {};
    PackedTime last_packed = {};
    bool offset_known = false;
    int64_t last_offset = 0;
    uint32_t conversions = 0;
};

// The layer's whole state; dos_start assigns a fresh record. The name pool and the arena are
// separate static arrays: the slots alone say which parts of them hold anything.
struct DosState {
    int root_fd = -1;
    uint64_t root_device = 0;
    uint64_t root_inode = 0;
    char root_host[HOST_PATH_MAX] = {};  // the drive root as an absolute host path
    int current_depth = 0;               // the DOS current directory, as canonical 8.3 names
    char current[PATH_COMPONENTS][13] = {};
    FindResult own_area = {};  // used until set_transfer_area names another
    FindResult* area = nullptr;
    Snapshot slots[SNAPSHOT_SLOTS] = {};
    int slot_end = 0;  // no slot from here on has been used since dos_start: all are free
    uint32_t next_generation = 1;
    uint64_t clock = 0;  // use counter behind the least-recently-used eviction
    uint32_t entries_used = 0;
    uint32_t arena_used = 0;
    uint32_t entry_limit = NAME_POOL_ENTRIES;
    uint32_t working_entries = WORKING_ENTRIES;
    // The table of the latest find_first: the listing most likely under way, given up last.
    int listing_slot = -1;
    uint32_t listing_generation = 0;
    OwnChange own_changes[OWN_CHANGE_SLOTS] = {};
    OwnStamp own_stamps[OWN_STAMP_SLOTS] = {};
    uint32_t own_stamp_next = 0;  // the next change's place, taken in turn
    DosHandle handles[HANDLE_COUNT] = {};
    WriteBehind behind = {};
    uint16_t return_code = 0;
    int last_errno = 0;  // the errno of the last host call that failed
    DosCounters counters = {};
    LocalClock local = {};  // the packing of this thread's stamps
    // slot_hints[inode % SLOT_HINTS] + 1: the table last found for a directory with that inode
    // number (0 = none). Only a hint: the slot is checked as fully as a search of all slots.
    uint16_t slot_hints[SLOT_HINTS] = {};
    // A table read sooner than this after its directory's last change is not trusted for a listing.
    int64_t racy_ns = RACY_NS_DEFAULT;
    // The directories the last walk passed through, from the root down, and their host path.
    HeldDirectory held[PATH_COMPONENTS] = {};
    int held_depth = 0;
    char held_host[HOST_PATH_MAX] = {};
    // False once descriptors ran short: walks then hold no directory open between them.
    bool holding = true;
    // The walk session: the walk listings of a rebuild, one after another, from
    // begin_walk_session. Any other walk ends it, so that a check made before something else of
    // this layer ran (a change of its own, a program run) is never trusted. The root's check, as
    // HeldDirectory::check.
    uint32_t walk_session = 1;
    bool session_open = false;  // begin_walk_session, until any other walk
    DirectoryCheck root_check = {};
    // The first fault (errno) the search under way met: a directory opened and not read whole,
    // an entry's stat failing for a cause other than the entry being gone, descriptors or memory
    // short. find_first clears it and turns it into its result.
    int search_fault = 0;
    // The directory of the last look-up by a whole DOS path (entry_paths.cpp).
    LastParent last_parent = {};
    // The host identity of the DOS current directory, where this layer makes its own changes (the
    // index files), once a walk has reached it: no walk reads it ahead, as a read made before
    // one of those changes would be read again.
    bool current_known = false;
    DirIdentity current_id = {};
};
extern DosState dos;

// What tests ask of this layer (a fixed date, terminate caught). Kept apart from DosState so a
// test can set it before the code under test calls dos_start.
struct DosSeams {
    bool catch_terminate = false;
    int16_t fixed_year = 0;
    int16_t fixed_month = 0;
    int16_t fixed_day = 0;
};
extern DosSeams dos_seams;
extern NameEntry name_pool[NAME_POOL_ENTRIES];
extern char name_arena[NAME_ARENA_BYTES];
extern char write_behind[WRITE_BEHIND_BYTES];

// Keeps errno of a failed host call as dos.last_errno; returns -1 for the caller to pass on.
int dos_host_failed();
// The identity of what `st` describes, looked at `looked_at` (the real-time clock, read before
// the stat): settled when its last change lies more than the stamps' tick before that.
void identity_from_stat(const struct stat& st, const struct timespec& looked_at, DosFileIdentity* out);
// Host errors that refuse a directory or an entry rather than fault the disk: not there (any
// more), not a directory, no permission, a loop of links. Pure: the read-ahead threads use it.
inline bool dos_refusal(int error) {
    return error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM || error == ELOOP ||
           error == ENAMETOOLONG;
}
// Host errors of a resource the process cannot get now.
inline bool dos_short_of(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}
// Keeps `error` as dos.last_errno and, unless it is a refusal, as the search's fault (the first
// one stays); returns -1.
int dos_fault(int error);
// The same with errno.
int dos_host_fault();
// Gives back what reading ahead and the held directories take (descriptors, thread stacks): no
// more read-ahead and no held directory for the rest of the run.
void dos_ease_resources();
// The result of a search that found no table to list: the fault it met (dos.search_fault, as a
// find_first fault code), else `otherwise`. The fault's errno is the last one kept, whatever
// refusals came after it.
int16_t dos_failed_search(int16_t otherwise);
// After a host call failed with `error`: when it was short of descriptors or memory and the
// read-ahead still held some, the read-ahead stops (and walks hold no more directories), and the
// result is true: the call is worth making once more. The directories held stay open (a walk
// under way may stand on them).
bool dos_eased_for(int error);
// dos_host.open_at, made once more when dos_eased_for says so.
int dos_open_at(int dir_fd, const char* name, int flags, mode_t mode);

// ---- The name pool (name_pool.cpp) -------------------------------------------------------------
// A fresh slot whose table starts at the end of the pool.
int dos_claim_slot();
// Makes room at the end of the pool for `count` more entries of `bytes` name bytes for the table
// being read in `building`. False when they do not fit even after giving up every other table.
bool dos_reserve(int building, uint32_t count, uint32_t bytes);
// Gives back the table being read (always the last in the pool).
void dos_drop_building(int slot);

// ---- Naming (name_table.cpp) -------------------------------------------------------------------
// Gives every entry of the table its 8.3 name and sorts it by them.
void dos_name_entries(Snapshot& s);
// The scratch of naming a table of up to N entries: `keys` of N * NAMING_KEY_BYTES bytes
// (16-byte aligned), `sets` of 2 * N words. One naming at a time in each.
constexpr size_t NAMING_KEY_BYTES = 16;
struct NamingScratch {
    void* keys;
    uint32_t* sets;
};
// The same over `count` entries whose host names lie in `arena`, with `scratch` of the caller's:
// what a read-ahead thread names a listing with. Returns whether some host names differ only in
// case (Snapshot::twins). The names and the order depend on the entries' host names alone.
bool dos_name_table(NameEntry* entries, const char* arena, uint32_t count, const NamingScratch& scratch);

// ---- The directory cache (dir_read.cpp) --------------------------------------------------------
// One entry of a host directory as read, before it joins a table: where its host name lies in
// the buffer it was read into, its kind and, once stated, what the stat gave (the identity
// matters only for a subdirectory, which a walk may read ahead).
struct EntryStat {
    uint32_t name_at;  // the host name's place in the buffer
    uint16_t length;   // its bytes
    uint8_t attribute;
    uint8_t flags;  // ENTRY_UNSTATED when only the kind of entry is known
    uint32_t size;
    uint16_t date;  // with ENTRY_PACKED: the stamp, packed by the thread that read it
    uint16_t time;
    int64_t mtime;
    uint64_t device;
    uint64_t inode;
};
static_assert(sizeof(EntryStat) == 40);
// The attribute and the size (clamped to 32 bits) a stat gives an entry.
void dos_classify(const struct stat& st, uint8_t* attribute, uint32_t* size);
// What a stat gives an entry's record: attribute, size, time and identity (flags 0). Pure, so
// the read-ahead threads use it too.
void dos_entry_from_stat(const struct stat& st, EntryStat* e);
// What one call of dos_read_entries gave: the records it filled and the bytes their host names
// take with their NULs; and, summed over the calls of one directory, the stats it took and the
// errno of a stat that failed (a fault of the disk kept over an entry only gone).
struct EntryRead {
    uint32_t count = 0;
    uint32_t name_bytes = 0;
    uint32_t stats = 0;
    int stat_error = 0;
};
// Which entries a read states: every one, only those whose kind the read does not tell, or
// none (their stats are taken afterwards, dos_read_ahead_stat).
enum class EntryStats : uint8_t { every, unknown_kinds, later };
// Reads one buffer of entries of the directory open as `fd`, from where its reading stands,
// through `calls` into `buffer` (`room` bytes): every entry but the dot names becomes a record
// in `out` (room for room / 24 + 1 of them) naming its host name's place in `buffer`, with its
// stat as `stats` asks, else only its kind where the read tells it (ENTRY_UNSTATED). An entry
// whose stat fails is left out. 1 while entries came, 0 at the directory's end, -1 when the read
// failed (errno). An interrupted read is made again. Pure: any thread may call it.
int dos_read_entries(const DosHostCalls& calls, int fd, char* buffer, size_t room, EntryStats stats,
                     EntryStat* out, EntryRead* read);
// The stat of the entry `name` of the directory open as `fd` into its record `e`: true, or
// false with `e` flagged ENTRY_GONE and the failure kept in `read`. Pure.
bool dos_stat_entry(const DosHostCalls& calls, int fd, const char* name, EntryStat* e, EntryRead* read);
// Keeps `error` in `*kept` unless a fault of the disk is kept there already: a refusal (an entry
// only gone) gives way to a fault.
inline void dos_keep_stat_error(int* kept, int error) {
    if (error != 0 && (*kept == 0 || dos_refusal(*kept))) *kept = error;
}
// A listing of a walk: a search with the pattern *.* and the mask 0xFF, every entry of every
// kind, as the index builder makes of each directory it walks. Only these listings read the
// subdirectories they give ahead, and only they take what was read ahead.
bool dos_walk_listing(const char* pattern, uint8_t mask);
// An entry found by its DOS name, copied out of its table.
struct FoundEntry {
    char host[NAME_MAX + 1];
    uint8_t attribute;
    char name[13];
};
// The current table of the directory open as `fd` (its stat `st`): cached while the directory is
// unchanged, else read (one pass, a stat only where naming needs one). For a listing (a
// directory search with 11-char `pattern` and attribute `mask`; null for a look-up) the entries it
// gives get a fresh stat. Returns the slot or -1.
// A walk listing given `walk` takes the listing that walk claimed (giving it back when it does
// not take it) instead of claiming one itself.
int dos_table_of(int fd, const struct stat& st, const char* pattern, uint8_t mask,
                 const struct WalkResult* walk = nullptr);
int dos_table_of(int fd);  // for a look-up
// The entry of table `s` with 11-char form `form`, this layer's own changes applied: its copy in
// `out` (host name and attribute) and 0, or -1 when there is none. `change`, when given, gets
// the own change kept for that name (nullptr when none).
int dos_entry_of(const Snapshot& s, int slot, const char form[11], FoundEntry* out,
                 OwnChange** change = nullptr);
// The same for a look-up by name in the directory open as `fd`, whose table is `*slot`: a name
// the table does not hold, in a table read within the tick of its directory's last change, is
// looked for in a new read of the directory, whose slot `*slot` then gets.
int dos_entry_now(int fd, int* slot, const char form[11], FoundEntry* out, OwnChange** change = nullptr);
// Looks a DOS name up in the table of the directory `walk` reached. 0, or -1 when absent. A
// file's attribute is taken from its stat.
struct WalkResult;
// With `fresh_attributes` false the attributes are the table's (the read-only bit as listed), for
// a caller that only needs the kind of the entry.
int dos_lookup(const WalkResult& walk, const char form[11], FoundEntry* out, bool fresh_attributes = true);
// Finds the entry with host name `host` in the directory open as `fd`.
int dos_lookup_host_name(int fd, const char* host, FoundEntry* out);
// After this layer changed the directory open as `dir_fd` (identity `device`, `inode`): the file
// with 11-char form `form` now has host name `host`, or is gone when `host` is null. Kept beside
// the directory's table when that leaves every other name as a new read would give it, else the
// table is given up so the next use reads the directory again.
void dos_note_own_change(int dir_fd, uint64_t device, uint64_t inode, const char form[11], const char* host);
// After a walk listing (dos_walk_listing) of the directory `walk` reached gave table `slot`: asks
// for its subdirectories to be read ahead, in the order of the table, leaving out the links back
// to it or to a directory on its way. Takes `walk.fd` over (it is closed once they are read, or
// at once).
void dos_read_ahead_below(const WalkResult& walk, int slot);
// Every table of the directory with this identity stops being used for new look-ups (its entries
// were changed behind the tables' back).
void dos_forget_tables(uint64_t device, uint64_t inode);

// ---- Read-ahead (read_ahead.cpp) ----------------------------------------------------------------
// What a pool of reading threads has done, counted as they go: the directories read, the
// entries stated and the local-time conversions (relaxed: only totals are read, once quiet).
struct WorkerTally {
    std::atomic<uint32_t> reads{0};
    std::atomic<uint32_t> stats{0};
    std::atomic<uint32_t> conversions{0};

    DosCounters counters() const {
        DosCounters c = {};
        c.directory_reads = reads.load(std::memory_order_relaxed);
        c.entry_stats = stats.load(std::memory_order_relaxed);
        c.local_conversions = conversions.load(std::memory_order_relaxed);
        return c;
    }
    void clear() {
        reads.store(0, std::memory_order_relaxed);
        stats.store(0, std::memory_order_relaxed);
        conversions.store(0, std::memory_order_relaxed);
    }
};

// A subdirectory a listing stated, by its host name's place in its table's arena.
struct ListedDirectory {
    uint32_t host;
    uint64_t device;
    uint64_t inode;
};
// A directory read by a worker: the entries whose stat answered, each stated once, and what the
// directory was when it was read. Filled by the worker alone, handed over whole.
struct RawListing {
    int error = 0;        // errno of the open, stat or read that failed (then nothing else holds)
    bool opened = false;  // opened and stated: the identity and times below are the directory's
    // The directory, kept open for the walk once read without error (or -1): where its buffer
    // filled when `rest_unread`, the rest of it to be read on from there.
    int fd = -1;
    bool rest_unread = false;
    int (*close_fd)(int) = nullptr;  // the routine that closes `fd`
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t mtime_sec = 0;
    int64_t mtime_nsec = 0;
    int64_t read_sec = 0;  // the clock when the read began, after the directory's stat
    int64_t read_nsec = 0;
    int stat_error = 0;  // errno of an entry's stat that failed: that entry is left out
    uint32_t count = 0;
    uint32_t names_used = 0;
    EntryStat* entries = nullptr;  // AHEAD_ENTRIES
    char* names = nullptr;         // AHEAD_NAME_BYTES, each host name NUL-terminated
    // Read whole (no `fd` left, no error): the worker has named it too. `entries` then holds
    // NameEntry records in the same place (named()), in 8.3 order, their host names by their
    // place in `names`, as a table of the directory read on one thread would; `dirs` names its
    // subdirectories (at most AHEAD_JOBS of them, `dir_count`).
    bool is_named = false;
    bool twins = false;
    bool has_directories = false;
    uint32_t dir_count = 0;
    ListedDirectory* dirs = nullptr;  // AHEAD_JOBS
    const NameEntry* named() const { return reinterpret_cast<const NameEntry*>(entries); }
};
static_assert(sizeof(EntryStat) == sizeof(NameEntry) && alignof(EntryStat) >= alignof(NameEntry));
// A subdirectory to read ahead: its identity as its parent's listing stated it, its host name.
struct AheadRequest {
    uint64_t device;
    uint64_t inode;
    const char* host;
};
// True when walks read ahead (more than one thread chosen).
bool dos_read_ahead_on();
// Queues the subdirectories of the directory open as `parent_fd` (identity `parent`; zero when
// not known) to be read, in this order, and takes the descriptor over (closed when they are
// read; at once when there are none).
void dos_read_ahead(int parent_fd, const DirIdentity& parent, const AheadRequest* requests, int count);
// The listing read ahead for the directory with this identity, once its read has ended (waiting
// for that one read, when it is under way), or null when there is none to wait for. Every
// request queued before it is given up: the walk has gone past them.
const RawListing* dos_read_ahead_claim(uint64_t device, uint64_t inode);
// The same for the entry with host name `host` of the directory with identity `parent`, as that
// directory's listing asked for it. When the worker opened, stated and read it without error
// and found the very directory the request named (its device and inode), `*fd` gets the
// listing's descriptor, which is the caller's from then on; else -1.
const RawListing* dos_read_ahead_claim_below(const DirIdentity& parent, const char* host, int* fd);
// Gives a claimed listing's buffer back (closing its descriptor when it is still open).
void dos_read_ahead_release(const RawListing* listing);
// Gives up every request and listing; reads under way end on their own.
void dos_read_ahead_drop();
// Closes `fd` on a worker, when any runs, so that what the host does at the close (giving back the
// space of a file whose name is gone) is done off the caller's thread; else here, at once.
// dos_quiesce_read_ahead waits until it is closed.
void dos_read_ahead_close(int fd);
// Takes the stats of the `count` entries `entries` of a table of the directory open as `fd`
// (their host names at `names` + host), shared among this thread and the workers that have
// nothing else to do: each entry stated gets its attribute, size and stamp and flags 0, as a
// listing gives it; one whose stat fails is flagged ENTRY_GONE. The subdirectories stated are
// noted in `dirs` (in no particular order, at most `dirs_room`); returns how many. The stats
// taken and the failure kept are added to `read`. Returns once every one is taken.
uint32_t dos_read_ahead_stat(int fd, const char* names, NameEntry* entries, uint32_t count,
                             ListedDirectory* dirs, uint32_t dirs_room, EntryRead* read);
// The same in two halves, so this thread can read on while the workers state: _begin shares the
// stats out and returns at once (the entries and names must stay where they are until _end),
// _end takes part until every entry is taken, waits for the workers, adds the stats and the
// failure to `read` and returns the subdirectories noted. One at a time.
void dos_read_ahead_stat_begin(int fd, const char* names, NameEntry* entries, uint32_t count,
                               ListedDirectory* dirs, uint32_t dirs_room);
uint32_t dos_read_ahead_stat_end(EntryRead* read);
// Descriptors or memory ran short: waits for the reads under way, stops the workers and reads
// nothing ahead until dos_start or the test seam chooses a thread count again.
void dos_read_ahead_fall_back();
// dos_start: gives everything up, waits for the reads under way, forgets the thread count chosen
// and the counters.
void dos_read_ahead_reset();
// The directory reads and entry stats the workers made since the last reset.
DosCounters dos_read_ahead_counters();
// The same of the whole-tree walk's workers (tree_workers.cpp), and their reset (dos_start).
DosCounters dos_tree_workers_counters();
void dos_tree_workers_reset();

// ---- Paths (walk.cpp) --------------------------------------------------------------------------
// A directory reached by a DOS path: an open descriptor (owned by the caller), its identity, its
// canonical DOS components and its absolute host path.
struct WalkResult {
    int fd = -1;
    bool borrowed = false;  // fd is one this layer keeps (the root, a held directory): not closed
    uint64_t device = 0;
    uint64_t inode = 0;
    int depth = 0;
    char names[PATH_COMPONENTS][13] = {};
    char host_path[HOST_PATH_MAX] = {};
    struct stat st = {};  // of the directory reached, taken once the walk has opened it
    // The directories the walk passed through on its way, from the root (`depth` of them): a
    // subdirectory of the one reached that is one of these, or that one itself, is a link back,
    // which no walk enters.
    DirIdentity passed[PATH_COMPONENTS] = {};
    // A walk listing of a rebuild: whether the walk claimed what was read ahead of the directory
    // it reached, and what it claimed (null: nothing). The caller's, to take or give back.
    bool claimed = false;
    const RawListing* listing = nullptr;
};

// Resolves the directory components of `path` (all of them, or all but the last when
// `keep_last`), applying the current directory, "." and "..". A directory that is the same host
// directory as one the walk passed through (a link back to itself or an ancestor) is not entered.
// Returns 0 with `out->fd` open, or -1 (nothing left open). With `may_borrow` a directory this
// layer keeps open (the root, a held directory) is given as it is (`out->borrowed`), for a caller
// that only looks in it before the next walk and does not close it; else the caller's own copy.
// With `listing` the walk is for a walk listing (dos_walk_listing): while walks read ahead it
// stands on the directories checked earlier in the same walk session (DirectoryCheck) without
// stating them again, and it takes the directory reached from what was read ahead of it, the
// worker's descriptor included, instead of opening it (out->claimed).
int dos_walk(const DosPath& path, bool keep_last, WalkResult* out, bool may_borrow = false,
             bool listing = false);
// The first `count` components of `path` as the 11-character forms of the directories they
// name: the current directory first for a relative path, "." dropped, ".." taking one away but
// never going above the root. Returns how many, or -1 for a name that is not a valid 8.3 one.
int dos_fold_path(const DosPath& path, int count, char forms[PATH_COMPONENTS][11]);
// Closes the held directories from depth `from` down.
void dos_release_held(int from);
// Resolves a whole DOS path to an existing entry (file or directory, the root included) and
// writes its absolute host path. Returns 0 or -1.
int dos_host_path_of(const char* path, char* host_path, size_t size);
// Appends "/name" to a host path of `size` bytes. False when it does not fit.
bool dos_append_host(char* path, size_t size, const char* name);

// ---- Clock (clock.cpp) -------------------------------------------------------------------------
// Packs a host time into DosDate and DosTime, clamped to 1980-01-01 .. 2107-12-31 23:59:58.
void dos_pack_time(time_t t, uint16_t* date, uint16_t* time);
// The same with the spans of `clock`: what the read-ahead threads pack with, each its own.
void dos_pack_time_in(LocalClock& clock, time_t t, uint16_t* date, uint16_t* time);

// Closes every handle (dos_start, before the state is reset).
void dos_close_all_files();
