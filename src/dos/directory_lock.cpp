// The lock that lets one program at a time change the files of a directory (the index files of
// the DOS current directory), taken on the directory itself, and the sync that makes the entries
// of that directory durable. Files themselves are committed in files.cpp.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

#include "bios/bios.h"
#include "dos/dos_internal.h"

namespace {

constexpr int LOCK_RETRY_MS = 20;

// The lock's whole state: the descriptor the lock is held through, while it is held.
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

// The current directory opened afresh. A lock belongs to the open directory the descriptor
// stands for and lasts until every copy of it is closed; the walk's descriptor may be a copy of
// one this layer keeps open (the drive's root), so the lock gets one of its own, which closing
// it lets go for certain. Locking the directory rather than a file in it adds no entry to the
// directory, so its listing stays as it was.
int open_for_lock() {
    int dir_fd = current_directory_fd();
    if (dir_fd < 0) return -1;
    int fd = dos_host.open_at(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) dos_host_failed();
    dos_host.close(dir_fd);
    return fd;
}

}  // namespace

int16_t dos_lock_directory(bool wait) {
    dos_unlock_directory();
    int fd = open_for_lock();
    if (fd < 0) return -1;
    for (;;) {
        if (dos_host.lock(fd, LOCK_EX | LOCK_NB) == 0) {
            directory_lock.fd = fd;
            return 0;
        }
        if (errno == EINTR) continue;
        const bool busy = errno == EWOULDBLOCK;
        if (!busy || !wait) {
            if (!busy) dos_host_failed();
            dos_host.close(fd);
            return busy ? DOS_LOCK_BUSY : -1;
        }
        // Waiting, the lock is tried again every LOCK_RETRY_MS rather than waited for in the
        // host, so that the screen is shown meanwhile: a message put up just before the wait
        // reaches the terminal even when it came too soon after another to be shown at once.
        bios_show_now();
        dos_host.poll(nullptr, 0, LOCK_RETRY_MS);
    }
}

void dos_unlock_directory() {
    // The descriptor is the only one of its open directory: closing it lets the lock go.
    if (directory_lock.fd >= 0) dos_host.close(directory_lock.fd);
    directory_lock = DirectoryLock{};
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
