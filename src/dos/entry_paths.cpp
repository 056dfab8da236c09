// Entries by their whole DOS path, for work that goes through many of them in a row (the hits of
// a search printed for the shell, the directories of the index checked at start-up): the host
// path an entry has, and the packed stamps a batch of directories have now. The directory of the
// last look-up is held open with its name table, so the next entry of the same directory costs
// no walk; the stats of a batch are spread over a few threads.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "dos/dos_internal.h"

namespace {

bool is_dot_name(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

void let_go_of_parent() {
    LastParent& p = dos.last_parent;
    if (p.fd >= 0) dos_host.close(p.fd);
    p.fd = -1;
    p.depth = -1;
    p.slot = -1;
}

// The name table of the held directory: the one it had while that slot still holds it, else
// its current one. -1 when it cannot be had.
int parent_table() {
    LastParent& p = dos.last_parent;
    if (p.slot >= 0) {
        const Snapshot& s = dos.slots[p.slot];
        if (s.live && !s.stale && s.generation == p.generation) return p.slot;
    }
    p.slot = dos_table_of(p.fd);
    if (p.slot >= 0) p.generation = dos.slots[p.slot].generation;
    return p.slot;
}

// Holds the directory that holds the entry `text` names (its own name table is read only when
// needed), and gives the entry's 11-character form in `last`. Returns 0, or -1 when the path is
// not a valid one or its directory does not exist.
int hold_parent_of(const char* text, char last[11]) {
    DosPath path;
    if (dos_parse_path(text, &path) != 0 || path.count == 0) return -1;
    const char* name = path.component[path.count - 1];
    if (is_dot_name(name) || dos_name_to_11(name, std::strlen(name), last, false) != 0) return -1;
    char forms[PATH_COMPONENTS][11];
    const int depth = dos_fold_path(path, path.count - 1, forms);
    if (depth < 0) return -1;
    LastParent& p = dos.last_parent;
    if (p.fd >= 0 && p.depth == depth && std::memcmp(p.forms, forms, size_t(depth) * 11) == 0) return 0;

    let_go_of_parent();
    WalkResult walk;
    if (dos_walk(path, true, &walk) != 0) return -1;
    p.fd = walk.fd;
    p.depth = depth;
    std::memcpy(p.forms, forms, size_t(depth) * 11);
    std::memcpy(p.host_path, walk.host_path, std::strlen(walk.host_path) + 1);
    return 0;
}

// The entry `text` names, found in its held directory, with its stat in `st` when it was taken
// (`stated`). A host entry whose name is the 8.3 name itself, in capitals, always claims that
// name (it comes first in byte order among the names equal to it but for case, and no alias is
// ever given a name an entry claims), so one stat of it finds it without reading the directory;
// any other name is looked up in the directory's table.
int entry_by_path(const char* text, FoundEntry* out, struct stat* st, bool* stated) {
    char form[11];
    *stated = false;
    if (hold_parent_of(text, form) != 0) return -1;
    LastParent& p = dos.last_parent;
    dos_format_83(form, out->name);
    if (dos_host.stat_at(p.fd, out->name, st, 0) == 0) {
        std::memcpy(out->host, out->name, sizeof out->name);
        uint32_t size;
        dos_classify(*st, &out->attribute, &size);
        *stated = true;
        return 0;
    }
    int slot = parent_table();
    if (slot < 0) return -1;
    const int rc = dos_entry_now(p.fd, &slot, form, out);
    p.slot = slot;
    p.generation = dos.slots[slot].generation;
    return rc;
}

// The same rule for a whole path: when every component's host name is its 8.3 name in capitals,
// one look from the root finds the entry and proves each of them there. `below` gets the path
// below the root ("A/B/NAME.TXT"). False for a path of another shape, or when the look fails
// (some component's host name is another one, or the entry is gone): then the names are looked
// up one directory at a time. With `st` the look is a stat; without, only the entry's being
// there is asked (faccessat, which reads no attributes: some 0.3 us less a hit).
bool find_in_capitals(const char* text, char* below, size_t size, struct stat* st) {
    DosPath path;
    if (dos_parse_path(text, &path) != 0 || !path.absolute || path.count == 0) return false;
    size_t used = 0;
    for (int i = 0; i < path.count; ++i) {
        const char* c = path.component[i];
        char form[11];
        char name[13];
        if (is_dot_name(c) || dos_name_to_11(c, std::strlen(c), form, false) != 0) return false;
        dos_format_83(form, name);
        const size_t n = std::strlen(name);
        if (used + n + 2 > size) return false;
        if (i > 0) below[used++] = '/';
        std::memcpy(below + used, name, n);
        used += n;
    }
    below[used] = '\0';
    if (st == nullptr) return dos_host.access_at(dos.root_fd, below, F_OK, AT_EACCESS) == 0;
    return dos_host.stat_at(dos.root_fd, below, st, 0) == 0;
}

}  // namespace

int16_t get_host_path(const char* path, char* out, size_t size) {
    struct stat st;
    char below[HOST_PATH_MAX];
    if (dos.root_fd >= 0 && find_in_capitals(path, below, sizeof below, nullptr)) {
        const size_t root = std::strlen(dos.root_host);
        const bool slash = root > 1 || dos.root_host[0] != '/';  // the host root ends with one
        if (root + (slash ? 1 : 0) + std::strlen(below) + 1 > size) return -1;
        std::memcpy(out, dos.root_host, root);
        if (slash) out[root] = '/';
        std::strcpy(out + root + (slash ? 1 : 0), below);
        return 0;
    }
    FoundEntry e;
    bool stated;
    if (entry_by_path(path, &e, &st, &stated) != 0) return -1;
    const size_t used = std::strlen(dos.last_parent.host_path);
    if (used + 1 > size) return -1;
    std::memcpy(out, dos.last_parent.host_path, used + 1);
    return dos_append_host(out, size, e.host) ? 0 : -1;
}

namespace {

// The stats of a batch of directories, spread over a few threads: each directory's path below
// the drive's root, laid out by the caller, and what its stat gave.
constexpr int STAMP_THREADS = 4;
constexpr uint32_t STAMP_NAME_BYTES = 256u << 10;
constexpr int STAMP_BATCH = 1024;      // directories per batch
constexpr uint32_t STAMP_SERIAL = 64;  // fewer left to state are stated by the caller alone
struct StampBatch {
    uint32_t count = 0;
    uint32_t name_at[STAMP_BATCH] = {};  // the path below the root, in `names`
    int64_t mtime[STAMP_BATCH] = {};
    bool found[STAMP_BATCH] = {};   // stated, and a directory
    bool stated[STAMP_BATCH] = {};  // stated while it was laid out: nothing left to do
    uint32_t unstated = 0;          // laid out for a stat of the batch
    uint32_t names_used = 0;
    char names[STAMP_NAME_BYTES] = {};
};
constinit StampBatch batch{};

void state_slice(const WorkSlice& slice) {
    for (uint32_t k = slice.from; k < slice.to; ++k) {
        if (batch.stated[k]) continue;
        struct stat st;
        batch.found[k] =
            dos_host.stat_at(dos.root_fd, batch.names + batch.name_at[k], &st, 0) == 0 && S_ISDIR(st.st_mode);
        batch.mtime[k] = batch.found[k] ? int64_t(st.st_mtim.tv_sec) : 0;
    }
}

// States the batch: a slice on each of a few threads (signals blocked there, so they reach the
// main thread), the first slice on the caller; a thread that cannot be started leaves its slice
// to the caller too.
void state_batch() {
    const int wanted = dos_read_ahead_threads() < STAMP_THREADS ? dos_read_ahead_threads() : STAMP_THREADS;
    const int parts = batch.unstated < STAMP_SERIAL || wanted < 1 ? 1 : wanted;
    dos_split_work(-1, 0, batch.count, parts, state_slice);
}

// Lays out the path below the root of the directory `path` names in the batch, as entry k, or
// gives its stat at once when finding it took one. False when it names no directory (or its path
// does not fit).
bool lay_out(const char* path, uint32_t k) {
    batch.found[k] = false;
    batch.stated[k] = false;
    DosPath parsed;
    const char* below = nullptr;
    char host[HOST_PATH_MAX];
    struct stat st;
    if (dos_parse_path(path, &parsed) == 0 && parsed.absolute && parsed.count == 0) {
        below = ".";
    } else if (find_in_capitals(path, host, sizeof host, &st)) {
        if (!S_ISDIR(st.st_mode)) return false;
        batch.stated[k] = true;
        batch.found[k] = true;
        batch.mtime[k] = int64_t(st.st_mtim.tv_sec);
        return true;
    } else {
        FoundEntry e;
        bool stated;
        if (entry_by_path(path, &e, &st, &stated) != 0 || !(e.attribute & ATTR_DIRECTORY)) return false;
        if (stated) {
            batch.stated[k] = true;
            batch.found[k] = true;
            batch.mtime[k] = int64_t(st.st_mtim.tv_sec);
            return true;
        }
        const size_t root = std::strlen(dos.root_host);
        const size_t used = std::strlen(dos.last_parent.host_path);
        std::memcpy(host, dos.last_parent.host_path, used + 1);
        if (!dos_append_host(host, sizeof host, e.host) || std::strncmp(host, dos.root_host, root) != 0)
            return false;
        // The drive's root "/" is followed by no separator of its own.
        below = host + root + (host[root] == '/' ? 1 : 0);
    }
    const size_t n = std::strlen(below) + 1;
    if (batch.names_used + n > STAMP_NAME_BYTES) return false;
    batch.name_at[k] = batch.names_used;
    std::memcpy(batch.names + batch.names_used, below, n);
    batch.names_used += uint32_t(n);
    ++batch.unstated;
    return true;
}

}  // namespace

int16_t get_directory_stamps(const char* const* paths, uint16_t count, uint16_t* dates, uint16_t* times) {
    if (dos.root_fd < 0) return -1;
    int16_t missing = 0;
    for (uint32_t first = 0; first < count;) {
        batch.count = 0;
        batch.unstated = 0;
        batch.names_used = 0;
        uint32_t laid[STAMP_BATCH];  // the path each laid-out entry stands for
        uint32_t taken = 0;
        for (; first + taken < count && taken < STAMP_BATCH; ++taken) {
            dates[first + taken] = 0;
            times[first + taken] = 0;
            if (lay_out(paths[first + taken], batch.count)) laid[batch.count++] = first + taken;
        }
        state_batch();
        for (uint32_t j = 0; j < batch.count; ++j)
            if (batch.found[j]) dos_pack_time(time_t(batch.mtime[j]), &dates[laid[j]], &times[laid[j]]);
        for (uint32_t j = first; j < first + taken; ++j) missing += dates[j] == 0;
        first += taken;
    }
    return missing;
}
