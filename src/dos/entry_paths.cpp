// Entries by their whole DOS path, for work that goes through many of them in a row (the hits of
// a search printed for the shell, the directories of the index checked at start-up): the host
// path an entry has, and the packed stamp a directory has now. The directory of the last look-up
// is held open with its name table, so the next entry of the same directory costs no walk.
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

// Holds the directory that holds the entry `text` names, and gives the entry's 11-character
// form in `last`. Returns the directory's table slot, or -1 when the path is not a valid one or
// its directory does not exist.
int hold_parent_of(const char* text, char last[11]) {
    DosPath path;
    if (dos_parse_path(text, &path) != 0 || path.count == 0) return -1;
    const char* name = path.component[path.count - 1];
    if (is_dot_name(name) || dos_name_to_11(name, std::strlen(name), last, false) != 0) return -1;
    char forms[PATH_COMPONENTS][11];
    const int depth = dos_fold_path(path, path.count - 1, forms);
    if (depth < 0) return -1;
    LastParent& p = dos.last_parent;
    if (p.fd >= 0 && p.depth == depth && std::memcmp(p.forms, forms, size_t(depth) * 11) == 0)
        return parent_table();

    let_go_of_parent();
    WalkResult walk;
    if (dos_walk(path, true, &walk) != 0) return -1;
    p.fd = walk.fd;
    p.depth = depth;
    std::memcpy(p.forms, forms, size_t(depth) * 11);
    std::memcpy(p.host_path, walk.host_path, sizeof p.host_path);
    p.slot = dos_table_of(walk.fd, walk.st, nullptr, 0);
    if (p.slot < 0) {
        let_go_of_parent();
        return -1;
    }
    p.generation = dos.slots[p.slot].generation;
    return p.slot;
}

// The entry `text` names, looked up in its held directory.
int entry_by_path(const char* text, FoundEntry* out) {
    char form[11];
    const int slot = hold_parent_of(text, form);
    if (slot < 0) return -1;
    return dos_entry_of(dos.slots[slot], slot, form, out);
}

}  // namespace

int16_t get_host_path(const char* path, char* out, size_t size) {
    FoundEntry e;
    if (entry_by_path(path, &e) != 0) return -1;
    const size_t used = std::strlen(dos.last_parent.host_path);
    if (used + 1 > size) return -1;
    std::memcpy(out, dos.last_parent.host_path, used + 1);
    return dos_append_host(out, size, e.host) ? 0 : -1;
}

int16_t get_directory_stamp(const char* path, uint16_t* date, uint16_t* time) {
    struct stat st;
    DosPath parsed;
    if (dos_parse_path(path, &parsed) == 0 && parsed.absolute && parsed.count == 0) {
        // The root has no entry of its own in a parent.
        if (dos.root_fd < 0 || dos_host.stat_fd(dos.root_fd, &st) != 0) return -1;
    } else {
        FoundEntry e;
        if (entry_by_path(path, &e) != 0 || !(e.attribute & ATTR_DIRECTORY)) return -1;
        if (dos_host.stat_at(dos.last_parent.fd, e.host, &st, 0) != 0) return dos_host_failed();
        if (!S_ISDIR(st.st_mode)) return -1;
    }
    dos_pack_time(st.st_mtim.tv_sec, date, time);
    return 0;
}
