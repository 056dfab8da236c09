// The host routines behind the DOS services, gathered in one table so that a test can swap any
// of them (a fixed clock, a write that stops short, a directory read that fails halfway) and put
// the original back; and the small test seams of this layer. Only src/dos and tests include this
// header: it brings in POSIX types. Starting a program goes through it too (the report pipe,
// fork, execve and waitpid), so a test can refuse the fork or end the child by any signal;
// only the signal dispositions and masks around it (sigaction, sigprocmask) are set directly.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>

struct DosHostCalls {
    time_t (*now)();  // the clock behind get_date
    int (*open_at)(int dir_fd, const char* name, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* buffer, size_t count);
    ssize_t (*write)(int fd, const void* buffer, size_t count);
    int (*rename_at)(int old_dir_fd, const char* old_name, int new_dir_fd, const char* new_name);
    int (*unlink_at)(int dir_fd, const char* name, int flags);
    // The directory reads: one buffer of entries of the directory open as `fd` (getdents64).
    ssize_t (*read_dir)(int fd, void* buffer, size_t count);
    int (*stat_at)(int dir_fd, const char* name, struct stat* st, int flags);
    int (*stat_fd)(int fd, struct stat* st);
    int (*close)(int fd);
    int (*access_at)(int dir_fd, const char* name, int mode, int flags);
    int (*change_dir)(int fd);  // fchdir
    off_t (*seek)(int fd, off_t offset, int whence);
    int (*control)(int fd, int command, int argument);  // fcntl with an integer argument
    int (*clock_time)(clockid_t clock, struct timespec* out);
    char* (*real_path)(const char* path, char* resolved);
    char* (*working_dir)(char* buffer, size_t size);
    int (*data_sync)(int fd);            // fdatasync: a file's bytes to the disk itself
    int (*sync)(int fd);                 // fsync: a directory's entries to the disk itself
    int (*lock)(int fd, int operation);  // flock
    int (*poll)(struct pollfd* fds, nfds_t count, int timeout_ms);  // here only to wait a while
    // Starting a program: the pipe that tells the parent whether execve worked (pipe2), fork,
    // execve in the child, and waitpid for its end.
    int (*pipe)(int ends[2], int flags);
    pid_t (*fork)();
    int (*exec)(const char* path, char* const argv[], char* const envp[]);
    pid_t (*wait)(pid_t pid, int* status, int options);
    // Beside data_sync: sync_file_range of the whole file with SYNC_FILE_RANGE_WRITE: its dirty bytes start
    // on their way to the disk, not waited for.
    int (*write_back)(int fd);
};
extern DosHostCalls dos_host;                // the routines in use
extern const DosHostCalls dos_host_default;  // the real host's routines

// Work counted since dos_start: host directories read into name tables and entries examined
// with a stat while reading them, refreshing a table for a listing or looking a file up, by
// this thread or by the threads that read a walk's directories ahead; and the host's
// local-time conversions behind the packed stamps. Lets a test see that a directory walk reads each directory
// once and states each entry once, and that stamps are packed without a conversion per entry.
struct DosCounters {
    uint32_t directory_reads;
    uint32_t entry_stats;
    uint32_t local_conversions;
    uint32_t directories_read_ahead;  // of directory_reads, those the read-ahead threads made
    uint32_t entries_stated_ahead;    // of entry_stats, those the read-ahead threads made
};
DosCounters dos_counters();

// The errno of the last host call of this layer that failed (0 when none has since dos_start):
// tells a full disk from a permission from an I/O error behind a DOS result.
int dos_last_errno();

// Tests: caps the entries all name tables together may hold (0 = the full capacity), so a
// directory larger than the pool can be shown without creating a hundred thousand files.
void dos_set_entry_limit(uint32_t entries);
// Tests: the working size of the name tables (0 = the usual 8,192 entries), so the edges of it
// are reached with directories of a few dozen entries.
void dos_set_working_size(uint32_t entries);

// Tests: the bytes the write-behind buffer gathers before they go to the host (0 = its full
// size), so a test can have every chunk of a file reach the host as a write of its own.
void dos_set_write_behind(uint32_t bytes);

// The directories of a walk are read ahead on worker threads (see read_ahead.cpp). Tests: the
// number of threads that read (1: none, every directory is read by the caller as it lists it;
// 0: the default, DELVEX_THREADS when it is set to a number, else the cores this process may run
// on, at most 8). Takes effect at the next walk listing.
void dos_set_read_ahead(int threads);
// The thread count the next walk uses (1 when it reads nothing ahead).
int dos_read_ahead_threads();
// The workers of the whole-tree walk, which waits on the disk more than on the cores when the
// cache is cold: the count set above, or DELVEX_THREADS, when either is; else the cores this
// process may run on, at most 16.
int dos_disk_walk_threads();
// Tests: waits until no directory is being read ahead and gives every listing held up, so that
// dos_host can be swapped with no worker calling through it (the fault plan does this).
void dos_quiesce_read_ahead();
