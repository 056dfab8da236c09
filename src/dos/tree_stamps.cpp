// The last-write stamps of the directories of a tree below a starting directory, known by their
// 8.3 names and parents alone (the whole-tree index's table): each parent opened from its own
// parent's descriptor (those on the way held), its children stated there by their 8.3 names in
// capitals on a few threads kept for the call (work_rows.cpp), the rest found in its table.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "dos/dos_internal.h"

namespace {

constexpr uint32_t NO_HOST = 0xFFFFFFFFu;
constexpr uint32_t CAPITALS = 0xFFFFFFFEu;  // its host name is its 8.3 name in capitals
constexpr int START_CHAIN_MAX = 80;
constexpr int STAMP_THREADS = 16;
constexpr int HELD_MAX = 16;  // directories held open on the way down, the starting one first
constexpr uint32_t CLIMB_MAX = HOST_PATH_MAX / 2 + 1;  // directories on a path that fits

constexpr int64_t NOT_DIRECTORY = -1;  // the name is there, as another kind of entry
constexpr int64_t NOT_FOUND = -2;      // no entry of that host name
constexpr int64_t NO_FORM = -3;        // its name has no 11-character form: never stated

constexpr int SHORT = -2;  // a parent not opened for want of descriptors

// A row of children of one parent put to the threads and not yet taken back.
struct StampRow {
    uint32_t first;
    uint32_t end;
    int fd;
    struct stat st;  // of the parent, for its table
};

// The walk's state for one call: the tables by directory, the rows in flight, the directories
// held open on the way to the latest parent.
struct StampWalk {
    const DosTreeDirectory* dirs = nullptr;
    uint32_t* host_at = nullptr;  // by directory: CAPITALS, its host name in `hosts`, or NO_HOST
    uint32_t* length = nullptr;   // by directory found: the length of its host path below the start
    int64_t* mtime = nullptr;     // by directory: its last-write second, or one of the codes above
    char* hosts = nullptr;
    size_t used = 0;
    size_t room = 0;
    StampRow rows[WORK_ROWS_MAX] = {};
    uint32_t oldest = 0;  // counts of rows taken back and put; the ring index is the count's rest
    uint32_t put = 0;
    uint32_t held_dir[HELD_MAX] = {};
    int held_fd[HELD_MAX] = {};
    int held = 0;
    int32_t missing = 0;
    bool failed = false;
};
constinit StampWalk walk{};

void release_walk() {
    std::free(walk.host_at);
    std::free(walk.length);
    std::free(walk.mtime);
    std::free(walk.hosts);
    walk = StampWalk{};
}

bool keep_host(uint32_t d, const char* host) {
    const size_t n = std::strlen(host) + 1;
    if (walk.used + n > walk.room) {
        size_t grown = walk.room < 65536 ? 65536 : walk.room * 2;
        while (grown < walk.used + n) grown *= 2;
        void* p = std::realloc(walk.hosts, grown);
        if (p == nullptr) return false;
        walk.hosts = static_cast<char*>(p);
        walk.room = grown;
    }
    std::memcpy(walk.hosts + walk.used, host, n);
    walk.host_at[d] = uint32_t(walk.used);
    walk.used += n;
    return true;
}

// Directory d's 8.3 name in capitals, as a host name, into `out`: false when it has no form.
bool capital_name(uint32_t d, char out[13]) {
    char form[11];
    if (dos_name_to_11(walk.dirs[d].name, strnlen(walk.dirs[d].name, 12), form, false) != 0) return false;
    dos_format_83(form, out);
    return true;
}

// Directory d's host name, found already (host_at not NO_HOST), in `room` or the kept names.
const char* host_name(uint32_t d, char room[13]) {
    if (walk.host_at[d] != CAPITALS) return walk.hosts + walk.host_at[d];
    return capital_name(d, room) ? room : "";
}

// The stats of directories [from, to) of the directory open as `fd`, each by its 8.3 name in
// capitals; on the kept threads, so it touches nothing but its own directories' mtime.
void state_slice(const WorkSlice& slice) {
    for (uint32_t d = slice.from; d < slice.to; ++d) {
        char name[13];
        struct stat st;
        if (!capital_name(d, name))
            walk.mtime[d] = NO_FORM;
        else if (dos_host.stat_at(slice.fd, name, &st, 0) != 0)
            walk.mtime[d] = NOT_FOUND;
        else
            walk.mtime[d] = S_ISDIR(st.st_mode) ? int64_t(st.st_mtim.tv_sec) : NOT_DIRECTORY;
    }
}

// Takes back the oldest row once stated: the children not found by their capitals looked up in
// the parent's table, which gives their host names; each found one's stamp packed.
void take_back_row(uint16_t* dates, uint16_t* times, int start_fd) {
    dos_rows_finish();
    const StampRow& row = walk.rows[walk.oldest++ % WORK_ROWS_MAX];
    static WalkResult here;
    here.fd = row.fd;
    here.st = row.st;
    for (uint32_t d = row.first; d < row.end; ++d) {
        if (walk.mtime[d] >= 0) walk.host_at[d] = CAPITALS;
        if (walk.mtime[d] != NOT_FOUND || walk.failed) continue;
        char form[11];
        FoundEntry e;
        if (dos_name_to_11(walk.dirs[d].name, strnlen(walk.dirs[d].name, 12), form, false) != 0 ||
            dos_lookup(here, form, &e) != 0 || !(e.attribute & ATTR_DIRECTORY))
            continue;
        walk.failed = !keep_host(d, e.host);
        struct stat st;
        if (!walk.failed && dos_host.stat_at(row.fd, e.host, &st, 0) == 0)
            walk.mtime[d] = S_ISDIR(st.st_mode) ? int64_t(st.st_mtim.tv_sec) : NOT_DIRECTORY;
    }
    if (row.fd != start_fd) dos_host.close(row.fd);
    for (uint32_t d = row.first; d < row.end; ++d) {
        if (walk.host_at[d] == NO_HOST || walk.mtime[d] < 0) {
            walk.host_at[d] = NO_HOST;  // not entered below
            ++walk.missing;
            continue;
        }
        const uint32_t p = walk.dirs[d].parent;
        char room[13];
        walk.length[d] = (p == 0 ? 0 : walk.length[p] + 1) + uint32_t(std::strlen(host_name(d, room)));
        dos_pack_time(time_t(walk.mtime[d]), &dates[d], &times[d]);
    }
}

// Opens directory p (found, not the starting one): from the deepest directory held on its way,
// with `hold` holding those above it that are not yet, opened one by one from their parents (as
// many as there are descriptors for). -1 when one on the way cannot be opened, or its host path
// below the start does not fit a host path; SHORT when the host had no descriptor to give.
int open_parent(uint32_t p, bool hold) {
    if (walk.host_at[p] == NO_HOST || walk.length[p] + 2 > uint32_t(HOST_PATH_MAX)) return -1;
    static uint32_t climb[CLIMB_MAX];  // from p up to the start's child, by depth from the end
    uint32_t depth = 0;
    for (uint32_t x = p; x != 0; x = walk.dirs[x].parent) {
        if (depth == CLIMB_MAX || walk.host_at[x] == NO_HOST) return -1;
        climb[depth++] = x;
    }
    // climb[depth - k] is the directory at depth k; the held one at depth k is held_dir[k].
    int same = 1;
    while (same < walk.held && uint32_t(same) < depth && walk.held_dir[same] == climb[depth - same]) ++same;
    while (walk.held > same) dos_host.close(walk.held_fd[--walk.held]);
    char room[13];
    while (hold && uint32_t(walk.held) < depth && walk.held < HELD_MAX) {
        const uint32_t x = climb[depth - uint32_t(walk.held)];
        const int fd = dos_open_at(walk.held_fd[walk.held - 1], host_name(x, room),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (fd < 0 && !dos_short_of(errno)) return -1;
        if (fd < 0) break;  // short of descriptors: the rest by their path below
        walk.held_dir[walk.held] = x;
        walk.held_fd[walk.held++] = fd;
    }
    // p itself: its name below the deepest held, or the path there for a deeper one.
    static char path[HOST_PATH_MAX];
    size_t used = 0;
    for (uint32_t k = uint32_t(walk.held); k <= depth; ++k) {
        const char* name = host_name(climb[depth - k], room);
        const size_t n = std::strlen(name);
        if (used + n + 2 > sizeof path) return -1;
        std::memcpy(path + used, name, n);
        used += n;
        path[used++] = k < depth ? '/' : '\0';
    }
    const int fd = dos_open_at(walk.held_fd[walk.held - 1], path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    return fd >= 0 ? fd : dos_short_of(errno) ? SHORT : -1;
}

}  // namespace

int32_t dos_tree_stamps(const char* start, const DosTreeDirectory* dirs, uint32_t count, uint16_t* dates,
                        uint16_t* times) {
    for (uint32_t d = 0; d < count; ++d) dates[d] = times[d] = 0;
    if (count == 0) return 0;
    DirIdentity chain[START_CHAIN_MAX];
    int depth = 0;
    const int32_t start_fd = dos_open_tree(start, chain, START_CHAIN_MAX, &depth);
    if (start_fd < 0) return -1;
    struct stat here;
    if (dos_host.stat_fd(start_fd, &here) != 0) {
        dos_host.close(start_fd);
        return -1;
    }
    dos_pack_time(here.st_mtim.tv_sec, &dates[0], &times[0]);
    walk.dirs = dirs;
    walk.host_at = static_cast<uint32_t*>(std::malloc(size_t(count) * sizeof(uint32_t)));
    walk.length = static_cast<uint32_t*>(std::malloc(size_t(count) * sizeof(uint32_t)));
    walk.mtime = static_cast<int64_t*>(std::malloc(size_t(count) * sizeof(int64_t)));
    if (walk.host_at == nullptr || walk.length == nullptr || walk.mtime == nullptr) {
        release_walk();
        dos_host.close(start_fd);
        return -1;
    }
    for (uint32_t d = 0; d < count; ++d) walk.host_at[d] = NO_HOST;
    walk.length[0] = 0;
    walk.held_dir[0] = 0;
    walk.held_fd[0] = start_fd;
    walk.held = 1;
    // As many threads as the whole-tree walk reads with: the stats wait on the disk as its reads do
    // (13.8 ms on 8 threads, 9.0 on 15, for 50,000 directories).
    const int threads = dos_disk_walk_threads() < STAMP_THREADS ? dos_disk_walk_threads() : STAMP_THREADS;
    dos_rows_begin(threads, state_slice);
    // The children of one parent come in a row, the parents in the order of their numbers: each
    // row is put to the threads once its parent's own row is taken back (which found its host
    // name), and rows are taken back in the order put.
    for (uint32_t first = 1; first < count && !walk.failed;) {
        const uint32_t p = dirs[first].parent;
        uint32_t end = first;
        while (end < count && dirs[end].parent == p) ++end;
        if (p >= first) {
            walk.missing += int32_t(end - first);
            first = end;
            continue;
        }
        while (walk.oldest != walk.put && walk.rows[walk.oldest % WORK_ROWS_MAX].first <= p)
            take_back_row(dates, times, start_fd);
        if (walk.put - walk.oldest == uint32_t(WORK_ROWS_MAX)) take_back_row(dates, times, start_fd);
        int fd = p == 0 ? start_fd : open_parent(p, true);
        if (fd == SHORT && (walk.oldest != walk.put || walk.held > 1)) {
            // Short of descriptors: the rows in flight taken back and the directories held let
            // go, which gives theirs back, and the parent opened once more by its path from the
            // start.
            while (walk.oldest != walk.put) take_back_row(dates, times, start_fd);
            while (walk.held > 1) dos_host.close(walk.held_fd[--walk.held]);
            fd = open_parent(p, false);
        }
        struct stat st;
        if (fd < 0 || dos_host.stat_fd(fd, &st) != 0) {
            if (fd >= 0 && fd != start_fd) dos_host.close(fd);
            walk.missing += int32_t(end - first);
            first = end;
            continue;
        }
        walk.rows[walk.put++ % WORK_ROWS_MAX] = StampRow{first, end, fd, st};
        dos_rows_put(fd, first, end);
        first = end;
    }
    while (walk.oldest != walk.put) take_back_row(dates, times, start_fd);
    dos_rows_end();
    while (walk.held > 1) dos_host.close(walk.held_fd[--walk.held]);
    dos_host.close(start_fd);
    const int32_t result = walk.failed ? -1 : walk.missing;
    release_walk();
    return result;
}
