// The directory of the program's own files held entry by entry against an index, for both
// stale-index checks: the names the index holds for it and the names it lists now, each set
// sorted, compared whole. Its last-write time moves with the program's own writes, so that
// time alone cannot tell a change to the tree there.
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"
#include "index/index.h"
#include "shell/shell.h"

namespace {

// The most entries of that directory compared; a larger one counts as changed whenever its
// time moved.
constexpr uint16_t OWN_NAMES_MAX = 1024;
using OwnName = char[sizeof(IndexRecord::name)];
struct OwnListing {
    OwnName held[OWN_NAMES_MAX] = {};  // the names of its records
    uint16_t held_count = 0;
    OwnName now[OWN_NAMES_MAX] = {};  // the names it lists now, the program's own files left out
    uint16_t now_count = 0;
};
constinit OwnListing own_listing{};

int compare_names(const void* a, const void* b) {
    return std::strncmp(static_cast<const char*>(a), static_cast<const char*>(b), sizeof(OwnName));
}

// Gathers the names of the records of directory `dir` of the index. False when there are more than
// OWN_NAMES_MAX or the file cannot be read.
bool read_held_names(const OwnIndex& index, uint32_t dir) {
    const int16_t handle = open_file(index.file);
    if (handle < 0) return false;
    bool whole = true;
    if (index.header_bytes > 0) {
        // The header is read into the chunk and passed over.
        whole = read_file(handle, index_chunk, index.header_bytes) == int32_t(index.header_bytes);
    }
    uint32_t left = index.records;
    while (left > 0 && whole) {
        const int32_t got = read_file(handle, index_chunk, CHUNK_BYTES);
        const uint32_t records = got > 0 ? uint32_t(got) / sizeof(IndexRecord) : 0;
        if (records == 0) {
            whole = false;  // shorter than its header or path.dir says
            break;
        }
        for (uint32_t i = 0; i < records && i < left; ++i) {
            if (index.directory_of(index_chunk[i]) != dir) continue;
            if (own_listing.held_count == OWN_NAMES_MAX) {
                whole = false;
                break;
            }
            std::memcpy(own_listing.held[own_listing.held_count++], index_chunk[i].name, sizeof(OwnName));
        }
        left = records < left ? left - records : 0;
    }
    close_file(handle);
    return whole;
}

// Gathers the names directory `path` lists now, without "." and ".." and the program's own
// files. False when there are more than OWN_NAMES_MAX or it cannot be listed.
bool read_listed_names(const char* path) {
    char pattern[OWN_PATH_SIZE + 4];
    const size_t n = strnlen(path, OWN_PATH_SIZE - 1);
    std::memcpy(pattern, path, n);
    size_t at = n;
    if (n == 0 || path[n - 1] != '\\') pattern[at++] = '\\';
    std::memcpy(pattern + at, "*.*", 4);
    set_transfer_area(&find_result);
    int16_t r = find_first(pattern, 0xFF);
    for (; r == 0; r = find_next()) {
        const char* name = find_result.name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || is_own_file(name)) continue;
        if (own_listing.now_count == OWN_NAMES_MAX) return false;
        std::strncpy(own_listing.now[own_listing.now_count++], name, sizeof(OwnName));
    }
    return r == DOS_NO_MORE_FILES;
}

}  // namespace

bool own_directory_differs(const OwnIndex& index, uint32_t dir, const char* path) {
    own_listing.held_count = 0;
    own_listing.now_count = 0;
    if (!read_held_names(index, dir) || !read_listed_names(path)) return true;
    if (own_listing.held_count != own_listing.now_count) return true;
    // As sets: a listing may give the same entries in another order than the rebuild's did.
    std::qsort(own_listing.held, own_listing.held_count, sizeof(OwnName), compare_names);
    std::qsort(own_listing.now, own_listing.now_count, sizeof(OwnName), compare_names);
    for (uint16_t k = 0; k < own_listing.held_count; ++k)
        if (compare_names(own_listing.held[k], own_listing.now[k]) != 0) return true;
    return false;
}
