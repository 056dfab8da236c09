// Files by DOS name on drive C:: a name is looked up in its directory's table and an existing
// entry is used under its host name; a new file gets the name exactly as the program wrote it.
// Handles index a small fixed table of host descriptors. Bytes move untranslated.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "dos/dos_internal.h"

namespace {

// The directory of a DOS file name and its last component, the name itself.
struct FileTarget {
    WalkResult walk;
    const char* name = nullptr;  // the last component as written
    char form[11] = {};
    bool exists = false;
    FoundEntry entry = {};
};

// How a file is looked for: to change it or its entry, or only to open it for reading or look
// at it, which needs no descriptor of the directory of its own and no fresh read-only bit.
enum class Looking : uint8_t { to_change, only };

// Resolves `text` to a directory and a file name in it. Returns 0 (walk.fd open) or -1.
int locate(const char* text, DosPath* path, FileTarget* out, Looking looking = Looking::to_change) {
    if (dos_parse_path(text, path) != 0 || path->count == 0 || path->trailing_separator) return -1;
    out->name = path->component[path->count - 1];
    if (dos_name_to_11(out->name, std::strlen(out->name), out->form, false) != 0) return -1;
    const bool only = looking == Looking::only;
    if (dos_walk(*path, true, &out->walk, only) != 0) return -1;
    out->exists = dos_lookup(out->walk, out->form, &out->entry, !only) == 0;
    return 0;
}

// Lets go of the directory locate opened.
void let_go(const FileTarget& t) {
    if (!t.walk.borrowed) dos_host.close(t.walk.fd);
}

// A name a new host entry may be given: a valid 8.3 name as written (no trailing dot), so the
// entry claims exactly that name in its directory's table.
bool new_name_ok(const char* name) {
    char form[11];
    return dos_host_name_is_83(name, std::strlen(name), form);
}

int free_handle() {
    for (int i = 0; i < HANDLE_COUNT; ++i)
        if (dos.handles[i].fd < 0) return i;
    return -1;
}

DosHandle* handle_of(int16_t handle) {
    if (handle < 0 || handle >= HANDLE_COUNT || dos.handles[handle].fd < 0) return nullptr;
    return &dos.handles[handle];
}

// Takes a descriptor opened with O_NONBLOCK (so a fifo swapped in never blocks the open) into a
// handle, provided it is a regular file.
int16_t adopt(int fd) {
    struct stat st;
    int slot = free_handle();
    if (fd < 0) return dos_host_failed();
    if (slot < 0 || dos_host.stat_fd(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        dos_host.close(fd);
        return -1;
    }
    int flags = dos_host.control(fd, F_GETFL, 0);
    if (flags >= 0) dos_host.control(fd, F_SETFL, flags & ~O_NONBLOCK);
    dos.handles[slot] = DosHandle{};
    dos.handles[slot].fd = fd;
    return int16_t(slot);
}

constexpr uint8_t NOT_A_FILE = ATTR_DIRECTORY | ATTR_SYSTEM;

// Writes all `count` bytes to the host. False when the host moved fewer (disk full, an error).
bool put_all(int fd, const char* bytes, size_t count) {
    size_t moved = 0;
    while (moved < count) {
        ssize_t n = dos_host.write(fd, bytes + moved, count - moved);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) dos_host_failed();
        if (n <= 0) return false;
        moved += size_t(n);
    }
    return true;
}

// Sends the write-behind buffer to its handle and empties it. False when the host refused
// part of it; the handle is then marked so that its next write or its close fails.
bool flush_behind() {
    WriteBehind& b = dos.behind;
    if (b.handle < 0) return true;
    DosHandle& h = dos.handles[b.handle];
    bool ok = put_all(h.fd, write_behind, b.held);
    if (!ok) h.lost_write = true;
    b.handle = -1;
    b.held = 0;
    return ok;
}

// True once, when an earlier write of this handle was lost.
bool take_lost_write(DosHandle* h) {
    bool lost = h->lost_write;
    h->lost_write = false;
    return lost;
}

}  // namespace

char write_behind[WRITE_BEHIND_BYTES];

int16_t create_file(const char* name) {
    DosPath path;
    FileTarget t;
    if (locate(name, &path, &t) != 0) return -1;
    int16_t rc = -1;
    if (free_handle() < 0) {
        // no handle left: nothing is created
        dos.last_errno = EMFILE;
    } else if (t.exists) {
        // A read-only file is not emptied, as the attribute promises, even for a host user who
        // could write it anyway; a directory is not a file. Refused here, the cause is kept.
        if ((t.entry.attribute & (NOT_A_FILE | ATTR_READ_ONLY)) == 0)
            rc = adopt(dos_open_at(t.walk.fd, t.entry.host, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0));
        else
            dos.last_errno = (t.entry.attribute & NOT_A_FILE) != 0 ? EISDIR : EACCES;
    } else if (new_name_ok(t.name)) {
        // O_EXCL and O_NOFOLLOW: an entry the table does not show (a broken link) is never
        // followed or overwritten.
        rc =
            adopt(dos_open_at(t.walk.fd, t.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (rc >= 0) dos_note_own_change(t.walk.fd, t.walk.device, t.walk.inode, t.form, t.name);
    }
    dos_host.close(t.walk.fd);
    return rc;
}

int16_t open_file(const char* name) {
    DosPath path;
    FileTarget t;
    if (locate(name, &path, &t, Looking::only) != 0) return -1;
    int16_t rc = -1;
    if (t.exists && (t.entry.attribute & NOT_A_FILE) == 0 && free_handle() >= 0)
        rc = adopt(dos_open_at(t.walk.fd, t.entry.host, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0));
    let_go(t);
    return rc;
}

int32_t read_file(int16_t handle, void* buffer, uint16_t count) {
    DosHandle* h = handle_of(handle);
    if (h == nullptr || (buffer == nullptr && count > 0)) return -1;
    uint32_t moved = 0;
    while (moved < count) {
        ssize_t n = dos_host.read(h->fd, static_cast<char*>(buffer) + moved, count - moved);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return dos_host_failed();
        if (n == 0) break;  // end of file
        moved += uint32_t(n);
    }
    return int32_t(moved);
}

int32_t write_file(int16_t handle, const void* buffer, uint16_t count) {
    DosHandle* h = handle_of(handle);
    if (h == nullptr || (buffer == nullptr && count > 0)) return -1;
    const char* bytes = static_cast<const char*>(buffer);
    WriteBehind& b = dos.behind;
    if (b.handle != handle && count < WRITE_BEHIND_FROM) {
        // Straight through: fewer bytes than asked is a failure.
        if (take_lost_write(h)) return -1;
        return put_all(h->fd, bytes, count) ? int32_t(count) : -1;
    }
    if (b.handle != handle) {
        flush_behind();  // another handle's bytes go out first; a failure is kept for it
        b.handle = handle;
    }
    // Into the buffer; every time it is full it goes out whole. A host failure is reported by
    // the write or the close that makes the buffer go out.
    uint32_t moved = 0;
    while (moved < count) {
        uint32_t take = b.limit - b.held;
        if (take > count - moved) take = count - moved;
        std::memcpy(write_behind + b.held, bytes + moved, take);
        b.held += take;
        moved += take;
        if (b.held == b.limit) {
            flush_behind();
            if (moved < count) b.handle = handle;
        }
    }
    return take_lost_write(h) ? -1 : int32_t(count);
}

void dos_set_write_behind(uint32_t bytes) {
    flush_behind();
    dos.behind.limit = (bytes == 0 || bytes > WRITE_BEHIND_BYTES) ? WRITE_BEHIND_BYTES : bytes;
}

int16_t close_file(int16_t handle) {
    DosHandle* h = handle_of(handle);
    if (h == nullptr) return -1;
    if (dos.behind.handle == handle) flush_behind();
    bool lost = take_lost_write(h);
    int rc = dos_host.close(h->fd);
    if (rc != 0) dos_host_failed();
    h->fd = -1;
    return rc == 0 && !lost ? 0 : -1;
}

int16_t commit_file(int16_t handle) {
    DosHandle* h = handle_of(handle);
    if (h == nullptr) return -1;
    if (dos.behind.handle == handle) flush_behind();
    // A write lost on the way out is reported by the close as well, so it stays marked.
    if (h->lost_write) return -1;
    int rc;
    do {
        rc = dos_host.data_sync(h->fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : int16_t(dos_host_failed());
}

int16_t start_write_back(int16_t handle) {
    DosHandle* h = handle_of(handle);
    if (h == nullptr) return -1;
    // What the write-behind buffer holds goes with the next buffer: only the host's bytes here.
    return dos_host.write_back(h->fd) == 0 ? 0 : int16_t(dos_host_failed());
}

int16_t start_last_write_back(int16_t handle) {
    DosHandle* h = handle_of(handle);
    if (h == nullptr) return -1;
    // A write lost here is kept for the handle: its commit and its close report it.
    if (dos.behind.handle == handle) flush_behind();
    return dos_host.write_back(h->fd) == 0 ? 0 : int16_t(dos_host_failed());
}

void dos_close_all_files() {
    flush_behind();
    for (DosHandle& h : dos.handles) {
        if (h.fd >= 0) dos_host.close(h.fd);
        h.fd = -1;
    }
}

namespace {

// Deletes the file `name`. With `behind` the host file is opened first and that descriptor
// closed on a read-ahead worker after the name is gone: the host frees a deleted file's space at
// its last close, so that work (a millisecond and more for an index of two megabytes) leaves this
// thread, while the name goes here, in the same order among this layer's other calls.
int16_t remove_file(const char* name, bool behind) {
    DosPath path;
    FileTarget t;
    if (locate(name, &path, &t) != 0) return -1;
    int16_t rc = -1;
    // Directories are not files, and a read-only file stays, as its attribute promises.
    if (t.exists && (t.entry.attribute & (NOT_A_FILE | ATTR_READ_ONLY)) == 0) {
        // O_NONBLOCK: a fifo swapped in for the file never blocks the open.
        const int kept = behind ? dos_host.open_at(t.walk.fd, t.entry.host,
                                                   O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0)
                                : -1;
        if (dos_host.unlink_at(t.walk.fd, t.entry.host, 0) == 0) {
            rc = 0;
            dos_note_own_change(t.walk.fd, t.walk.device, t.walk.inode, t.form, nullptr);
        } else {
            dos_host_failed();
        }
        dos_read_ahead_close(kept);
    } else if (t.exists) {
        // Refused here, not by the host: the cause is kept all the same.
        dos.last_errno = (t.entry.attribute & NOT_A_FILE) != 0 ? EISDIR : EACCES;
    }
    dos_host.close(t.walk.fd);
    return rc;
}

}  // namespace

int16_t delete_file(const char* name) {
    return remove_file(name, false);
}

int16_t delete_file_behind(const char* name) {
    return remove_file(name, dos_read_ahead_on());
}

int16_t rename_file(const char* old_name, const char* new_name) {
    DosPath old_path;
    DosPath new_path;
    FileTarget from;
    FileTarget to;
    if (locate(old_name, &old_path, &from) != 0) return -1;
    if (locate(new_name, &new_path, &to) != 0) {
        dos_host.close(from.walk.fd);
        return -1;
    }
    int16_t rc = -1;
    const char* target = nullptr;
    if (!from.exists || (from.entry.attribute & NOT_A_FILE) != 0) {
        // only files are renamed
    } else if (to.exists) {
        // The existing file under the new name is replaced in one step; a directory never is.
        if ((to.entry.attribute & NOT_A_FILE) == 0) target = to.entry.host;
    } else if (new_name_ok(to.name)) {
        target = to.name;
    }
    if (target == nullptr) {
        // Refused here, not by the host: the cause is kept all the same.
        dos.last_errno = !from.exists                                       ? ENOENT
                         : (from.entry.attribute & NOT_A_FILE) || to.exists ? EISDIR
                                                                            : EINVAL;
    } else {
        bool same = from.walk.device == to.walk.device && from.walk.inode == to.walk.inode &&
                    std::strcmp(from.entry.host, target) == 0;
        if (same || dos_host.rename_at(from.walk.fd, from.entry.host, to.walk.fd, target) == 0)
            rc = 0;
        else
            dos_host_failed();
        if (rc == 0 && !same) {
            dos_note_own_change(from.walk.fd, from.walk.device, from.walk.inode, from.form, nullptr);
            dos_note_own_change(to.walk.fd, to.walk.device, to.walk.inode, to.form, target);
        }
    }
    dos_host.close(from.walk.fd);
    dos_host.close(to.walk.fd);
    return rc;
}

namespace {
// The last change of a file must lie this far before the look for its stamps to be trusted: the
// host stamps files from a clock that ticks every few milliseconds, so two changes within one
// tick can leave the same stamps, but no change made after the look can get a stamp this old.
constexpr int64_t SETTLE_NANOSECONDS = 50'000'000;
constexpr int64_t NANOSECONDS = 1'000'000'000;
}  // namespace

bool same_file_version(const DosFileIdentity& a, const DosFileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.write_seconds == b.write_seconds && a.write_nanoseconds == b.write_nanoseconds &&
           a.change_seconds == b.change_seconds && a.change_nanoseconds == b.change_nanoseconds;
}

void identity_from_stat(const struct stat& st, const struct timespec& looked_at, DosFileIdentity* out) {
    *out = DosFileIdentity{};
    out->device = uint64_t(st.st_dev);
    out->inode = uint64_t(st.st_ino);
    out->size = int64_t(st.st_size);
    out->write_seconds = int64_t(st.st_mtim.tv_sec);
    out->write_nanoseconds = int64_t(st.st_mtim.tv_nsec);
    out->change_seconds = int64_t(st.st_ctim.tv_sec);
    out->change_nanoseconds = int64_t(st.st_ctim.tv_nsec);
    const int64_t changed = out->change_seconds * NANOSECONDS + out->change_nanoseconds;
    const int64_t looked = int64_t(looked_at.tv_sec) * NANOSECONDS + int64_t(looked_at.tv_nsec);
    out->settled = changed < looked - SETTLE_NANOSECONDS;
}

int16_t get_file_identity(const char* name, DosFileIdentity* out) {
    DosPath path;
    FileTarget t;
    if (locate(name, &path, &t, Looking::only) != 0) return -1;
    struct timespec now {};
    dos_host.clock_time(CLOCK_REALTIME, &now);
    struct stat st;
    int16_t rc = -1;
    if (t.exists && (t.entry.attribute & NOT_A_FILE) == 0 &&
        dos_host.stat_at(t.walk.fd, t.entry.host, &st, 0) == 0 && S_ISREG(st.st_mode)) {
        identity_from_stat(st, now, out);
        rc = 0;
    }
    let_go(t);
    return rc;
}
