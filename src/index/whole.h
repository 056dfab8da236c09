// The whole-tree index: an extended index kept beside index.dir and path.dir that holds every
// entry below the starting directory, at any depth and path length. Its two files, the marker that
// turns the mode on, their formats and the in-memory directory table a search and the windows read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "index/files.h"

// ---- Its files, in the directory the program runs from ------------------------------------------
constexpr char WHOLE_MARK[] = "whole.dir";           // present: whole-tree indexing is on here
constexpr char WHOLE_INDEX[] = "wholeidx.dir";       // header, then one IndexRecord per entry
constexpr char WHOLE_DIRS[] = "wholedir.dir";        // header, then one WholeDirectory per directory
constexpr char WHOLE_INDEX_TEMP[] = "wholeidx.new";  // written first, renamed in once whole
constexpr char WHOLE_DIRS_TEMP[] = "wholedir.new";

// ---- The formats (little-endian) ------------------------------------------------------------------
constexpr uint16_t WHOLE_VERSION = 1;
constexpr char WHOLE_INDEX_MAGIC[8] = {'D', 'L', 'V', 'X', 'W', 'I', 'D', 'X'};
constexpr char WHOLE_DIRS_MAGIC[8] = {'D', 'L', 'V', 'X', 'W', 'D', 'I', 'R'};
// No directory number: the parent of directory 0, the starting directory.
constexpr uint32_t WHOLE_NO_DIRECTORY = 0xFFFFFFFFu;
// The most entries the extended index holds; 2^24 - 1, beyond which the rebuild reports
// "INDEX FULL AT 16777215 ENTRIES".
constexpr uint32_t WHOLE_RECORD_LIMIT = 16777215;

// The header that opens both files, 80 bytes. The records file uses magic, version, header_size
// and generation only (the rest zero); the directory file, written last, carries the counts and
// the link to the classic pair.
#pragma pack(push, 1)
struct WholeHeader {
    char magic[8];             // WHOLE_INDEX_MAGIC or WHOLE_DIRS_MAGIC
    uint16_t version;          // WHOLE_VERSION
    uint16_t header_size;      // 80
    uint32_t generation;       // the same in both files of one rebuild
    uint32_t directory_count;  // directories in the directory file (at least 1)
    uint32_t record_count;     // records in the records file
    uint32_t classic_check;    // classic_pair_check() of the path.dir written with them
    uint8_t start_length;      // characters of start_path
    char start_path[41];       // path 0, the starting path, NUL-padded
    uint8_t reserved[10];      // zero
};
// One directory: its parent's number (always below its own) and its 8.3 name, NUL-padded (a
// 12-character name has no NUL). Directory 0 is the starting directory: no parent, no name.
struct WholeDirectory {
    uint32_t parent;
    char name[12];
};
#pragma pack(pop)
static_assert(sizeof(WholeHeader) == 80);
static_assert(sizeof(WholeDirectory) == 16);
// A record of the extended index is an IndexRecord whose first four reserved bytes hold the
// 32-bit number of its directory; path_index holds that number while it fits 16 bits, else 0xFFFF.
uint32_t whole_directory_of(const IndexRecord& record);
void set_whole_directory(IndexRecord& record, uint32_t directory);

// What identifies the classic pair the extended files belong to: a 32-bit FNV-1a sum of what
// only a rebuild writes into path.dir (path_count, record_count, text_used and chunk_fill, the
// offsets of its paths and the path text), from the tables in memory. The program list and the
// colour scheme, which change between rebuilds, are left out.
uint32_t classic_pair_check();

// ---- The mode and the state a search and the windows share ---------------------------------------
struct WholeState {
    bool on = false;                             // whole.dir was present when last looked at
    uint32_t builds = 0;                         // extended indexes this run has written
    uint32_t record_limit = WHOLE_RECORD_LIMIT;  // tests lower it
    // The directory table last loaded or built, and what its header said.
    WholeDirectory* directories = nullptr;
    uint32_t directory_count = 0;
    uint32_t directory_room = 0;
    uint32_t record_count = 0;
    uint32_t generation = 0;
    char start_path[42] = {};
    // The header of the directory file the table was read from or written to, and its length
    // (-1: none), by which a search knows that the table in memory is still the file's.
    WholeHeader loaded = {};
    int64_t loaded_length = -1;
    // The hits in found_list are records of the extended index, and how many there were in all
    // (found_list.count holds at most 65,535 of that number).
    bool found_whole = false;
    uint32_t found_total = 0;
    // The directory the last rebuild could not read (its DOS path, its deepest levels behind
    // "..." when longer than the message line leaves room for) and the cause.
    char unread_path[64] = {};
    int unread_error = 0;
};
extern WholeState whole_state;
// Gives the directory table back and starts as a fresh run (tests; the lock is not touched).
void reset_whole_state();

// Turns the mode on (creates whole.dir) or off (removes whole.dir and the extended files) for the
// current directory, under the lock. Returns 0; -1 when whole.dir cannot be created (or, to turn
// it off, removed), the host's errno then in `error`; NOT_LOCKED, with nothing changed, when the
// lock could not be had.
int16_t set_whole_tree_mode(bool on, int* error = nullptr);
// Notes whether whole.dir is present; returns whole_state.on.
bool refresh_whole_tree_mode();

// Why the extended index cannot be used as it stands, as the message shown while it is rebuilt
// ("Whole index missing, wait..", "Whole index damaged, wait..", "Whole index out of date,
// wait.."), or null when it can, or when the mode is off. Notes the mode first, and removes what
// a rebuild cut short left under the names it writes first. Called with the lock held.
const char* whole_index_problem();

// The result of reading the extended files.
enum class WholeLoad : int8_t {
    ok = 0,
    missing = -1,  // a file is not there
    damaged = -2,  // short, long, foreign, or a table that does not hold together
    stale = -3,    // whole, but not of the classic pair beside it
};
// Loads the directory file into whole_state and checks the records file's header and length
// against it and both against the classic tables in memory. Never reads past a file's end.
WholeLoad load_whole_index();
// The checks of load_whole_index on a directory file's bytes (a fuzzer drives it): fills
// whole_state's table from them. `check` is the classic pair's, or 0 to skip that check.
WholeLoad parse_whole_directories(const unsigned char* bytes, size_t size, uint32_t check);
// The checks on the records file's header, given its length in bytes.
WholeLoad check_whole_records_header(const WholeHeader& header, int64_t length);

// Directory d's DOS path ("\", "\A\B", "\UTIL\LONGNA~1"): its last `room` - 1 characters at most
// into `out`, NUL-terminated. Returns the length of the path when it fits, else `room` (the path
// is longer than what `out` shows).
size_t whole_path_tail(uint32_t d, char* out, size_t room);
// The 8.3 names from the starting directory down to directory d, NUL-terminated, into `names`
// (room for `room`), deepest last. Returns how many, or -1 when they do not fit.
int whole_path_names(uint32_t d, char (*names)[13], int room);
// The number of levels from the starting directory down to d.
uint32_t whole_depth(uint32_t d);
// The full DOS name of a hit of the extended index (its directory's path, a backslash unless that
// is the root, its name): the last `room` - 1 characters at most into `out`, however deep.
// Returns the name's length when it fits, else `room`.
size_t whole_hit_name(const IndexRecord& record, char* out, size_t room);
// The absolute host path of a hit of the extended index, into `out` of `size` bytes. Returns 0,
// or -1 when it is no longer there or does not fit.
int16_t whole_hit_host_path(const IndexRecord& record, char* out, size_t size);

// ---- The rebuild ------------------------------------------------------------------------------------
// In whole-tree mode, called by the rebuild once index.dir is written and before path.dir commits
// the pair: walks the whole tree and puts the extended files in place. Returns 0 (also when the
// mode is off), -1 when they could not be written, or WHOLE_UNREAD when a directory was opened and
// could not be read whole (whole_state.unread_path and unread_error say which and why). Nothing of
// a new generation is then left under their names.
constexpr int16_t WHOLE_UNREAD = -2;
int16_t build_whole_index();
// Whether a message of something the classic limits leave out is kept quiet: in whole-tree mode
// the classic pair is partial by choice, and the extended index holds what it leaves out.
bool whole_hides_left_out(const char* message);
