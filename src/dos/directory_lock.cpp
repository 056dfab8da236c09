// The lock that lets one program at a time change the files of a directory (the index files of
// the DOS current directory), taken on the directory itself, and the sync that makes the entries
// of that directory durable. Files themselves are committed in files.cpp.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

#include "dos/dos_internal.h"

namespace {

// The lock's whole state: the descriptor the lock is held through, while it is held, and the
// drive root opened for locking, kept from one lock to the next while the current directory is
// the root (where the index files usually lie), so that a lock costs one call to take and one to
// let go rather than an open and a close besides.
struct DirectoryLock {
    int fd = -1;
    int root = -1;  // the kept descriptor of the root, or -1
};
DirectoryLock directory_lock;

// The DOS current directory as a descriptor of its own, or -1.
int current_directory_fd() {
    DosPath here;  // no components: the current directory
    WalkResult walk;
    return dos_walk(here, false, &walk) == 0 ? walk.fd : -1;
}

// The current directory opened afresh. A lock belongs to the open directory the descriptor
// stands for and lasts until every copy of it is closed; the walk's descriptor may be a copy of
// one this layer keeps open (the drive's root), so the lock gets one of its own, which closing
// it lets go for certain. Locking the directory rather than a file in it adds no entry to the
// directory, so its listing stays as it was.
int open_for_lock() {
    if (dos.current_depth == 0 && dos.root_fd >= 0 && directory_lock.root >= 0) return directory_lock.root;
    int dir_fd = current_directory_fd();
    if (dir_fd < 0) return -1;
    int fd = dos_host.open_at(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) dos_host_failed();
    dos_host.close(dir_fd);
    if (fd >= 0 && dos.current_depth == 0) directory_lock.root = fd;
    return fd;
}

// Lets go of a descriptor open_for_lock gave: the kept root stays open, unlocked.
void put_back(int fd) {
    if (fd != directory_lock.root) {
        dos_host.close(fd);
        return;
    }
    // Unlocking cannot wait; should it fail all the same, closing the descriptor, the only
    // one of its open directory, lets the lock go for certain.
    if (dos_host.lock(fd, LOCK_UN) != 0) {
        dos_host.close(fd);
        directory_lock.root = -1;
    }
}

}  // namespace

int16_t dos_try_lock_directory(DosLockMode mode) {
    dos_unlock_directory();
    int fd = open_for_lock();
    if (fd < 0) return -1;
    const int operation = (mode == DosLockMode::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    int rc;
    do {
        rc = dos_host.lock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        directory_lock.fd = fd;
        return 0;
    }
    const int error = errno;
    int16_t result = -1;
    if (error == EWOULDBLOCK) {
        result = DOS_LOCK_BUSY;
    } else {
        dos_host_failed();
        // The file system offers no such locks at all (it says so itself): nothing could ever
        // be held here. ENOLCK is not among these: it says the host, or the lock service of a
        // network file system, has no lock to give now, which another try may change.
        if (error == EOPNOTSUPP || error == ENOSYS) result = DOS_LOCK_NONE;  // ENOTSUP is EOPNOTSUPP
    }
    if (fd == directory_lock.root) {
        // The kept root waits for the next try when the lock is busy; after any other failure
        // the next lock opens afresh.
        if (result == DOS_LOCK_BUSY) return result;
        directory_lock.root = -1;
    }
    dos_host.close(fd);
    return result;
}

void dos_unlock_directory() {
    // The descriptor is the only one of its open directory: unlocking or closing it lets the
    // lock go.
    if (directory_lock.fd >= 0) put_back(directory_lock.fd);
    directory_lock.fd = -1;
}

void dos_lock_reset() {
    dos_unlock_directory();
    if (directory_lock.root >= 0) dos_host.close(directory_lock.root);
    directory_lock = DirectoryLock{};
}

int16_t dos_locked_directory_identity(DosFileIdentity* out) {
    if (directory_lock.fd < 0) return -1;
    struct timespec now {};
    dos_host.clock_time(CLOCK_REALTIME, &now);
    struct stat st;
    // A look that fails only leaves the caller to look at the files themselves: no error is kept.
    if (dos_host.stat_fd(directory_lock.fd, &st) != 0) return -1;
    identity_from_stat(st, now, out);
    return 0;
}

int16_t commit_directory() {
    int dir_fd = current_directory_fd();
    if (dir_fd < 0) return -1;
    int rc;
    do {
        rc = dos_host.sync(dir_fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) dos_host_failed();
    dos_host.close(dir_fd);
    return rc == 0 ? 0 : -1;
}
