// The last-write stamps of the directories of a tree below a starting directory, known by their
// 8.3 names and parents alone (the whole-tree index's table): each parent opened from the
// starting directory by the host names found so far, its table giving its children's host names,
// and each child stated there.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "dos/dos_internal.h"

namespace {

constexpr uint32_t NO_HOST = 0xFFFFFFFFu;
constexpr int START_CHAIN_MAX = 80;
constexpr int STAMP_THREADS = 8;
constexpr uint32_t STAMP_SERIAL = 64;  // a shorter row of children is stated by the caller alone

// The host names found, for opening a directory once its own children are stated.
struct StampWalk {
    uint32_t* host_at = nullptr;  // by directory: its host name in `hosts`, or NO_HOST
    char* hosts = nullptr;
    size_t used = 0;
    size_t room = 0;
    int64_t* mtime = nullptr;   // by directory: its last-write second, -1 when not a directory now
    uint32_t* climb = nullptr;  // by depth: the directories from one up to the start
    uint32_t climb_room = 0;
};
StampWalk walk{};

void release_walk() {
    std::free(walk.host_at);
    std::free(walk.hosts);
    std::free(walk.climb);
    std::free(walk.mtime);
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

// Directory d's host path below the starting directory into `out`: false when a directory on the
// way was not found, or the path does not fit.
bool relative_path(const DosTreeDirectory* dirs, uint32_t d, char* out, size_t size) {
    uint32_t n = 0;
    for (uint32_t x = d; x != 0; x = dirs[x].parent) {
        if (walk.host_at[x] == NO_HOST) return false;
        if (n == walk.climb_room) {
            uint32_t grown = walk.climb_room < 64 ? 64 : walk.climb_room * 2;
            void* p = std::realloc(walk.climb, size_t(grown) * sizeof(uint32_t));
            if (p == nullptr) return false;
            walk.climb = static_cast<uint32_t*>(p);
            walk.climb_room = grown;
        }
        walk.climb[n++] = x;
    }
    size_t used = 0;
    while (n > 0) {
        const char* host = walk.hosts + walk.host_at[walk.climb[--n]];
        const size_t length = std::strlen(host);
        if (used + length + 2 > size) return false;
        std::memcpy(out + used, host, length);
        used += length;
        out[used++] = n > 0 ? '/' : '\0';
    }
    return true;
}

constexpr int64_t NOT_DIRECTORY = -1;  // the name is there, as another kind of entry
constexpr int64_t NOT_FOUND = -2;      // no entry of that host name

int64_t mtime_of(int fd, uint32_t d) {
    struct stat st;
    if (walk.host_at[d] == NO_HOST || dos_host.stat_at(fd, walk.hosts + walk.host_at[d], &st, 0) != 0)
        return NOT_FOUND;
    return S_ISDIR(st.st_mode) ? int64_t(st.st_mtim.tv_sec) : NOT_DIRECTORY;
}

// The stats of directories [from, to) of the directory open as `fd`, by the host names found.
void state_slice(const WorkSlice& slice) {
    for (uint32_t d = slice.from; d < slice.to; ++d) walk.mtime[d] = mtime_of(slice.fd, d);
}

// States children [first, end) of the directory open as `fd`: a slice on each of a few threads
// (signals blocked there, so they reach the main thread), the first on the caller; a thread that
// cannot be started leaves its slice to the caller too.
void state_children(int fd, uint32_t first, uint32_t end) {
    const int wanted = dos_read_ahead_threads() < STAMP_THREADS ? dos_read_ahead_threads() : STAMP_THREADS;
    const int parts = end - first < STAMP_SERIAL || wanted < 1 ? 1 : wanted;
    dos_split_work(fd, first, end, parts, state_slice);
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
    static WalkResult here;
    if (dos_host.stat_fd(start_fd, &here.st) != 0) {
        dos_host.close(start_fd);
        return -1;
    }
    dos_pack_time(here.st.st_mtim.tv_sec, &dates[0], &times[0]);
    walk.host_at = static_cast<uint32_t*>(std::malloc(size_t(count) * sizeof(uint32_t)));
    walk.mtime = static_cast<int64_t*>(std::malloc(size_t(count) * sizeof(int64_t)));
    if (walk.host_at == nullptr || walk.mtime == nullptr) {
        release_walk();
        dos_host.close(start_fd);
        return -1;
    }
    walk.host_at[0] = NO_HOST;
    static char relative[HOST_PATH_MAX];
    int32_t missing = 0;
    bool failed = false;
    // The children of one parent come in a row: their host names from the parent's table, then
    // their stats, on a few threads for a long row.
    for (uint32_t first = 1; first < count && !failed;) {
        const uint32_t p = dirs[first].parent;
        uint32_t end = first;
        for (; end < count && dirs[end].parent == p; ++end) {
            walk.host_at[end] = NO_HOST;
            walk.mtime[end] = NOT_FOUND;
        }
        if (p >= first) {
            missing += int32_t(end - first);
            first = end;
            continue;
        }
        const int fd = p == 0 ? start_fd
                       : relative_path(dirs, p, relative, sizeof relative)
                           ? dos_open_at(start_fd, relative, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0)
                           : -1;
        here.fd = fd;
        if (fd >= 0 && dos_host.stat_fd(fd, &here.st) == 0) {
            // Each child first by its 8.3 name in capitals: a host name that is a valid 8.3 name
            // in capitals is its own 8.3 name, so a stat that finds it needs no table.
            for (uint32_t d = first; d < end && !failed; ++d) {
                char form[11];
                char name[13];
                if (dos_name_to_11(dirs[d].name, strnlen(dirs[d].name, 12), form, false) != 0) continue;
                dos_format_83(form, name);
                failed = !keep_host(d, name);
            }
            if (!failed) state_children(fd, first, end);
            // The others through the parent's table, which gives their host names.
            for (uint32_t d = first; d < end && !failed; ++d) {
                char form[11];
                FoundEntry e;
                if (walk.mtime[d] != NOT_FOUND || walk.host_at[d] == NO_HOST) continue;
                walk.host_at[d] = NO_HOST;
                if (dos_name_to_11(dirs[d].name, strnlen(dirs[d].name, 12), form, false) != 0 ||
                    dos_lookup(here, form, &e) != 0 || !(e.attribute & ATTR_DIRECTORY))
                    continue;
                failed = !keep_host(d, e.host);
                if (!failed) walk.mtime[d] = mtime_of(fd, d);
            }
        }
        if (fd >= 0 && fd != start_fd) dos_host.close(fd);
        for (uint32_t d = first; d < end; ++d) {
            if (walk.host_at[d] == NO_HOST || walk.mtime[d] < 0) {
                walk.host_at[d] = NO_HOST;  // not entered below
                ++missing;
                continue;
            }
            dos_pack_time(time_t(walk.mtime[d]), &dates[d], &times[d]);
        }
        first = end;
    }
    dos_host.close(start_fd);
    release_walk();
    return failed ? -1 : missing;
}
