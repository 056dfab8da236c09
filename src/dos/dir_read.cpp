// The directory cache: a host directory read into a name table (one pass of the directory, one
// stat per entry that needs one), the search for the table of a directory that is still current,
// look-ups by DOS name and by host name, and the files this layer creates, removes and renames
// itself, which are kept beside the table instead of reading the directory again.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "dos/dos_internal.h"

namespace {

// Reading buffer of the directory reads (one host call fills it).
alignas(8) char dirent_buffer[65536];

bool same_dir(const Snapshot& s, const struct stat& st) {
    return s.device == uint64_t(st.st_dev) && s.inode == uint64_t(st.st_ino);
}

// The stats of one batch of directory entries, held from the stat calls to their naming, so the
// calls into the kernel run back to back over little memory.
// The most entries one buffer of directory entries holds (each takes at least 24 bytes).
constexpr size_t BATCH_MAX = sizeof dirent_buffer / 24 + 1;
EntryStat entry_stats[BATCH_MAX];
// Host names shorter than this are copied as one block of this size (the bytes after the NUL
// are never read).
constexpr size_t NAME_BLOCK = 16;

}  // namespace

void dos_classify(const struct stat& st, uint8_t* attribute, uint32_t* size) {
    *size = 0;
    if (S_ISDIR(st.st_mode)) {
        *attribute = ATTR_DIRECTORY;
    } else if (S_ISREG(st.st_mode)) {
        *attribute = ATTR_ARCHIVE | ((st.st_mode & S_IWUSR) ? 0 : ATTR_READ_ONLY);
        *size = st.st_size > off_t(0xFFFFFFFF) ? 0xFFFFFFFFu : uint32_t(st.st_size);
    } else {
        *attribute = ATTR_SYSTEM;  // fifo, socket, device: listed, never opened
    }
}

void dos_entry_from_stat(const struct stat& st, EntryStat* e) {
    dos_classify(st, &e->attribute, &e->size);
    e->mtime = st.st_mtim.tv_sec;
    e->device = uint64_t(st.st_dev);
    e->inode = uint64_t(st.st_ino);
    e->flags = 0;
}

bool dos_walk_listing(const char* pattern, uint8_t mask) {
    return pattern != nullptr && mask == 0xFF && dos_matches_every_name(pattern);
}

namespace {

// The subdirectories the latest walk listing stated, by their host name's place in its table's
// arena: what dos_read_ahead_below asks to be read. Noted only while `noting` (a walk listing
// with read-ahead on).
ListedDirectory listed_dirs[AHEAD_JOBS];
uint32_t listed_count = 0;
bool noting = false;

int stat_entry(int dir_fd, const char* host, struct stat* st) {
    ++dos.counters.entry_stats;
    // An entry gone since the read, or a broken link, is only left out; any other failure is the
    // disk's, and the search's fault.
    return dos_host.stat_at(dir_fd, host, st, 0) == 0 ? 0 : dos_host_fault();
}

// Nanoseconds from the last change of the table's directory until now.
int64_t since_change(const Snapshot& s) {
    struct timespec now = {};
    dos_host.clock_time(CLOCK_REALTIME, &now);
    return (int64_t(now.tv_sec) - s.mtime_sec) * 1000000000 + (now.tv_nsec - s.mtime_nsec);
}

bool is_own_stamp(const struct stat& dir) {
    for (const OwnStamp& o : dos.own_stamps)
        if (o.mtime_nsec == dir.st_mtim.tv_nsec && o.mtime_sec == dir.st_mtim.tv_sec &&
            o.inode == uint64_t(dir.st_ino) && o.device == uint64_t(dir.st_dev))
            return true;
    return false;
}

void set_racy(Snapshot& s, const struct stat& dir) {
    // A change made in the same clock tick as the one before the read would leave the directory's
    // time unchanged, so a table read within racy_ns of the last change is not trusted for a
    // listing later, nor for a name it lacks unless that change was this layer's own.
    s.racy = since_change(s) < dos.racy_ns;
    s.own_stamp = s.racy && is_own_stamp(dir);
}

// Adds a batch of entries read into `buffer` (of `buffer_size` bytes; `names_bytes` of host names
// and their NULs) to table `s`, the last in the pool. A table larger than the pool keeps those
// that fit and becomes `truncated`.
void append_entries(Snapshot& s, int slot, const EntryStat* batch, size_t count, uint32_t names_bytes,
                    const char* buffer, size_t buffer_size) {
    if (!dos_reserve(slot, uint32_t(count), names_bytes)) {
        // Larger than the pool: as many of this batch as fit, and no more reading.
        s.truncated = true;
        uint32_t entries_left = dos.entry_limit > dos.entries_used ? dos.entry_limit - dos.entries_used : 0;
        uint32_t bytes_left = NAME_ARENA_BYTES - dos.arena_used;
        size_t keep = 0;
        names_bytes = 0;
        while (keep < count && keep < entries_left && names_bytes + batch[keep].length + 1u <= bytes_left)
            names_bytes += batch[keep++].length + 1u;
        count = keep;
    }
    NameEntry* into = name_pool + dos.entries_used;
    char* text = name_arena + dos.arena_used;
    uint32_t host = s.arena_length;
    for (size_t k = 0; k < count; ++k) {
        const EntryStat& found = batch[k];
        const char* name = buffer + found.name_at;
        size_t length = found.length;
        // Every field is set here or by the naming.
        NameEntry& e = into[k];
        e.host = host;
        e.host_length = uint16_t(length);
        if (length < NAME_BLOCK && found.name_at + NAME_BLOCK <= buffer_size &&
            size_t(text - name_arena) + NAME_BLOCK <= NAME_ARENA_BYTES)
            std::memcpy(text, name, NAME_BLOCK);
        else
            std::memcpy(text, name, length + 1);
        text += length + 1;
        e.attribute = found.attribute;
        e.flags = found.flags & uint8_t(~ENTRY_PACKED);
        if (found.attribute & ATTR_DIRECTORY) {
            s.has_directories = true;
            if (noting && !(found.flags & ENTRY_UNSTATED) && listed_count < AHEAD_JOBS)
                listed_dirs[listed_count++] = {host, found.device, found.inode};
        }
        host += uint32_t(length + 1);
        e.size = found.size;
        if (found.flags & ENTRY_UNSTATED) {
            e.date = 0;
            e.time = 0;
        } else if (found.flags & ENTRY_PACKED) {
            e.date = found.date;
            e.time = found.time;
        } else {
            dos_pack_time(found.mtime, &e.date, &e.time);
        }
    }
    dos.entries_used += uint32_t(count);
    dos.arena_used += names_bytes;
    s.arena_length += names_bytes;
    s.count += uint32_t(count);
}

// Reads the entries of the directory open as `fd` from where its reading stands into table `s`
// (the last in the pool), to its end or the pool's ceiling: the dot names are not shown, entries
// whose stat fails (broken links) are left out. `stats` says which entries get their stat here.
// False when a read fails: the search's fault (but for a directory removed since it was opened).
bool read_entries(int fd, Snapshot& s, int slot, EntryStats stats) {
    EntryRead read;
    int rc = 1;
    while (!s.truncated && (rc = dos_read_entries(dos_host, fd, dirent_buffer, sizeof dirent_buffer, stats,
                                                  entry_stats, &read)) > 0)
        append_entries(s, slot, entry_stats, read.count, read.name_bytes, dirent_buffer,
                       sizeof dirent_buffer);
    const int error = errno;
    dos.counters.entry_stats += read.stats;
    if (read.stat_error != 0) dos_fault(read.stat_error);
    if (rc < 0) {
        dos_fault(error);
        return false;
    }
    return true;
}

// Reads the rest of the directory open as `fd` into table `s` (the last in the pool) as
// read_entries does, and takes the stats of its entries from `from` on, those read before
// included, shared with the read-ahead threads: while they state one buffer of entries this
// thread reads the next (the table is not touched meanwhile, so it cannot move). Entries whose
// stat failed are left out, as a read that states each entry leaves them; this happens before
// the table is named, so the names are those such a read gives. The subdirectories are noted
// for the read-ahead. False when a read fails.
bool read_and_state(int fd, Snapshot& s, int slot, uint32_t from) {
    EntryRead read;
    int rc = 1;
    uint32_t stated = from;  // entries from here on wait for their stats
    for (;;) {
        const bool pending = stated < s.count;
        if (pending) {
            const uint32_t room = noting ? AHEAD_JOBS - listed_count : 0;
            dos_read_ahead_stat_begin(fd, name_arena + s.arena_first, name_pool + s.first + stated,
                                      s.count - stated, listed_dirs + listed_count, room);
            stated = s.count;
        }
        rc = s.truncated ? 0
                         : dos_read_entries(dos_host, fd, dirent_buffer, sizeof dirent_buffer,
                                            EntryStats::later, entry_stats, &read);
        const int error = errno;
        if (pending) listed_count += dos_read_ahead_stat_end(&read);
        if (rc < 0) {
            dos.counters.entry_stats += read.stats;
            dos_fault(error);
            return false;
        }
        if (rc == 0) break;
        append_entries(s, slot, entry_stats, read.count, read.name_bytes, dirent_buffer,
                       sizeof dirent_buffer);
    }
    NameEntry* entries = name_pool + s.first;
    uint32_t kept = from;
    for (uint32_t i = from; i < s.count; ++i) {
        if (entries[i].flags & ENTRY_GONE) continue;
        if (entries[i].attribute & ATTR_DIRECTORY) s.has_directories = true;
        if (kept != i) entries[kept] = entries[i];
        ++kept;
    }
    s.count = kept;
    dos.entries_used = s.first + s.count;
    dos.counters.entry_stats += read.stats;
    if (read.stat_error != 0) dos_fault(read.stat_error);
    return true;
}

// A new table of the directory with stat `dir`, its identity and stamp set, no entries yet.
int begin_table(const struct stat& dir) {
    int slot = dos_claim_slot();
    Snapshot& s = dos.slots[slot];
    s.device = uint64_t(dir.st_dev);
    s.inode = uint64_t(dir.st_ino);
    s.mtime_sec = dir.st_mtim.tv_sec;
    s.mtime_nsec = dir.st_mtim.tv_nsec;
    s.is_root = s.device == dos.root_device && s.inode == dos.root_inode;
    dos_pack_time(dir.st_mtim.tv_sec, &s.dir_date, &s.dir_time);
    return slot;
}

// Reads the directory open as `fd` (its stat is `dir`) into a new table: one pass of the
// directory, and a stat only of the entries whose kind the read does not tell (a listing takes
// the stats of the entries it gives afterwards, see refresh_table). A directory larger than the
// pool keeps the entries that fit (`truncated`). Returns the slot, or -1 when the directory cannot
// be read.
int read_table(int fd, const struct stat& dir, EntryStats stats) {
    int slot = begin_table(dir);
    Snapshot& s = dos.slots[slot];
    set_racy(s, dir);
    if (dos_host.seek(fd, 0, SEEK_SET) < 0) {
        dos_host_fault();
        dos_drop_building(slot);
        return -1;
    }
    ++dos.counters.directory_reads;
    if (!(stats == EntryStats::later ? read_and_state(fd, s, slot, 0) : read_entries(fd, s, slot, stats))) {
        dos_drop_building(slot);
        return -1;
    }
    dos_name_entries(s);
    return slot;
}

// The listing `raw` a worker read ahead of the directory open as `fd` with stat `dir` (the walk's
// own, taken once it had the directory open, or the worker's descriptor handed over), made a
// table: every entry stated once by the worker, and named by it when it read the directory
// whole; the rest of a directory larger than the worker's buffer is read on here, and the whole
// table named here. Taken only while the directory is still what the worker read: the same
// identity and time, and read once the clock had moved past its last change (else a change in
// the same tick could hide behind an unchanged time). Returns the slot; -1 when there is no
// listing to take (the caller reads the directory); -2 when the worker's read failed: that is
// the directory's error, and the search's fault unless the directory refused the worker. A
// worker short of descriptors or memory ends the read-ahead: the caller reads the directory
// itself. `raw` is given back in every case.
int adopt_listing(int fd, const struct stat& dir, const RawListing* raw) {
    if (raw == nullptr) return -1;
    int64_t since = (raw->read_sec - raw->mtime_sec) * 1000000000 + (raw->read_nsec - raw->mtime_nsec);
    bool same = raw->opened && raw->device == uint64_t(dir.st_dev) && raw->inode == uint64_t(dir.st_ino) &&
                raw->mtime_sec == dir.st_mtim.tv_sec && raw->mtime_nsec == dir.st_mtim.tv_nsec;
    if (!same || since < dos.racy_ns) {
        dos_read_ahead_release(raw);
        return -1;
    }
    if (raw->error != 0) {
        const int error = raw->error;
        dos_read_ahead_release(raw);
        if (dos_short_of(error)) {
            dos.last_errno = error;
            dos_read_ahead_fall_back();
            return -1;
        }
        dos_fault(error);
        return -2;
    }
    if (raw->stat_error != 0) dos_fault(raw->stat_error);
    int slot = begin_table(dir);
    Snapshot& s = dos.slots[slot];
    s.racy = false;
    listed_count = 0;
    if (raw->is_named) {
        // Named by the worker: its entries and host names join the pool as they are.
        const bool fits = dos_reserve(slot, raw->count, raw->names_used);
        if (!fits) {
            // Larger than the pool holds: read here, as far as it fits.
            dos_drop_building(slot);
            dos_read_ahead_release(raw);
            return -1;
        }
        std::memcpy(name_pool + dos.entries_used, raw->named(), size_t(raw->count) * sizeof(NameEntry));
        std::memcpy(name_arena + dos.arena_used, raw->names, raw->names_used);
        dos.entries_used += raw->count;
        dos.arena_used += raw->names_used;
        s.count = raw->count;
        s.arena_length = raw->names_used;
        s.twins = raw->twins;
        s.has_directories = raw->has_directories;
        listed_count = raw->dir_count;
        std::memcpy(listed_dirs, raw->dirs, size_t(listed_count) * sizeof(ListedDirectory));
        dos_read_ahead_release(raw);
        return slot;
    }
    append_entries(s, slot, raw->entries, raw->count, raw->names_used, raw->names, AHEAD_NAME_BYTES);
    // The rest of a directory larger than the worker's buffer: read here, its stats shared, from
    // where the worker's descriptor stands (the walk's own, once handed over).
    const int rest_fd = raw->fd >= 0 ? raw->fd : fd;
    bool whole = !raw->rest_unread || s.truncated || read_and_state(rest_fd, s, slot, s.count);
    dos_read_ahead_release(raw);
    if (!whole) {
        dos_drop_building(slot);
        return -2;
    }
    dos_name_entries(s);
    return slot;
}

// Takes a fresh stat of every entry of a table that a listing with `pattern` and `mask` gives
// (the table still lists its directory: same names), so the listing shows each as it is now.
// False when one no longer answers (a link that broke since): its naming may change, so the
// directory must be read again. With `drop` (a table just read) such entries leave the table
// instead, as entries whose stat fails while a directory is read do. A listing of every entry
// shares the stats with the read-ahead threads.
bool refresh_table(int fd, Snapshot& s, const char pattern[11], uint8_t mask, bool drop) {
    NameEntry* entries = name_pool + s.first;
    const char* arena = name_arena + s.arena_first;
    uint8_t refused = (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY) & ~mask;
    bool every = dos_matches_every_name(pattern);
    bool answered = true;
    uint32_t kept = 0;
    listed_count = 0;
    if (every && refused == 0) {
        EntryRead read;
        listed_count =
            dos_read_ahead_stat(fd, arena, entries, s.count, listed_dirs, noting ? AHEAD_JOBS : 0, &read);
        dos.counters.entry_stats += read.stats;
        if (read.stat_error != 0) dos_fault(read.stat_error);
        for (uint32_t i = 0; i < s.count; ++i) {
            if (entries[i].flags & ENTRY_GONE) {
                answered = false;
                if (!drop) return false;
                continue;
            }
            if (kept != i) entries[kept] = entries[i];
            ++kept;
        }
        s.count = kept;
        return answered;
    }
    for (uint32_t i = 0; i < s.count; ++i) {
        NameEntry& e = entries[i];
        bool listed = (e.attribute & refused) == 0 && (every || dos_match_11(pattern, e.form));
        struct stat st;
        if (listed && stat_entry(fd, arena + e.host, &st) != 0) {
            answered = false;
            if (!drop) return false;
            continue;
        }
        if (listed) {
            dos_classify(st, &e.attribute, &e.size);
            dos_pack_time(st.st_mtim.tv_sec, &e.date, &e.time);
            e.flags = 0;
        }
        if (kept != i) entries[kept] = e;
        ++kept;
    }
    s.count = kept;  // the last table in the pool, or one that only shrinks: no hole needs closing
    return answered;
}

// Every table of the directory stops being used for new look-ups.
void mark_stale(uint64_t device, uint64_t inode) {
    for (int i = 0; i < dos.slot_end; ++i) {
        Snapshot& s = dos.slots[i];
        if (s.live && s.device == device && s.inode == inode) s.stale = true;
    }
}

// Whether a table of the directory with this identity is cached and not superseded: one the walk
// lists from its cache, or reads again itself when it has changed since.
int cached_slot(uint64_t device, uint64_t inode) {
    for (int i = 0; i < dos.slot_end; ++i) {
        const Snapshot& s = dos.slots[i];
        if (s.live && !s.stale && s.device == device && s.inode == inode) return i;
    }
    return -1;
}

// Makes `slot` the one current table of the directory with stat `st`: every other is superseded.
int become_current(int slot, const struct stat& st) {
    for (int i = 0; i < dos.slot_end; ++i)
        if (i != slot && dos.slots[i].live && same_dir(dos.slots[i], st)) dos.slots[i].stale = true;
    dos.slot_hints[uint64_t(st.st_ino) % SLOT_HINTS] = uint16_t(slot + 1);
    return slot;
}

// The table of the directory with stat `st` that still lists it, or -1.
int current_table(const struct stat& st) {
    uint16_t& hint = dos.slot_hints[uint64_t(st.st_ino) % SLOT_HINTS];
    auto current = [&st](const Snapshot& s) {
        return s.live && !s.stale && same_dir(s, st) && s.mtime_sec == st.st_mtim.tv_sec &&
               s.mtime_nsec == st.st_mtim.tv_nsec;
    };
    // At most one table of a directory is current (reading a new one makes the others stale),
    // so the hinted slot, when it passes the same test, is the one a full search would find.
    int found = hint > 0 && current(dos.slots[hint - 1]) ? hint - 1 : -1;
    for (int i = 0; i < dos.slot_end && found < 0; ++i)
        if (current(dos.slots[i])) found = i;
    if (found >= 0) {
        dos.slots[found].last_use = ++dos.clock;
        hint = uint16_t(found + 1);
    }
    return found;
}

// The change kept for `form` beside table `slot`, or null.
OwnChange* own_change_of(const Snapshot& s, int slot, const char form[11]) {
    if (!s.own_changes) return nullptr;
    for (OwnChange& c : dos.own_changes)
        if (c.slot == slot && c.generation == s.generation && std::memcmp(c.form, form, 11) == 0) return &c;
    return nullptr;
}

// A place for a new change: a free one, or one whose table is gone.
OwnChange* free_own_change() {
    for (OwnChange& c : dos.own_changes) {
        if (c.slot < 0) return &c;
        const Snapshot& s = dos.slots[c.slot];
        if (!s.live || s.generation != c.generation || s.stale) return &c;
    }
    return nullptr;
}

const NameEntry* entry_in(const Snapshot& s, const char form[11]) {
    const NameEntry* begin = name_pool + s.first;
    const NameEntry* end = begin + s.count;
    const NameEntry* at = std::lower_bound(
        begin, end, form, [](const NameEntry& e, const char* f) { return std::memcmp(e.form, f, 11) < 0; });
    return at == end || std::memcmp(at->form, form, 11) != 0 ? nullptr : at;
}

// Whether a change to the file named `form` with host name `host` leaves every other name of the
// table as a new read would give it: the name is a valid 8.3 name that claims itself, not one
// that an alias could have had (no ~) and not one of several host names differing only in case,
// and the table lists the whole directory.
bool change_stays_local(const Snapshot& s, const char form[11], const char* host) {
    if (s.truncated || s.twins || std::memchr(form, '~', 11) != nullptr) return false;
    char own[11];
    return dos_host_name_is_83(host, std::strlen(host), own) && std::memcmp(own, form, 11) == 0 &&
           std::strlen(host) < sizeof OwnChange{}.host;
}

// Sorts a table's entries by their 11-char forms.
void sort_by_form(NameEntry* entries, uint32_t count) {
    std::sort(entries, entries + count,
              [](const NameEntry& a, const NameEntry& b) { return std::memcmp(a.form, b.form, 11) < 0; });
}

// Appends the entry of own change `c` to table `s`, whose entries and host names end where the
// pool's and the arena's used parts do.
void append_own_entry(Snapshot& s, const OwnChange& c) {
    NameEntry& e = name_pool[s.first + s.count++];
    e = NameEntry{};
    e.host = s.arena_length;
    e.host_length = uint16_t(std::strlen(c.host));
    std::memcpy(name_arena + s.arena_first + e.host, c.host, e.host_length + 1u);
    s.arena_length += e.host_length + 1u;
    e.attribute = c.attribute;
    e.flags = ENTRY_UNSTATED;
    std::memcpy(e.form, c.form, 11);
    dos_format_83(c.form, e.name);
}

// Writes the entries of table `from` but those this layer changed, then an entry for each of its
// changes that left a file, into table `s` (the same table, or the last in the pool, whose host
// names already hold the old table's), sorted by 8.3 name; the pool's used part ends after it.
void apply_own_changes(int from, Snapshot& s) {
    const Snapshot& o = dos.slots[from];
    const uint32_t generation = o.generation;
    const uint32_t count = o.count;
    const NameEntry* source = name_pool + o.first;
    NameEntry* into = name_pool + s.first;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (own_change_of(o, from, source[i].form) == nullptr) into[kept++] = source[i];
    s.count = kept;
    for (const OwnChange& c : dos.own_changes)
        if (c.slot == from && c.generation == generation && c.present) append_own_entry(s, c);
    sort_by_form(into, s.count);
    dos.entries_used = s.first + s.count;
    dos.arena_used = s.arena_first + s.arena_length;
}

// The entries the own changes kept beside table `slot` add to it, and their host names' bytes.
uint32_t own_additions(int slot, uint32_t* bytes) {
    const Snapshot& s = dos.slots[slot];
    uint32_t added = 0;
    for (const OwnChange& c : dos.own_changes)
        if (c.slot == slot && c.generation == s.generation && c.present) {
            ++added;
            *bytes += uint32_t(std::strlen(c.host)) + 1;
        }
    return added;
}

int fold_in_place(int slot) {
    Snapshot& s = dos.slots[slot];
    uint32_t bytes = 0;
    uint32_t added = own_additions(slot, &bytes);
    if (dos.entries_used + added > dos.entry_limit || dos.arena_used + bytes > NAME_ARENA_BYTES) return -1;
    apply_own_changes(slot, s);
    s.own_changes = false;
    s.generation = dos.next_generation++;
    if (dos.next_generation == 0) dos.next_generation = 1;
    return slot;
}

// Table `from` with this layer's own changes made in it. A table within the working size is
// copied, the old one left to the searches under way; a larger one that lies last in the pool is
// changed where it lies, so a large working directory never takes twice its memory (it gets a
// new generation: a search still under way in it ends as one whose table was given up). Returns
// the slot, or -1 when there is no room for it.
int fold_own_changes(int from) {
    Snapshot& old = dos.slots[from];
    if (old.count > dos.working_entries && old.first + old.count == dos.entries_used &&
        old.arena_first + old.arena_length == dos.arena_used)
        return fold_in_place(from);
    uint32_t bytes = old.arena_length;
    uint32_t count = old.count + own_additions(from, &bytes);
    int slot = dos_claim_slot();
    Snapshot& s = dos.slots[slot];
    Snapshot& o = dos.slots[from];  // the slot claimed may be this very one, when all are in use
    if (slot == from || !dos_reserve(slot, count, bytes) || !o.live) {
        dos_drop_building(slot);
        return -1;
    }
    uint32_t first = s.first;
    uint32_t arena_first = s.arena_first;
    uint32_t generation = s.generation;
    s = o;
    s.first = first;
    s.arena_first = arena_first;
    s.generation = generation;
    s.last_use = ++dos.clock;
    s.own_changes = false;
    s.count = 0;
    std::memcpy(name_arena + s.arena_first, name_arena + o.arena_first, o.arena_length);
    apply_own_changes(from, s);
    o.stale = true;
    return slot;
}

}  // namespace

int dos_table_of(int fd, const struct stat& st, const char* pattern, uint8_t mask, const WalkResult* walk) {
    const bool walk_claimed = walk != nullptr && walk->claimed;
    const RawListing* claimed = walk_claimed ? walk->listing : nullptr;
    noting = S_ISDIR(st.st_mode) && dos_walk_listing(pattern, mask) && dos_read_ahead_on();
    if (!noting && claimed != nullptr) dos_read_ahead_release(claimed);
    if (!S_ISDIR(st.st_mode)) return -1;
    // A walk listing first takes what was read ahead of it: a fresh read, every entry stated.
    listed_count = 0;
    if (noting) {
        int adopted = adopt_listing(
            fd, st, walk_claimed ? claimed : dos_read_ahead_claim(uint64_t(st.st_dev), uint64_t(st.st_ino)));
        if (adopted == -2) return -1;
        if (adopted >= 0) return become_current(adopted, st);
    }
    int slot = current_table(st);
    if (slot >= 0 && pattern == nullptr) return slot;
    // A listing takes the stats of the entries it gives afresh, from the table still current
    // without reading the directory again; this layer's own changes are first made in a copy of
    // it. Only a table read too soon after another program's change is read again, once a read
    // can tell more (its window has passed).
    if (slot >= 0) {
        Snapshot& s = dos.slots[slot];
        bool doubtful = s.racy && since_change(s) >= dos.racy_ns;
        int use = doubtful || s.truncated ? -1 : s.own_changes ? fold_own_changes(slot) : slot;
        if (use >= 0 && refresh_table(fd, dos.slots[use], pattern, mask, false)) {
            dos.slot_hints[uint64_t(st.st_ino) % SLOT_HINTS] = uint16_t(use + 1);
            return use;
        }
    }
    // A walk listing that reads its directory itself (nothing read ahead for it, or the walk came
    // to it first) states every entry before it names them, the stats shared with the read-ahead
    // threads.
    slot = read_table(fd, st, noting ? EntryStats::later : EntryStats::unknown_kinds);
    if (slot < 0) return -1;
    become_current(slot, st);
    // An entry that vanished between the read and its stat is left out.
    if (pattern != nullptr && !noting) refresh_table(fd, dos.slots[slot], pattern, mask, true);
    return slot;
}

// The subdirectories noted while the listing was made, in the table's 8.3 order (the order the
// walk lists them in), but for the links back to the directory itself or to one on its way, which
// the walk does not enter, and the current directory, which this layer changes while the walk
// runs (the index files). A directory with a table cached from an earlier walk is read ahead all
// the same: the worker's fresh read takes the place of the stats the listing would otherwise take
// of its entries one at a time (and when the directory changed after the worker read it, its
// listing is not taken); only one larger than a worker's buffer is left to the walk, which
// refreshes its table with the workers' help.
void dos_read_ahead_below(const WalkResult& walk, int slot) {
    const int fd = walk.fd;
    static AheadRequest requests[AHEAD_JOBS];
    int count = 0;
    if (noting && listed_count > 0) {
        std::sort(listed_dirs, listed_dirs + listed_count,
                  [](const ListedDirectory& a, const ListedDirectory& b) { return a.host < b.host; });
        const Snapshot& s = dos.slots[slot];
        const NameEntry* entries = name_pool + s.first;
        const char* arena = name_arena + s.arena_first;
        for (uint32_t i = 0; i < s.count; ++i) {
            if (!(entries[i].attribute & ATTR_DIRECTORY)) continue;
            const ListedDirectory* end = listed_dirs + listed_count;
            const ListedDirectory* d =
                std::lower_bound(static_cast<const ListedDirectory*>(listed_dirs), end, entries[i].host,
                                 [](const ListedDirectory& a, uint32_t host) { return a.host < host; });
            if (d == end || d->host != entries[i].host) continue;
            bool skip =
                (d->device == s.device && d->inode == s.inode) ||
                (dos.current_known && d->device == dos.current_id.device && d->inode == dos.current_id.inode);
            for (int k = 0; k < walk.depth && !skip; ++k)
                skip = walk.passed[k].device == d->device && walk.passed[k].inode == d->inode;
            // A cached table larger than a worker's buffer is refreshed by the walk (its stats
            // shared with the workers) rather than read again from the start.
            const int cached = skip ? -1 : cached_slot(d->device, d->inode);
            if (skip || (cached >= 0 && dos.slots[cached].count > AHEAD_ENTRIES)) continue;
            requests[count++] = {d->device, d->inode, arena + entries[i].host};
        }
    }
    noting = false;
    listed_count = 0;
    dos_read_ahead(fd, DirIdentity{walk.device, walk.inode}, requests, count);
}

void dos_forget_tables(uint64_t device, uint64_t inode) {
    mark_stale(device, inode);
}

int dos_table_of(int fd) {
    struct stat st;
    if (dos_host.stat_fd(fd, &st) != 0) return dos_host_fault();
    return dos_table_of(fd, st, nullptr, 0);
}

void copy_entry(const Snapshot& s, const NameEntry& e, FoundEntry* out) {
    std::memcpy(out->host, name_arena + s.arena_first + e.host, size_t(e.host_length) + 1);
    out->attribute = e.attribute;
    std::memcpy(out->name, e.name, 13);
}

int dos_entry_of(const Snapshot& s, int slot, const char form[11], FoundEntry* out, OwnChange** change) {
    OwnChange* c = own_change_of(s, slot, form);
    if (change != nullptr) *change = c;
    if (c != nullptr) {
        if (!c->present) return -1;
        std::memcpy(out->host, c->host, sizeof c->host);
        out->attribute = c->attribute;
        dos_format_83(form, out->name);
        return 0;
    }
    const NameEntry* e = entry_in(s, form);
    if (e == nullptr) return -1;
    copy_entry(s, *e, out);
    return 0;
}

int dos_entry_now(int fd, int* slot, const char form[11], FoundEntry* out, OwnChange** change) {
    if (dos_entry_of(dos.slots[*slot], *slot, form, out, change) == 0) return 0;
    if (!dos.slots[*slot].racy || dos.slots[*slot].own_stamp) return -1;
    // Another program may have added the entry in the same tick as the read, leaving the
    // directory's time as the table has it. The directory is read again rather than the name
    // looked for on the host: the host names that could claim an 8.3 name are every spelling of
    // it in upper and lower case and every long name whose alias it is, and which of them claims
    // it depends on the directory's other entries, so only a whole read answers. Only a name the
    // table lacks costs the read, and only while the table is doubtful. One read while the
    // directory had the time of this layer's own change (the index files it writes) is not:
    // every change before that one is in it, and one made by another program in the same tick
    // after it is the case dos_note_own_change accepts for the changes it keeps.
    struct stat st;
    if (dos_host.stat_fd(fd, &st) != 0) return dos_host_fault();
    const int again = read_table(fd, st, EntryStats::unknown_kinds);
    if (again < 0) return -1;
    *slot = become_current(again, st);
    return dos_entry_of(dos.slots[again], again, form, out, change);
}

int dos_lookup(const WalkResult& walk, const char form[11], FoundEntry* out, bool fresh_attributes) {
    const int dir_fd = walk.fd;
    int slot = dos_table_of(dir_fd, walk.st, nullptr, 0);
    if (slot < 0) return -1;
    OwnChange* own = nullptr;
    if (dos_entry_now(dir_fd, &slot, form, out, &own) != 0) return -1;
    // A table knows a file only as it was when last listed: whether it may be written now comes
    // from its stat, taken now.
    // A stat that fails leaves what the table knows.
    if (fresh_attributes && (out->attribute & ATTR_ARCHIVE) && own == nullptr) {
        struct stat st;
        uint32_t size;
        if (stat_entry(dir_fd, out->host, &st) == 0) dos_classify(st, &out->attribute, &size);
    }
    return 0;
}

// Only dos_start uses it, before this layer has changed anything: no own changes to apply.
int dos_lookup_host_name(int fd, const char* host, FoundEntry* out) {
    int slot = dos_table_of(fd);
    if (slot < 0) return -1;
    const Snapshot& s = dos.slots[slot];
    for (uint32_t i = 0; i < s.count; ++i) {
        const NameEntry& e = name_pool[s.first + i];
        if (std::strcmp(name_arena + s.arena_first + e.host, host) == 0) {
            copy_entry(s, e, out);
            return 0;
        }
    }
    return -1;
}

// The change is kept beside the table only under the rules of change_stays_local, and only
// while the table was current up to it: the directory's new time, taken right after the change,
// becomes the table's. A change another program makes in the same clock tick after that stat
// would not show in the time; on hosts that stamp a directory in finer steps once its time has
// been read (current Linux file systems do), it always shows.
void dos_note_own_change(int dir_fd, uint64_t device, uint64_t inode, const char form[11], const char* host) {
    // The directory's time right after the change, kept whether or not a table keeps the change:
    // a table read while the directory still has it is this layer's own doing.
    struct stat dir;
    const bool dir_known = dos_host.stat_fd(dir_fd, &dir) == 0;
    if (dir_known) {
        OwnStamp& o = dos.own_stamps[dos.own_stamp_next++ % OWN_STAMP_SLOTS];
        o = {uint64_t(dir.st_dev), uint64_t(dir.st_ino), int64_t(dir.st_mtim.tv_sec),
             int64_t(dir.st_mtim.tv_nsec)};
    }
    int slot = cached_slot(device, inode);
    if (slot < 0) return;  // no table to keep current: the next use reads the directory
    Snapshot& s = dos.slots[slot];
    FoundEntry before;
    OwnChange* c = nullptr;
    bool existed = dos_entry_of(s, slot, form, &before, &c) == 0;
    bool local = existed ? (before.attribute & (ATTR_DIRECTORY | ATTR_SYSTEM)) == 0 &&
                               change_stays_local(s, form, before.host) &&
                               (host == nullptr || std::strcmp(host, before.host) == 0)
                         : host != nullptr && change_stays_local(s, form, host);
    if (local && c == nullptr) c = free_own_change();
    struct stat file;
    uint32_t size;
    if (!local || c == nullptr || !dir_known ||
        (host != nullptr && dos_host.stat_at(dir_fd, host, &file, 0) != 0)) {
        mark_stale(device, inode);
        return;
    }
    *c = OwnChange{};
    c->slot = slot;
    c->generation = s.generation;
    std::memcpy(c->form, form, 11);
    c->present = host != nullptr;
    if (host != nullptr) {
        std::strcpy(c->host, host);
        dos_classify(file, &c->attribute, &size);
    }
    s.own_changes = true;
    s.mtime_sec = dir.st_mtim.tv_sec;
    s.mtime_nsec = dir.st_mtim.tv_nsec;
    dos_pack_time(dir.st_mtim.tv_sec, &s.dir_date, &s.dir_time);
}
