// The lock that lets one program at a time change the files of a directory (the index files of
// the DOS current directory), held through a hidden lock file there, and the sync that makes the
// entries of that directory durable. Files themselves are committed in files.cpp.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/dos_internal.h"

namespace {

// The lock's whole state: the descriptor of the lock file while the lock is held.
struct DirectoryLock {
    int fd = -1;
};
DirectoryLock directory_lock;

// The DOS current directory as a descriptor of its own, or -1.
int current_directory_fd() {
    DosPath here;  // no components: the current directory
    WalkResult walk;
    return dos_walk(here, false, &walk) == 0 ? walk.fd : -1;
}

// Opens the lock file of the directory, making it when it is not there yet. Its content never
// matters: the file is never emptied or removed, since removing a lock file lets a program that
// opened the old one and one that makes a new one both hold "the" lock. Where another user made
// the file and it cannot be opened for writing, it is locked through a descriptor for reading.
// A name that is anything but a regular file (a link, a fifo) is not used.
int open_lock_file(int dir_fd) {
    constexpr int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = dos_host.open_at(dir_fd, DOS_LOCK_FILE, O_RDWR | O_CREAT | flags, 0666);
    if (fd < 0 && errno == EACCES) fd = dos_host.open_at(dir_fd, DOS_LOCK_FILE, O_RDONLY | flags, 0);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int16_t dos_lock_directory(bool wait) {
    dos_unlock_directory();
    int dir_fd = current_directory_fd();
    if (dir_fd < 0) return -1;
    int fd = open_lock_file(dir_fd);
    close(dir_fd);
    if (fd < 0) return -1;
    int rc;
    do {
        rc = dos_host.lock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const bool busy = errno == EWOULDBLOCK;
        close(fd);
        return busy ? DOS_LOCK_BUSY : -1;
    }
    directory_lock.fd = fd;
    return 0;
}

void dos_unlock_directory() {
    // Closing the only descriptor of the lock file gives the lock back.
    if (directory_lock.fd >= 0) close(directory_lock.fd);
    directory_lock = DirectoryLock{};
}

int16_t commit_directory() {
    int dir_fd = current_directory_fd();
    if (dir_fd < 0) return -1;
    int rc;
    do {
        rc = dos_host.sync(dir_fd);
    } while (rc != 0 && errno == EINTR);
    close(dir_fd);
    return rc == 0 ? 0 : -1;
}
