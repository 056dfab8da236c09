// Reading a host directory's entries: one getdents64 buffer at a time, the dot names left out,
// a stat per entry (or only where the read does not tell the kind), each entry a record of its
// host name's place in the buffer and what its stat gave. The one reader of both the walking
// thread and the read-ahead threads: it touches no state of this layer.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstring>

#include "dos/dos_internal.h"

namespace {

// The length of a directory entry's name, read off the end of its record: the kernel pads each
// record after the name's NUL to a multiple of 8 bytes, so the NUL is the first zero byte of the
// record's last 8 (bytes of the header among them masked). A record not laid out that way is
// measured byte by byte.
size_t name_length(const dirent64* d) {
    constexpr size_t NAME_AT = offsetof(dirent64, d_name);
    size_t record = d->d_reclen;
    if (record >= NAME_AT + 2 && record % 8 == 0) {
        const char* bytes = reinterpret_cast<const char*>(d);
        uint64_t word;
        std::memcpy(&word, bytes + record - 8, 8);
        size_t header = record - 8 < NAME_AT ? NAME_AT - (record - 8) : 0;  // header bytes in the word
        if (header > 0) word |= (uint64_t(1) << (8 * header)) - 1;
        constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
        uint64_t zeros = ~(((word & low7) + low7) | word | low7);  // 0x80 in each zero byte
        if (zeros != 0) {
            size_t length = record - 8 + size_t(__builtin_ctzll(zeros) / 8) - NAME_AT;
            if (((NAME_AT + length + 1 + 7) & ~size_t(7)) == record) return length;
        }
    }
    return strnlen(d->d_name, record > NAME_AT ? record - NAME_AT : 0);
}

// The kind of entry a directory read tells without a stat, or false when only a stat can tell
// (a symbolic link, which may be broken and is then left out, or a file system that does not say).
bool kind_of(unsigned char type, uint8_t* attribute) {
    switch (type) {
        case DT_DIR:
            *attribute = ATTR_DIRECTORY;
            return true;
        case DT_REG:
            *attribute = ATTR_ARCHIVE;
            return true;
        case DT_FIFO:
        case DT_SOCK:
        case DT_CHR:
        case DT_BLK:
            *attribute = ATTR_SYSTEM;
            return true;
        default:
            return false;
    }
}

}  // namespace

bool dos_stat_entry(const DosHostCalls& calls, int fd, const char* name, EntryStat* e, EntryRead* read) {
    struct stat st;
    ++read->stats;
    if (calls.stat_at(fd, name, &st, 0) != 0) {
        // An entry gone since the read, or a broken link, is only left out; any other failure is
        // the disk's, and is kept over a refusal.
        dos_keep_stat_error(&read->stat_error, errno);
        e->flags = ENTRY_GONE;
        return false;
    }
    dos_entry_from_stat(st, e);
    return true;
}

int dos_read_entries(const DosHostCalls& calls, int fd, char* buffer, size_t room, EntryStats stats,
                     EntryStat* out, EntryRead* read) {
    read->count = 0;
    read->name_bytes = 0;
    ssize_t got;
    do got = calls.read_dir(fd, buffer, room);
    while (got < 0 && errno == EINTR);
    if (got < 0) return -1;
    if (got == 0) return 0;
    for (ssize_t at = 0; at < got;) {
        const dirent64* d = reinterpret_cast<const dirent64*>(buffer + at);
        at += d->d_reclen;
        if (d->d_name[0] == '.') continue;
        EntryStat& e = out[read->count];
        if (stats == EntryStats::later ||
            (stats == EntryStats::unknown_kinds && kind_of(d->d_type, &e.attribute))) {
            if (stats == EntryStats::later) e.attribute = 0;
            e.flags = ENTRY_UNSTATED;
            e.size = 0;
            e.mtime = 0;
        } else if (!dos_stat_entry(calls, fd, d->d_name, &e, read)) {
            continue;
        }
        e.name_at = uint32_t(d->d_name - buffer);
        e.length = uint16_t(name_length(d));
        read->name_bytes += e.length + 1u;
        ++read->count;
    }
    return 1;
}
