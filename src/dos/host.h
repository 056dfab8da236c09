// The host routines behind the DOS services, gathered in one table so that a test can swap one
// (a fixed clock, a write that stops short) and put the original back; and the small test seams of
// this layer. Only src/dos and tests include this header: it brings in POSIX types.
#pragma once

#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>

struct DosHostCalls {
    time_t (*now)();  // the clock behind get_date
    int (*open_at)(int dir_fd, const char* name, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* buffer, size_t count);
    ssize_t (*write)(int fd, const void* buffer, size_t count);
    int (*rename_at)(int old_dir_fd, const char* old_name, int new_dir_fd, const char* new_name);
    int (*unlink_at)(int dir_fd, const char* name, int flags);
    // Later additions carry their real routine as a default, so the table's initialiser can
    // name only the routines above.
    int (*data_sync)(int fd) = ::fdatasync;  // a file's bytes to the disk itself
    int (*sync)(int fd) = ::fsync;           // a directory's entries to the disk itself
    int (*lock)(int fd, int operation) = ::flock;
};
extern DosHostCalls dos_host;                // the routines in use
extern const DosHostCalls dos_host_default;  // the real host's routines

// Work counted since dos_start: host directories read into name tables and entries examined
// with a stat while reading them. Lets a test see that a directory walk reads each directory once.
struct DosCounters {
    uint32_t directory_reads;
    uint32_t entry_stats;
};
DosCounters dos_counters();

// Tests: caps the entries all name tables together may hold (0 = the full capacity), so a
// directory too large for them can be shown without creating tens of thousands of files.
void dos_set_entry_limit(uint32_t entries);

// Tests: the bytes the write-behind buffer gathers before they go to the host (0 = its full
// size), so a test can have every chunk of a file reach the host as a write of its own.
void dos_set_write_behind(uint32_t bytes);
