// Resolving DOS paths: one component at a time through the name tables, from open directory
// descriptors, never by pasting strings into host paths; the directories a walk passed through
// are held open for the next walk along the same path. A directory that is the same host
// directory as one the walk already passed through (a link back to itself or an ancestor) is
// not entered, so no DOS path leads round a loop. The walk listings of a rebuild stand on the
// checks made earlier in the same walk session and take the directory they reach from its
// read-ahead.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "dos/dos_internal.h"

namespace {

bool seen_before(const DirIdentity* ids, int count, const DirIdentity& id) {
    for (int j = 0; j < count; ++j)
        if (ids[j].device == id.device && ids[j].inode == id.inode) return true;
    return false;
}
bool seen_before(const DirIdentity* ids, int count, const struct stat& st) {
    return seen_before(ids, count, DirIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)});
}

// Whether the check of a directory made in this walk session still stands: the table it was
// found current against is still the directory's one live table.
bool still_checked(const DirectoryCheck& c) {
    if (c.session != dos.walk_session || c.slot < 0) return false;
    const Snapshot& s = dos.slots[c.slot];
    return s.live && !s.stale && s.generation == c.generation;
}

}  // namespace

void begin_walk_session() {
    ++dos.walk_session;
    dos.session_open = true;
}

bool dos_eased_for(int error) {
    if (!dos_short_of(error) || (!dos_read_ahead_on() && !dos.holding)) return false;
    dos_read_ahead_fall_back();
    dos.holding = false;
    errno = error;
    return true;
}

int dos_open_at(int dir_fd, const char* name, int flags, mode_t mode) {
    int fd = dos_host.open_at(dir_fd, name, flags, mode);
    if (fd < 0 && dos_eased_for(errno)) fd = dos_host.open_at(dir_fd, name, flags, mode);
    return fd;
}

void dos_release_held(int from) {
    for (int i = from; i < dos.held_depth; ++i) {
        dos_host.close(dos.held[i].fd);
        dos.held[i].fd = -1;
    }
    if (from < dos.held_depth) dos.held_depth = from;
}

bool dos_append_host(char* path, size_t size, const char* name) {
    size_t used = std::strlen(path);
    if (used == 1 && path[0] == '/') used = 0;  // the host root: "/" + "x" is "/x"
    size_t n = std::strlen(name);
    if (used + 1 + n + 1 > size) return false;
    path[used] = '/';
    std::memcpy(path + used + 1, name, n + 1);
    return true;
}

int dos_fold_path(const DosPath& path, int count, char forms[PATH_COMPONENTS][11]) {
    int depth = 0;
    if (!path.absolute) {
        for (int i = 0; i < dos.current_depth; ++i)
            if (dos_name_to_11(dos.current[i], std::strlen(dos.current[i]), forms[depth++], false) != 0)
                return -1;
    }
    for (int i = 0; i < count; ++i) {
        const char* c = path.component[i];
        if (std::strcmp(c, ".") == 0) continue;
        if (std::strcmp(c, "..") == 0) {
            if (depth > 0) --depth;
            continue;
        }
        if (depth >= PATH_COMPONENTS || dos_name_to_11(c, std::strlen(c), forms[depth], false) != 0)
            return -1;
        ++depth;
    }
    return depth;
}

int dos_walk(const DosPath& path, bool keep_last, WalkResult* out, bool may_borrow, bool listing) {
    // Only what the walk fills is set: the names past `depth` are never read.
    out->fd = -1;
    out->claimed = false;
    out->listing = nullptr;
    out->borrowed = false;
    out->device = 0;
    out->inode = 0;
    out->depth = 0;
    out->host_path[0] = '\0';
    if (dos.root_fd < 0) return -1;
    char forms[PATH_COMPONENTS][11];
    const int depth = dos_fold_path(path, path.count - (keep_last && path.count > 0 ? 1 : 0), forms);
    if (depth < 0) return -1;
    // A walk listing of a rebuild takes the directories it stands on as this walk session
    // checked them, no stat. Any walk but a walk listing ends the session, and whatever this
    // layer changes on the disk it reaches by a walk, so nothing of this process changes them
    // within one. Another program's change is met where it matters: each directory listed is opened by
    // its worker from its parent's descriptor by the name the parent's listing gave, and taken
    // only when it is the directory that listing named (device and inode) and unchanged since
    // its read (its time, by one stat); else the walk opens it by name itself. So a directory
    // moved or removed before its read is not listed under its old name, one moved after its
    // read is listed as read, and a directory held here stands for its name for the rest of the
    // session, as it does on any walk for a move between its check and the open below it.
    const bool trusting = listing && dos.session_open && dos_read_ahead_on();
    if (!listing) {
        dos.session_open = false;
        ++dos.walk_session;
    }
    // The walk starts from the drive's own descriptor and goes through the directories held from
    // the last walk while they still stand for the same names; the rest it opens, holding each
    // one it passes through. The caller gets a descriptor of its own: the last directory as
    // opened, or a copy when that is the root or a held directory.
    DirIdentity* ids = out->passed;
    int fd = dos.root_fd;
    bool owned = false;
    uint32_t host_end = uint32_t(std::strlen(dos.root_host));
    std::memcpy(out->host_path, dos.root_host, host_end + 1);
    auto fail = [&]() {
        if (owned) dos_host.close(fd);
        if (out->listing != nullptr) dos_read_ahead_release(out->listing);
        out->claimed = false;
        out->listing = nullptr;
        return -1;
    };
    for (int i = 0; i < depth; ++i) {
        // The check of the directory at this level, when it is the root or a held one.
        DirectoryCheck* check = owned ? nullptr : i == 0 ? &dos.root_check : &dos.held[i - 1].check;
        int slot;
        if (trusting && check != nullptr && still_checked(*check)) {
            if (seen_before(ids, i, check->id)) return fail();
            ids[i] = check->id;
            slot = check->slot;
        } else {
            struct stat st;
            if (dos_host.stat_fd(fd, &st) != 0) {
                dos_host_fault();
                return fail();
            }
            if (seen_before(ids, i, st)) return fail();  // a link back: not entered
            ids[i] = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
            slot = dos_table_of(fd, st, nullptr, 0);
            if (slot < 0) return fail();
            if (trusting && check != nullptr)
                *check = {dos.walk_session, ids[i], slot, dos.slots[slot].generation};
        }
        const Snapshot& parent = dos.slots[slot];
        const HeldDirectory& h = dos.held[i];
        if (!owned && i < dos.held_depth && h.parent_slot == slot &&
            h.parent_generation == parent.generation && std::memcmp(h.form, forms[i], 11) == 0) {
            fd = h.fd;
            std::memcpy(out->host_path + host_end, dos.held_host + host_end, h.host_end - host_end);
            host_end = h.host_end;
            out->host_path[host_end] = '\0';
            std::memcpy(out->names[out->depth++], h.name, 13);
            continue;
        }
        if (!owned) dos_release_held(i);
        FoundEntry e;
        if (dos_entry_now(fd, &slot, forms[i], &e) != 0 || !(e.attribute & ATTR_DIRECTORY)) return fail();
        if (!dos_append_host(out->host_path, sizeof out->host_path, e.host)) return fail();
        // The directory a walk listing reaches: its worker's descriptor, when it read it.
        int next = -1;
        if (trusting && i == depth - 1) {
            out->claimed = true;
            out->listing = dos_read_ahead_claim_below(ids[i], e.host, &next);
        }
        if (next < 0) next = dos_open_at(fd, e.host, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (next < 0) {
            dos_host_fault();
            return fail();
        }
        host_end = uint32_t(std::strlen(out->host_path));
        std::memcpy(out->names[out->depth++], e.name, 13);
        // Without holding (descriptors ran short) each level is let go once the next is open.
        if (owned) dos_host.close(fd);
        fd = next;
        if (i == depth - 1 || !dos.holding) {
            owned = true;  // the directory reached, or one not held: the caller's
            if (i == depth - 1) break;
            continue;
        }
        // The earlier levels are held, so held_host already reads the same up to here.
        std::memcpy(dos.held_host, out->host_path, host_end + 1);
        dos.held[i] = {next, {}, {}, slot, dos.slots[slot].generation, host_end};
        std::memcpy(dos.held[i].form, forms[i], 11);
        std::memcpy(dos.held[i].name, e.name, 13);
        dos.held_depth = i + 1;
    }
    if (!owned && may_borrow) {
        out->borrowed = true;
    } else if (!owned) {
        int copy = dos_host.control(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0 && dos_eased_for(errno)) copy = dos_host.control(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return dos_host_fault();
        fd = copy;
        owned = true;
    }
    if (dos_host.stat_fd(fd, &out->st) != 0) {
        dos_host_fault();
        return fail();
    }
    if (seen_before(ids, depth, out->st)) return fail();
    out->fd = fd;
    out->device = uint64_t(out->st.st_dev);
    out->inode = uint64_t(out->st.st_ino);
    if (!path.absolute && path.count == (keep_last ? 1 : 0)) {
        dos.current_known = true;  // a walk to the current directory itself
        dos.current_id = {out->device, out->inode};
    }
    return 0;
}

int dos_host_path_of(const char* text, char* host_path, size_t size) {
    DosPath path;
    if (dos_parse_path(text, &path) != 0) return -1;
    const char* last = path.count > 0 ? path.component[path.count - 1] : "";
    bool names_directory = path.count == 0 || path.trailing_separator || std::strcmp(last, ".") == 0 ||
                           std::strcmp(last, "..") == 0;
    WalkResult walk;
    if (dos_walk(path, !names_directory, &walk) != 0) return -1;
    int rc = 0;
    if (!names_directory) {
        char form[11];
        FoundEntry e;
        if (dos_name_to_11(last, std::strlen(last), form, false) != 0 || dos_lookup(walk, form, &e) != 0 ||
            !dos_append_host(walk.host_path, sizeof walk.host_path, e.host))
            rc = -1;
    }
    dos_host.close(walk.fd);
    if (rc == 0) {
        if (std::strlen(walk.host_path) + 1 > size) return -1;
        std::strcpy(host_path, walk.host_path);
    }
    return rc;
}
