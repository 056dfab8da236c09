// Search: the FIND FILES window, turning its fields into search criteria, and scanning the
// index with a chain of match tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/console.h"
#include "dos/dos.h"
#include "index/files.h"
#include "index/index.h"
#include "index/whole.h"
#include "shell/shell.h"

KeyCode find_files_handler();
void show_last_index();
// The number of matches, 0 when no directory matches PATH, -1 when index.dir cannot be opened,
// NOT_LOCKED (with scan_state.locked_out) when the index files could not be locked: then nothing
// was read and found_list is as it was.
// The number is the low 16 bits of the match count, so above 32,767 matches it reads as
// negative: callers that need the number read the count of found_list.
int16_t search_index();

// ---- Search criteria ----------------------------------------------------------------------------
// Marks a name part that must be equal to its pattern rather than merely contain it.
constexpr char EXACT_MARK = '/';

// The FIND FILES fields holding numbers: 3..12 (month, day, year twice, then hour and minute
// twice).
constexpr int16_t FIRST_NUMBER_FIELD = 3;
constexpr int16_t LAST_NUMBER_FIELD = 12;
constexpr int NUMBER_FIELD_COUNT = LAST_NUMBER_FIELD - FIRST_NUMBER_FIELD + 1;

// One name part's pattern; its characters are the first pattern_length characters of the
// field's buffer (file_name_text for part 0, extension_text for part 1).
struct NamePattern {
    int16_t pattern_length = 0;  // 0: the part is not tested
    int16_t lead_wildcards = 0;  // '?' at the start of the pattern (0 when exact)
    int16_t exact = 0;           // 1 when the field held EXACT_MARK
};

struct SearchCriteria {
    int16_t start_month = 0;                     // field 3
    int16_t start_day = 0;                       // field 4
    int16_t start_year = 0;                      // field 5
    int16_t end_month = 0;                       // field 6
    int16_t end_day = 0;                         // field 7
    int16_t end_year = 0;                        // field 8
    int16_t start_hour = 0;                      // field 9
    int16_t start_minute = 0;                    // field 10
    int16_t end_hour = 0;                        // field 11
    int16_t end_minute = 0;                      // field 12
    uint16_t path_matches[PATH_MAX_COUNT] = {};  // selected PathTable indices, ascending
    uint16_t path_match_count = 0;
    NamePattern name_patterns[2] = {};  // 0: FILE NAME, 1: extension
};
extern SearchCriteria criteria;

// The criterion member of each number field, by field number - FIRST_NUMBER_FIELD.
extern int16_t SearchCriteria::*const number_members[NUMBER_FIELD_COUNT];
// The upper limit of each number field, by field number - FIRST_NUMBER_FIELD.
extern const int16_t field_limits[NUMBER_FIELD_COUNT];

// Reads and rewrites the FIND FILES fields and fills `criteria`. Returns 0 when the scan
// should go on, -1 when no directory matches PATH (the message is shown and the found list
// emptied).
int16_t prepare_criteria();
// Fills criteria.name_patterns[part] from field 0 (part 0) or field 1 (part 1); an exact mark
// in the buffer is replaced by a NUL.
void prepare_name_pattern(int16_t part);

// ---- Index scan ---------------------------------------------------------------------------------
// A test of a record against the criteria: 0 passes, -1 fails.
using MatchPredicate = int16_t (*)(const IndexRecord& record);
int16_t match_date(const IndexRecord& record);
int16_t match_time(const IndexRecord& record);
int16_t match_path(const IndexRecord& record);
int16_t match_any(const IndexRecord& record);
int16_t match_name(const IndexRecord& record);
constexpr int MATCH_TEST_COUNT = 5;
extern const MatchPredicate match_tests[MATCH_TEST_COUNT];

// The scan's own state, alive while scan_index runs; read, never written, by the parts of a scan
// split over threads.
struct ScanState {
    uint16_t examined = 0;                       // records examined
    uint16_t matches = 0;                        // running number of matches
    uint8_t path_selected[PATH_MAX_COUNT] = {};  // 1 for each index in path_matches
    // The date and time ranges as keys in the order of the packed words (see scan.cpp).
    int32_t first_date = 0;
    int32_t last_date = 0;
    int32_t first_time = 0;
    int32_t last_time = 0;
    // Each name pattern (0 FILE NAME, 1 extension) as one word of its characters and a mask of
    // the bytes that are compared (a '?' of a contains-pattern compares nothing), so a name part
    // is tested against it a word at a time; with its length and exact mark, and the position in
    // the pattern of its first and its last compared character, each character in every byte of a
    // word.
    int16_t pattern_length[2] = {};
    bool pattern_exact[2] = {};
    int16_t probe_at[2][2] = {};
    uint64_t pattern_bytes[2] = {};
    uint64_t pattern_mask[2] = {};
    uint64_t probe_bytes[2][2] = {};
    // The bits a record's sieve word must hold to be worth the tests: one for each compared
    // character of the patterns, and SIEVE_TAKEN (see record_tests.h).
    uint32_t sieve_need = 0;
    // The last search could not lock the index files and read nothing (its result, NOT_LOCKED,
    // is also the low 16 bits of 65,534 matches: this tells the two apart).
    bool locked_out = false;
};
extern ScanState scan_state;

// What a scan does with each hit instead of holding the first FOUND_MAX in found_list (a search
// from the shell prints every one); null for the screens.
using HitRoutine = void (*)(const IndexRecord& hit);
// Reloads path.dir, reads index.dir and fills found_list (or hands each hit to `each_hit`, in
// index order, and leaves found_list empty), the two under the readers' lock on the index
// files; returns as search_index does.
int16_t scan_index(HitRoutine each_hit = nullptr);

// ---- The index held in memory between searches (held_index.cpp) ----------------------------------
// What the last search read of path.dir and index.dir, each with the identity of the file it came
// from. Each search looks at both files again and reads a file again only when it is no longer
// the version held (or was changed too lately to tell by its stamps), so that it sees every
// change another program or a rebuild made, as a reading of the files would.
struct HeldIndex {
    DosFileIdentity path_identity{};
    bool path_held = false;  // path_image is path_identity's content
    int32_t path_bytes = 0;  // bytes path.dir held (PATH_FILE_SIZE when whole)
    unsigned char path_image[PATH_FILE_SIZE] = {};
    DosFileIdentity index_identity{};
    bool index_held = false;  // held_halves are index_identity's content
    uint32_t records = 0;     // whole records held (of the last reading, held or not)
    // The process searches once (a search from the shell): holding would only cost the pages of
    // the table, so index.dir is read a block at a time through index_chunk and nothing is held.
    bool search_once = false;
    // search_index has looked at path.dir under the readers' lock it still holds: the scan it
    // hands over to need not look again, as nothing can change the file meanwhile.
    bool path_checked = false;
};
extern HeldIndex held_index;
// A record held in two halves of 16 bytes: the front (name, attribute, time), which is all a name
// test looks at, and the back (date, size, directory, reserved).
constexpr size_t HALF_RECORD = 16;
struct HeldHalf {
    unsigned char bytes[HALF_RECORD];
};
static_assert(2 * sizeof(HeldHalf) == sizeof(IndexRecord));
// The records of index.dir as read, up to the most an index holds: record k's front at 2k, its
// back at 2k + 1, so that a record the sieve lets through is one line of the cache to fetch.
extern HeldHalf held_halves[2 * size_t(RECORD_LIMIT)];
// The held records' sieve words (record_tests.h) by bit: slice b holds bit b of every record's
// word, one bit per record (bit k%64 of word k/64). A scan ANDs the slices of the bits its
// criteria need, 64 records at a step, and tests in full only the records left: a name search
// reads a few slices of 8 KB, not a word of every record.
constexpr uint32_t HELD_SIEVE_WORDS = (RECORD_LIMIT + 63) / 64;
constexpr int SIEVE_BITS = 32;
extern uint64_t held_sieve_slices[SIEVE_BITS][HELD_SIEVE_WORDS];
// As a fresh run has it: nothing held, the table in use.
void reset_held_index();
// load_path_file, with the image held when path.dir is the version read last. Returns as
// load_path_file does.
int16_t reload_path_file();
// Brings the held records up to date with index.dir. Returns 0, or -1 when index.dir cannot be opened
// (nothing is held then).
int16_t hold_index_file();

// ---- The whole-tree records held in memory between searches (held_whole.cpp) --------------------
// wholeidx.dir's records as the last search read them, in two growing tables of halves as the
// classic records are held, with the identity and header of the file they came from. Each search
// looks at the file again and reads it again only when it is no longer the version held (or was
// changed too lately to tell by its stamps). The one table that grows with the tree.
struct HeldWhole {
    DosFileIdentity identity{};
    bool held = false;     // the tables are identity's content
    WholeHeader header{};  // the file's header as read
    int64_t length = -1;   // the file's length as read
    uint32_t records = 0;  // whole records read (of the last reading, held or not)
    uint32_t room = 0;     // records the tables have room for
    HeldHalf* fronts = nullptr;
    HeldHalf* backs = nullptr;
    uint32_t* sieve = nullptr;  // each record's sieve word
    uint64_t* marks = nullptr;  // a bit for each record of room: the hits of a search that hands each on
};
extern HeldWhole held_whole;
// Brings the held records up to date with wholeidx.dir, whose directory table load_whole_index
// has just loaded into whole_state. Returns WholeLoad::ok (the records held are then at most
// whole_state.record_count: a file that ended early holds fewer), missing when the file cannot
// be opened, damaged or stale when its header does not check against the table (nothing is held
// then), damaged when the tables cannot grow.
WholeLoad hold_whole_index();
// Gives the tables back: nothing held (tests, and reset_held_index).
void reset_held_whole();

// ---- The search from the shell (shell_find.cpp) --------------------------------------------------
// `delvex find`: types the criteria into the FIND FILES fields over the form's defaults, prepares
// them as the FIND command does (its clamping, its refusal of a PATH that selects no directory)
// and prints every hit of the scan as an absolute host path, in index order, each ending with a
// newline or (-0) a NUL; a hit gone from the drive is named on stderr instead and does not count.
// Returns the exit status: 0 with hits printed, 1 without, 2 for a criterion that
// cannot be typed or is refused, a missing or damaged index, or output that cannot be written,
// each after one line on stderr. Installed as shell_find by the program.
int find_from_shell(const CommandLine& line);
constexpr size_t HIT_PATH_MAX = 4096;  // bytes of one host path printed
struct ShellFindState {
    bool nul_ends = false;      // -0
    bool whole = false;         // the hits come from the whole-tree index
    bool write_failed = false;  // standard output refused the hits
    uint32_t vanished = 0;      // hits no longer on the drive, named on stderr
    uint32_t held = 0;          // bytes waiting in shell_find_out
};
// The hits of `delvex find`, sent out in large writes: only its first `held` bytes mean anything,
// so a new search does not clear it (which would touch every page of it).
extern char shell_find_out[65536];
extern ShellFindState shell_find_state;
// The range keys and pattern words of scan_state that match_date, match_time and match_name
// read, from the criteria.
void prepare_match_keys();

// ---- The whole-tree index -------------------------------------------------------------------
// Whether this search reads the extended index: whole-tree mode is on here (whole.dir present).
// Looked at once per search, before the criteria are prepared.
bool choose_whole_search();
// scan_index for the extended index: path.dir reloaded, the PATH criterion in work_path applied
// to its directory table, every record run through the same tests. Returns as search_index does
// (the match count's low 16 bits); the full count is whole_state.found_total. With `each_hit`,
// every hit goes to it in index order, as with scan_index.
int16_t scan_whole_index(HitRoutine each_hit = nullptr);
