// The stale-index notice at start-up: every directory of the index compared, by its packed
// last-write time, with the time the index holds for it, and the number of those that changed
// or vanished shown on the message line. Entries added, removed or renamed change their
// directory's time; a file changed in place does not, and is not noticed.
#include <cstring>

#include "dos/dos.h"
#include "index/index.h"
#include "index/whole.h"
#include "shell/shell.h"

namespace {

// The stamp of each path of the index as the index holds it: packed date above packed time, so
// that later stamps compare greater.
struct StaleState {
    uint32_t held[PATH_MAX_COUNT] = {};
    uint8_t known[PATH_MAX_COUNT] = {};
};
constinit StaleState stale{};

// The stamp one 2-second step after `stamp`, on the same day (at its last step, itself).
uint32_t next_step(uint32_t stamp) {
    unsigned halves = stamp & 31;
    unsigned minute = (stamp >> 5) & 63;
    unsigned hour = (stamp >> 11) & 31;
    if (++halves > 29) {
        halves = 0;
        if (++minute > 59) {
            minute = 0;
            if (++hour > 23) return stamp;
        }
    }
    return (stamp & 0xFFFF0000u) | hour << 11 | minute << 5 | halves;
}

// The stamp of file `name` of the current directory (0 when there is none).
uint32_t file_stamp(const char* name) {
    set_transfer_area(&find_result);
    if (find_first(name, 0) != 0) return 0;
    return stale_stamp(find_result.date, find_result.time);
}

// True when `path` is the path the builder stores for directory `name` of path `parent`: the
// parent's path, a backslash unless it ends with one, and the name.
bool is_child_path(const char* path, const char* parent, const char* name) {
    const size_t n = std::strlen(parent);
    if (std::strncmp(path, parent, n) != 0) return false;
    path += n;
    if (n == 0 || parent[n - 1] != '\\') {
        if (*path != '\\') return false;
        ++path;
    }
    return std::strncmp(path, name, sizeof(IndexRecord::name)) == 0 &&
           std::strlen(path) == strnlen(name, sizeof(IndexRecord::name));
}

// Takes each path's stamp from its directory's record. The builder numbers the paths in the
// order it stores those records, so the directory records met in index order are paths 1, 2, ...
// in turn, except those it could give no path (too long, the path table full): those are the
// records whose path is not the next one's.
void read_held_stamps(uint16_t path_count) {
    const int16_t handle = open_file(INDEX_DIR);
    if (handle < 0) return;
    uint16_t next = 1;
    uint32_t left = path_header.record_count;
    while (left > 0 && next < path_count) {
        const int32_t got = read_file(handle, index_chunk, CHUNK_BYTES);
        const uint32_t records = got > 0 ? uint32_t(got) / sizeof(IndexRecord) : 0;
        if (records == 0) break;
        for (uint32_t i = 0; i < records && i < left && next < path_count; ++i) {
            const IndexRecord& r = index_chunk[i];
            if (!(r.attribute & ATTR_DIRECTORY)) continue;
            if (!is_child_path(path_string(next), path_string(r.path_index), r.name)) continue;
            stale.held[next] = stale_stamp(r.date, r.time);
            stale.known[next] = 1;
            ++next;
        }
        left = records < left ? left - records : 0;
    }
    close_file(handle);
}

// The directory a record of index.dir belongs to.
uint32_t classic_directory_of(const IndexRecord& record) {
    return record.path_index;
}

}  // namespace

int32_t count_changed_directories() {
    stale = StaleState{};
    // Without the lock a rebuild may be under way: nothing is read, and the lock's message stays.
    if (lock_index_files() == NOT_LOCKED) return -1;
    const uint32_t index_stamp = file_stamp(INDEX_DIR);
    if (index_stamp == 0) {
        unlock_index_files();
        return -1;
    }
    const uint32_t path_file_stamp = file_stamp(PATH_DIR);
    const uint32_t own_stamp = path_file_stamp > index_stamp ? path_file_stamp : index_stamp;
    // In whole-tree mode, over the extended index's directories when it is whole and of this pair.
    if (refresh_whole_tree_mode() && load_whole_index() == WholeLoad::ok) {
        const int32_t changed = count_changed_whole_directories(index_stamp, next_step(own_stamp));
        unlock_index_files();
        return changed;
    }
    const uint16_t paths = path_header.path_count < PATH_MAX_COUNT ? path_header.path_count : PATH_MAX_COUNT;
    read_held_stamps(paths);

    char own[OWN_PATH_SIZE];
    locate_own_directory(path_string(0), own, sizeof own);
    const char* dirs[PATH_MAX_COUNT];
    for (uint16_t p = 0; p < paths; ++p) dirs[p] = path_string(p);
    uint16_t dates[PATH_MAX_COUNT];
    uint16_t times[PATH_MAX_COUNT];
    if (get_directory_stamps(dirs, paths, dates, times) < 0) {
        unlock_index_files();
        return -1;
    }
    int32_t changed = 0;
    for (uint16_t p = 0; p < paths; ++p) {
        if (dates[p] == 0) {
            ++changed;  // vanished, or no longer a directory
            continue;
        }
        const uint32_t now = stale_stamp(dates[p], times[p]);
        // The program's own writes (index.dir, path.dir and the old copies a rebuild removes
        // just after path.dir) change the directory that holds them, up to the step after the
        // later of the two files; a change after that counts when its entries differ from the
        // index's. The starting directory has no record and is held against the index's own
        // stamp, which it may be older than.
        if (own[0] != '\0' && std::strcmp(dirs[p], own) == 0) {
            const OwnIndex index{INDEX_DIR, 0, path_header.record_count, classic_directory_of};
            changed += now > next_step(own_stamp) && own_directory_differs(index, p, dirs[p]);
        } else if (p == 0) {
            changed += now > index_stamp;
        } else if (stale.known[p]) {
            changed += now != stale.held[p];
        }
    }
    unlock_index_files();
    return changed;
}

void show_changed_directories() {
    const int32_t changed = count_changed_directories();
    if (changed <= 0) return;
    char text[64];
    char digits[12];
    int n = 0;
    for (int32_t value = changed; value > 0; value /= 10) digits[n++] = char('0' + value % 10);
    size_t used = 0;
    text[used++] = ' ';
    while (n > 0) text[used++] = digits[--n];
    const char* tail = changed == 1 ? " DIRECTORY CHANGED SINCE THE LAST INDEX"
                                    : " DIRECTORIES CHANGED SINCE THE LAST INDEX";
    std::memcpy(text + used, tail, std::strlen(tail) + 1);
    show_message(text);
}
