// The two index files and the fixed tables they are loaded into: index.dir (one 32-byte
// IndexRecord per directory entry) and path.dir (header, path table, path texts and the
// program list, 5140 bytes). Both formats are little-endian and fixed in size.
// The tables are plain global data (inline variables), so every layer can read them; only
// the index, the program list and the configuration change them.
#pragma once

#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the index files are little-endian");

constexpr int FOUND_MAX = 512;            // hits held by the found list
constexpr int PATH_MAX_COUNT = 512;       // entries of the offsets table
constexpr int PATH_TEXT_SIZE = 4096;      // path texts plus the program list
constexpr int PATH_TEXT_LIMIT = 3584;     // path texts end before this byte
constexpr int MAX_PATH_LENGTH = 40;       // characters of a stored path
constexpr int PROGRAM_MAX = 8;            // slots of the program list
constexpr int PROGRAM_SLOT_SIZE = 64;     // bytes of one slot, NUL included
constexpr int PATH_FILE_SIZE = 5140;      // bytes of path.dir
constexpr int CHUNK_RECORDS = 512;        // records of index_chunk
constexpr int CHUNK_BYTES = 16384;        // bytes of index_chunk
constexpr int CHUNK_FLUSH_BYTES = 16320;  // the builder writes 510 records at a time

#pragma pack(push, 1)
struct IndexRecord {
    char name[13];        // 8.3 name as the directory search gives it, NUL-terminated, zero after
    uint8_t attribute;    // DOS attribute byte
    uint16_t time;        // DosTime of the last write
    uint16_t date;        // DosDate of the last write
    uint32_t size;        // bytes
    uint16_t path_index;  // PathTable index of the directory holding the entry
    uint8_t reserved[8];  // zero
};
#pragma pack(pop)
static_assert(sizeof(IndexRecord) == 32);
static_assert(__builtin_offsetof(IndexRecord, attribute) == 13);
static_assert(__builtin_offsetof(IndexRecord, time) == 14);
static_assert(__builtin_offsetof(IndexRecord, date) == 16);
static_assert(__builtin_offsetof(IndexRecord, size) == 18);
static_assert(__builtin_offsetof(IndexRecord, path_index) == 22);

struct PathFileHeader {
    uint16_t path_count = 0;
    uint16_t record_count = 0;
    uint16_t text_used = 0;
    uint16_t reserved_6 = 0;  // carried over from the file loaded
    uint16_t chunk_fill = 0;
    uint16_t color_scheme = 0;
    uint16_t program_count = 0;
    uint16_t reserved_14[3] = {0, 0, 0};  // carried over from the file loaded
};
static_assert(sizeof(PathFileHeader) == 20);

struct PathTable {
    uint16_t offsets[PATH_MAX_COUNT];
    char path_text[PATH_TEXT_SIZE];  // path strings, then the program list at PATH_TEXT_LIMIT
};
static_assert(sizeof(PathFileHeader) + sizeof(PathTable) == PATH_FILE_SIZE);

struct FoundList {
    IndexRecord records[FOUND_MAX];  // also the staging area of the path.dir image
    uint16_t count = 0;              // matches of the last search (may exceed FOUND_MAX)
    uint16_t top = 0;                // record shown on the first list row
    uint16_t cursor = 0;             // list row of the marked line
};
static_assert(sizeof(FoundList::records) >= PATH_FILE_SIZE);

inline constinit PathFileHeader path_header{};
inline constinit PathTable path_table{};
// The program list is the tail of path_text: slot k starts at program_list + 64 * k.
inline constexpr char* program_list = path_table.path_text + PATH_TEXT_LIMIT;
inline constinit IndexRecord index_chunk[CHUNK_RECORDS]{};
static_assert(sizeof(index_chunk) == CHUNK_BYTES);
inline constinit FoundList found_list{};
// Shared scratch path buffer of the builder, the search and the configuration.
inline constinit char work_path[128]{};

// The path string of path k, or "" when k or its offset lies outside the table. Never reads
// past path_text, even when the string there has no NUL (then it stops at the table's end).
const char* path_string(uint16_t k);
// Slot k of the program list (k < PROGRAM_MAX).
inline char* program_slot(int k) {
    return program_list + PROGRAM_SLOT_SIZE * k;
}
