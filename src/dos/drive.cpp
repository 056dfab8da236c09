// Drive C: itself: dos_start (the drive root, the DOS current directory where the host working
// directory lies), the table of host routines every file of this layer calls through, the
// counters of work done, the last host error and the test seams.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "dos/dos_internal.h"

DosState dos;
DosSeams dos_seams;

namespace {

// Whether `dos` is still the record the program image holds (constinit) and no start has been
// made: the first start then finds it as a start makes it and leaves it, so that it writes none of
// its pages (some 160 KiB, a copy-on-write fault each) that the run never uses. Every later start
// makes the record afresh.
bool dos_as_made = true;

time_t host_now() {
    return time(nullptr);
}
int host_open_at(int dir_fd, const char* name, int flags, mode_t mode) {
    return openat(dir_fd, name, flags, mode);
}
int host_rename_at(int a, const char* an, int b, const char* bn) {
    return renameat(a, an, b, bn);
}
ssize_t host_read_dir(int fd, void* buffer, size_t count) {
    return getdents64(fd, buffer, count);
}
int host_stat_at(int dir_fd, const char* name, struct stat* st, int flags) {
    return fstatat(dir_fd, name, st, flags);
}
int host_control(int fd, int command, int argument) {
    return fcntl(fd, command, argument);
}
int host_write_back(int fd) {
    return sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// How soon after a change a directory read cannot tell a later change apart: the host stamps
// changes by its coarse clock, so twice that clock's tick (RACY_NS_DEFAULT when the tick cannot
// be asked).
int64_t racy_ns() {
    struct timespec tick;
    if (clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0) return RACY_NS_DEFAULT;
    int64_t twice = 2 * (int64_t(tick.tv_sec) * 1000000000 + tick.tv_nsec);
    return twice < 1000000 ? 1000000 : twice;  // at least 1 ms
}

// Writes one line "delvex: ..." on stderr and gives -1, the result dos_start then returns.
__attribute__((format(printf, 1, 2))) int report(const char* format, ...) {
    char line[2 * HOST_PATH_MAX + 200] = "delvex: ";
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line + 8, sizeof line - 9, format, args);
    va_end(args);
    size_t length = n < 0 ? 8 : std::strlen(line);
    line[length++] = '\n';
    ssize_t ignored = dos_host.write(2, line, length);
    (void)ignored;
    return -1;
}

}  // namespace

const DosHostCalls dos_host_default = {
    host_now,      host_open_at, read,   write,     host_rename_at,  unlinkat, host_read_dir,
    host_stat_at,  fstat,        close,  faccessat, fchdir,          lseek,    host_control,
    clock_gettime, realpath,     getcwd, fdatasync, fsync,           flock,    poll,
    pipe2,         fork,         execve, waitpid,   host_write_back,
};
DosHostCalls dos_host = dos_host_default;

int dos_host_failed() {
    dos.last_errno = errno;
    return -1;
}

int dos_fault(int error) {
    dos.last_errno = error;
    if (!dos_refusal(error) && dos.search_fault == 0) dos.search_fault = error;
    return -1;
}

int dos_host_fault() {
    return dos_fault(errno);
}

int dos_last_errno() {
    return dos.last_errno;
}

DosCounters dos_counters() {
    DosCounters workers = dos_read_ahead_counters();
    const DosCounters tree = dos_tree_workers_counters();
    workers.directory_reads += tree.directory_reads;
    workers.entry_stats += tree.entry_stats;
    workers.local_conversions += tree.local_conversions;
    DosCounters c = dos.counters;
    c.directory_reads += workers.directory_reads;
    c.entry_stats += workers.entry_stats;
    c.local_conversions += dos.local.conversions + workers.local_conversions;
    c.directories_read_ahead = workers.directory_reads;
    c.entries_stated_ahead = workers.entry_stats;
    return c;
}

void dos_set_entry_limit(uint32_t entries) {
    dos.entry_limit = (entries == 0 || entries > NAME_POOL_ENTRIES) ? NAME_POOL_ENTRIES : entries;
}

void dos_set_working_size(uint32_t entries) {
    dos.working_entries = (entries == 0 || entries > WORKING_ENTRIES) ? WORKING_ENTRIES : entries;
}

namespace {

// dos_start and dos_start_named: with `drive_root` the root is that directory and the host
// working directory moves to it; without, the root is `named_root`, DELVEX_DRIVE or the working
// directory, in that order (an empty name counts as none).
int start_drive(const char* drive_root, const char* named_root) {
    dos_close_all_files();
    dos_lock_reset();
    dos_release_held(0);
    dos_read_ahead_reset();
    dos_tree_workers_reset();
    if (dos.last_parent.fd >= 0) dos_host.close(dos.last_parent.fd);
    if (dos.root_fd >= 0) dos_host.close(dos.root_fd);
    // Made afresh where it lies: the record is larger than a small stack, so no temporary copy.
    if (!dos_as_made) std::construct_at(&dos);
    dos_as_made = false;
    dos.racy_ns = racy_ns();
    const char* where = drive_root != nullptr ? drive_root : named_root;
    if (drive_root == nullptr && (where == nullptr || where[0] == '\0')) {
        where = std::getenv("DELVEX_DRIVE");
        if (where == nullptr || where[0] == '\0') where = ".";
    }
    if (dos_host.real_path(where, dos.root_host) == nullptr)
        return report("cannot use %s as drive C: (%s)", where, strerror(errno));
    int fd = dos_host.open_at(AT_FDCWD, dos.root_host, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    struct stat st;
    if (fd < 0 || dos_host.stat_fd(fd, &st) != 0) {
        int error = errno;
        if (fd >= 0) dos_host.close(fd);
        return report("cannot use %s as drive C: (%s)", dos.root_host, strerror(error));
    }
    dos.root_device = uint64_t(st.st_dev);
    dos.root_inode = uint64_t(st.st_ino);
    if (drive_root != nullptr) {
        if (dos_host.change_dir(fd) != 0) {
            int error = errno;
            dos_host.close(fd);
            return report("cannot enter the drive %s (%s)", dos.root_host, strerror(error));
        }
        dos.root_fd = fd;
        return 0;
    }
    // The DOS current directory starts where the host working directory lies inside the drive:
    // its host components below the root, each named through its parent's table.
    char cwd[HOST_PATH_MAX];
    if (dos_host.working_dir(cwd, sizeof cwd) == nullptr) {
        int error = errno;
        dos_host.close(fd);
        return report("cannot read the working directory (%s)", strerror(error));
    }
    const char* below = nullptr;
    size_t root_length = std::strlen(dos.root_host);
    if (std::strcmp(dos.root_host, "/") == 0)
        below = cwd + 1;
    else if (std::strncmp(cwd, dos.root_host, root_length) == 0 &&
             (cwd[root_length] == '\0' || cwd[root_length] == '/'))
        below = cwd + root_length + (cwd[root_length] == '/' ? 1 : 0);
    if (below == nullptr) {
        dos_host.close(fd);
        return report("the working directory %s lies outside the drive %s", cwd, dos.root_host);
    }
    dos.root_fd = fd;
    int at = dos_host.control(fd, F_DUPFD_CLOEXEC, 0);
    int length = 0;
    while (*below != '\0' && at >= 0) {
        char host[NAME_MAX + 1];
        size_t n = std::strcspn(below, "/");
        FoundEntry e;
        int next = -1;
        if (n <= NAME_MAX) {
            std::memcpy(host, below, n);
            host[n] = '\0';
            length += (dos.current_depth > 0 ? 1 : 0);
            if (dos.current_depth < PATH_COMPONENTS && dos_lookup_host_name(at, host, &e) == 0 &&
                (e.attribute & ATTR_DIRECTORY) && length + int(std::strlen(e.name)) <= CURRENT_DIR_MAX) {
                next = dos_host.open_at(at, host, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
                length += int(std::strlen(e.name));
                std::memcpy(dos.current[dos.current_depth++], e.name, 13);
            }
        }
        dos_host.close(at);
        at = next;
        below += n;
        while (*below == '/') ++below;
    }
    if (at < 0) {
        dos_host.close(dos.root_fd);
        dos.root_fd = -1;
        return report(
            "the working directory %s has no DOS name on drive C: (a hidden directory, or deeper than 63 "
            "characters)",
            cwd);
    }
    dos_host.close(at);
    return 0;
}

}  // namespace

int dos_start(const char* drive_root) {
    return start_drive(drive_root, nullptr);
}

int dos_start_named(const char* named_root) {
    return start_drive(nullptr, named_root);
}
