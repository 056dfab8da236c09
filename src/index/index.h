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

// ---- path.dir ---------------------------------------------------------------------------------
// Returns the bytes read, or -1 when path.dir cannot be opened (nothing changes then).
int16_t load_path_file();
// Returns 0, or -1 when path.dir cannot be written (the old file stays as it was).
int16_t save_path_file();
// The new image is written here first and renamed over path.dir only once it is whole.
constexpr char PATH_FILE_TEMP[] = "path.new";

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
    // the record limit with entries beyond it) or could not write its files; its last such
    // message, as the message line showed it.
    bool left_out = false;
    char left_out_message[80] = {};
    // The path of the current directory as the walk spells it, empty when the walk does not
    // reach it; and whether the directory being scanned is that one.
    char own_dir[128] = {};
    bool in_own_dir = false;
};
extern IndexState index_state;
// Returns 0 when the new index has been written, -1 otherwise. Leaves its messages on the
// message line; the caller clears it with clear_rebuild_message.
int16_t rebuild_index();
// Clears the message line after a rebuild, except when the rebuild left something out or
// could not write the new index: then its last such message ("PATH NAME IS TOO LONG " or
// "PATH DIRECTORY IS FULL " with the path, "INDEX FULL AT 65535 ENTRIES", "CAN'T WRITE
// INDEX FILE") is shown and stays until the next message, so an incomplete index never passes
// for a whole one. Called again once the windows are up, it shows that message again.
void clear_rebuild_message();
void reset_index_state();
// The current directory, which holds the program's own files, as the walk from `start_path`
// spells its path (see join_path in the builder), or "" when the walk does not reach it.
void locate_own_directory(const char* start_path, char* out, size_t size);
// True for the 8.3 names of the program's own files (index.dir, path.dir, the old copies and the
// image that becomes path.dir), which are not indexed in the current directory.
bool is_own_file(const char* name);
