// Walking a tree by directory handles, for trees deeper or longer than a DOS path can name: a
// directory is opened from its parent's handle by the host name its listing gave, and listed as
// find_first lists it with "*.*" and every kind of entry (the same 8.3 names in the same order,
// its subdirectories read ahead), without "." and "..".
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "dos/dos_internal.h"

namespace {

// The listing under way: its table and the next entry to give.
struct TreeListing {
    int slot = -1;
    uint32_t generation = 0;
    uint32_t position = 0;
};
TreeListing listing{};
// The stat taken when the last directory was opened, which its listing takes rather than a second
// one (as a walk's listing takes the walk's stat of the directory it reached).
struct OpenedStat {
    int fd = -1;
    struct stat st = {};
};
OpenedStat opened{};

const char EVERY_NAME[11] = {'?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?'};

int32_t identify(int fd, DirIdentity* id) {
    struct stat& st = opened.st;
    opened.fd = -1;
    if (dos_host.stat_fd(fd, &st) != 0) {
        const int error = errno;
        dos_host.close(fd);
        dos_fault(error);
        return dos_refusal(error) ? -1 : -2;
    }
    opened.fd = fd;
    if (id != nullptr) *id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return fd;
}

}  // namespace

int32_t dos_open_tree(const char* path, DirIdentity* chain, int room, int* depth) {
    DosPath parsed;
    if (dos_parse_path(path, &parsed) != 0) return -1;
    WalkResult walk;
    if (dos_walk(parsed, false, &walk) != 0) return -1;
    // The directories from the drive's root down to it, as the walk named them: a directory of
    // the tree that is one of them (a link back) is not entered, as no DOS path enters it.
    int n = 0;
    DosPath prefix;
    prefix.absolute = true;
    for (int i = 0; i <= walk.depth && n < room; ++i) {
        prefix.count = i;
        if (i > 0) std::memcpy(prefix.component[i - 1], walk.names[i - 1], 13);
        WalkResult level;
        if (dos_walk(prefix, false, &level) != 0) {
            dos_host.close(walk.fd);
            return -1;
        }
        chain[n++] = {level.device, level.inode};
        dos_host.close(level.fd);
    }
    *depth = n;
    opened.fd = -1;
    return walk.fd;
}

int32_t dos_open_subdirectory(int32_t parent, const char* host, DirIdentity* id) {
    int fd = dos_open_at(parent, host, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        const int error = errno;
        dos_fault(error);
        return dos_refusal(error) ? -1 : -2;
    }
    return identify(fd, id);
}

void dos_close_directory(int32_t dir) {
    if (dir < 0) return;
    if (dir == opened.fd) opened.fd = -1;
    dos_host.close(dir);
}

namespace {

// The table of the directory open as `dir`, stated as `st`: its slot, or -1 with the fault met
// (if any) in dos.search_fault.
int listed_table(int32_t dir, const struct stat& st) {
    dos.search_fault = 0;
    dos.listing_slot = -1;
    int slot = dos_table_of(dir, st, EVERY_NAME, 0xFF);
    // A table that left out what it could not read is no listing of the directory.
    return dos.search_fault != 0 ? -1 : slot;
}

}  // namespace

int16_t dos_tree_first(int32_t dir, TreeEntry* out) {
    listing = TreeListing{};
    dos.search_fault = 0;
    struct stat st;
    if (dir >= 0 && dir == opened.fd) {
        st = opened.st;
    } else if (dir < 0) {
        return DOS_PATH_NOT_FOUND;
    } else if (dos_host.stat_fd(dir, &st) != 0) {
        dos_host_fault();
        return dos_failed_search(DOS_PATH_NOT_FOUND);
    }
    opened.fd = -1;
    int slot = listed_table(dir, st);
    if (slot < 0 && dos_short_of(dos.search_fault) && (dos_read_ahead_on() || dos.holding)) {
        // Short of descriptors or memory: what the read-ahead and the held directories take is
        // given back, and the directory read once more on this thread alone.
        dos_ease_resources();
        slot = listed_table(dir, st);
    }
    if (slot < 0) return dos_failed_search(DOS_PATH_NOT_FOUND);
    dos.listing_slot = slot;
    dos.listing_generation = dos.slots[slot].generation;
    listing = {slot, dos.slots[slot].generation, 0};
    return dos_tree_next(out);
}

int16_t dos_tree_next(TreeEntry* out) {
    if (listing.slot < 0) return DOS_NO_MORE_FILES;
    Snapshot& s = dos.slots[listing.slot];
    // A table given up meanwhile ends the listing.
    if (!s.live || s.generation != listing.generation || listing.position >= s.count) {
        listing.slot = -1;
        return DOS_NO_MORE_FILES;
    }
    s.last_use = ++dos.clock;
    const NameEntry& e = name_pool[s.first + listing.position++];
    out->attribute = e.attribute;
    out->time = e.time;
    out->date = e.date;
    out->size = e.size;
    std::memcpy(out->name, e.name, 13);
    out->host = name_arena + s.arena_first + e.host;
    out->host_length = e.host_length;
    return 0;
}

void dos_read_subdirectories_ahead(int32_t parent, const char* const* hosts, int count) {
    if (parent < 0 || count <= 0 || !dos_read_ahead_on()) return;
    static AheadRequest requests[AHEAD_JOBS];
    int n = 0;
    for (int i = 0; i < count && n < AHEAD_JOBS; ++i) {
        // The identity by which the walk's listing will claim what was read.
        struct stat st;
        if (dos_host.stat_at(parent, hosts[i], &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
        requests[n++] = {uint64_t(st.st_dev), uint64_t(st.st_ino), hosts[i]};
    }
    if (n == 0) return;
    int copy = dos_host.control(parent, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) dos_read_ahead(copy, DirIdentity{}, requests, n);
}

int16_t dos_host_path_below(const char* start, const char* const* names, int count, char* out, size_t size) {
    DosPath parsed;
    if (size == 0 || dos_parse_path(start, &parsed) != 0) return -1;
    WalkResult walk;
    if (dos_walk(parsed, false, &walk) != 0) return -1;
    size_t used = std::strlen(walk.host_path);
    if (used + 1 > size) {
        dos_host.close(walk.fd);
        return -1;
    }
    std::memcpy(out, walk.host_path, used + 1);
    int fd = walk.fd;
    int rc = 0;
    for (int i = 0; i < count && rc == 0; ++i) {
        char form[11];
        FoundEntry e;
        WalkResult here;
        here.fd = fd;
        if (dos_host.stat_fd(fd, &here.st) != 0 ||
            dos_name_to_11(names[i], std::strlen(names[i]), form, false) != 0 ||
            dos_lookup(here, form, &e) != 0 || !dos_append_host(out, size, e.host)) {
            rc = -1;
            break;
        }
        if (i + 1 == count) break;  // the last name is the file itself
        int next = dos_host.open_at(fd, e.host, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        dos_host.close(fd);
        fd = next;
        if (fd < 0) rc = -1;
    }
    if (fd >= 0) dos_host.close(fd);
    return int16_t(rc);
}

int64_t dos_file_length(int16_t handle) {
    if (handle < 0 || handle >= HANDLE_COUNT || dos.handles[handle].fd < 0) return -1;
    struct stat st;
    if (dos_host.stat_fd(dos.handles[handle].fd, &st) != 0) return dos_host_failed();
    return int64_t(st.st_size);
}
