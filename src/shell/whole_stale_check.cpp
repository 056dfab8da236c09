// The stale-index notice over the whole-tree index: every directory of its table compared, by
// its packed last-write time, with the time its own record in the records file holds (the
// starting directory with the index's own stamp), by the same rules as over the classic pair:
// the directory of the program's own files held entry by entry against its records.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"
#include "index/index.h"
#include "index/whole.h"
#include "shell/shell.h"

namespace {

static_assert(sizeof(DosTreeDirectory) == sizeof(WholeDirectory));
static_assert(offsetof(DosTreeDirectory, name) == offsetof(WholeDirectory, name));

// The stamps in memory for one check: the held one of each directory (0: it has no record that
// can be told for its own), and the one it has now.
struct WholeStale {
    uint32_t* held = nullptr;
    uint16_t* dates = nullptr;
    uint16_t* times = nullptr;
};
WholeStale whole_stale{};

void release_stamps() {
    std::free(whole_stale.held);
    std::free(whole_stale.dates);
    std::free(whole_stale.times);
    whole_stale = WholeStale{};
}

// Each directory's stamp from its record. The builder numbers the directories in the order it
// stores their records, so the directory records in file order are directories 1, 2, ... in turn;
// each is taken only when its directory and name are those of the next directory.
void read_held_whole_stamps() {
    const int16_t handle = open_file(WHOLE_INDEX);
    if (handle < 0) return;
    WholeHeader header;
    if (read_file(handle, &header, sizeof header) != int32_t(sizeof header)) {
        close_file(handle);
        return;
    }
    const WholeDirectory* dirs = whole_state.directories;
    const uint32_t count = whole_state.directory_count;
    uint32_t next = 1;
    uint32_t left = whole_state.record_count;
    while (left > 0 && next < count) {
        const int32_t got = read_file(handle, index_chunk, CHUNK_BYTES);
        const uint32_t records = got > 0 ? uint32_t(got) / sizeof(IndexRecord) : 0;
        if (records == 0) break;
        for (uint32_t i = 0; i < records && i < left && next < count; ++i) {
            const IndexRecord& r = index_chunk[i];
            if (!(r.attribute & ATTR_DIRECTORY) || whole_directory_of(r) != dirs[next].parent ||
                std::strncmp(r.name, dirs[next].name, sizeof dirs[next].name) != 0)
                continue;
            whole_stale.held[next++] = stale_stamp(r.date, r.time);
        }
        left = records < left ? left - records : 0;
    }
    close_file(handle);
}

}  // namespace

int32_t count_changed_whole_directories(uint32_t index_stamp, uint32_t own_limit) {
    const uint32_t count = whole_state.directory_count;
    whole_stale.held = static_cast<uint32_t*>(std::calloc(count, sizeof(uint32_t)));
    whole_stale.dates = static_cast<uint16_t*>(std::malloc(size_t(count) * sizeof(uint16_t)));
    whole_stale.times = static_cast<uint16_t*>(std::malloc(size_t(count) * sizeof(uint16_t)));
    if (whole_stale.held == nullptr || whole_stale.dates == nullptr || whole_stale.times == nullptr) {
        release_stamps();
        return -1;
    }
    read_held_whole_stamps();
    const auto* dirs = reinterpret_cast<const DosTreeDirectory*>(whole_state.directories);
    if (dos_tree_stamps(whole_state.start_path, dirs, count, whole_stale.dates, whole_stale.times) < 0) {
        release_stamps();
        return -1;
    }
    char own[OWN_PATH_SIZE];
    locate_own_directory(path_string(0), own, sizeof own);
    const OwnIndex index{WHOLE_INDEX, sizeof(WholeHeader), whole_state.record_count, whole_directory_of};
    int32_t changed = 0;
    char path[sizeof own];
    for (uint32_t d = 0; d < count; ++d) {
        if (whole_stale.dates[d] == 0) {
            ++changed;  // vanished, or no longer a directory
            continue;
        }
        const uint32_t now = stale_stamp(whole_stale.dates[d], whole_stale.times[d]);
        const uint32_t held = d == 0 ? index_stamp : whole_stale.held[d];
        // No record to hold it against (held 0): only the rule of the program's own directory,
        // which needs none, can count it.
        const bool differs = held != 0 && (d == 0 ? now > index_stamp : now != held);
        if (!differs && now <= own_limit) continue;
        // The directory of the program's own files, whose writes change it: only a change after
        // them counts, and only when its entries differ from the index's. Its path is looked at
        // only for a directory that changed.
        if (own[0] != '\0' && whole_path_tail(d, path, sizeof path) < sizeof path &&
            std::strcmp(path, own) == 0) {
            changed += now > own_limit && own_directory_differs(index, d, path);
            continue;
        }
        changed += differs;
    }
    release_stamps();
    return changed;
}
