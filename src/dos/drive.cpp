// Drive C: over a host directory: the name tables that give every host entry an 8.3 name, the
// resolver that walks DOS paths through them from open directory descriptors, the directory
// search, the current directory and dos_start. Files live in files.cpp, programs in programs.cpp.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dos/dos_internal.h"

DosState dos;
DosSeams dos_seams;
NameEntry name_pool[NAME_POOL_ENTRIES];
char name_arena[NAME_ARENA_BYTES];

namespace {

time_t host_now() {
    return time(nullptr);
}
int host_open_at(int dir_fd, const char* name, int flags, mode_t mode) {
    return openat(dir_fd, name, flags, mode);
}
int host_rename_at(int a, const char* an, int b, const char* bn) {
    return renameat(a, an, b, bn);
}

// Reading buffer of the directory reads (one getdents64 call fills it).
alignas(8) char dirent_buffer[65536];
// Open-addressed set of the names taken while one table is named; entries are pool index + 1.
uint32_t taken_names[2 * NAME_POOL_ENTRIES];

// How soon after a change a directory read cannot tell a later change apart: the host stamps
// changes by its coarse clock, so twice that clock's tick (set by dos_start; 20 ms, two ticks of
// the slowest 100 Hz clock, when the tick cannot be asked).
constexpr int64_t RACY_NS_DEFAULT = 20000000;
int64_t racy_ns() {
    struct timespec tick;
    if (clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0) return RACY_NS_DEFAULT;
    int64_t twice = 2 * (int64_t(tick.tv_sec) * 1000000000 + tick.tv_nsec);
    return twice < 1000000 ? 1000000 : twice;  // at least 1 ms
}
// The working size of the name tables (see reserve): some forty directories of two hundred
// entries, small enough (320 KiB of entries) that the tables being read and named stay in the
// processor's second-level cache.
constexpr uint32_t WORKING_ENTRIES = 8192;
constexpr uint32_t WORKING_BYTES = 1u << 19;
static_assert(WORKING_ENTRIES <= NAME_POOL_ENTRIES && WORKING_BYTES <= NAME_ARENA_BYTES);

const char DOT_FORM[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
const char DOTDOT_FORM[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
const char DOT_NAME[13] = ".";  // the rest NUL, as in every NameEntry::name
const char DOTDOT_NAME[13] = "..";

// The search state kept in FindResult::search_state: 4 generation, 2 slot, 3 position, 11
// pattern, 1 mask.
struct SearchState {
    uint32_t generation;
    uint16_t slot;
    uint32_t position;  // next place to look at: 0 ".", 1 "..", 2 + k entry k
    char pattern[11];
    uint8_t mask;
};

void save_state(FindResult* area, const SearchState& st) {
    uint8_t* b = area->search_state;
    std::memcpy(b, &st.generation, 4);
    std::memcpy(b + 4, &st.slot, 2);
    b[6] = uint8_t(st.position);
    b[7] = uint8_t(st.position >> 8);
    b[8] = uint8_t(st.position >> 16);
    std::memcpy(b + 9, st.pattern, 11);
    b[20] = st.mask;
}

FindResult* area() {
    return dos.area != nullptr ? dos.area : &dos.own_area;
}

bool same_dir(const Snapshot& s, const struct stat& st) {
    return s.device == uint64_t(st.st_dev) && s.inode == uint64_t(st.st_ino);
}

// ---- The name pool ----------------------------------------------------------------------------

// Moves every live table down so the free space of the pool and arena is one block at the end;
// `building` (the table being read, always the newest) goes last.
void compact(int building) {
    int order[SNAPSHOT_SLOTS];
    int n = 0;
    for (int i = 0; i < dos.slot_end; ++i)
        if (dos.slots[i].live && i != building) order[n++] = i;
    std::sort(order, order + n, [](int a, int b) { return dos.slots[a].first < dos.slots[b].first; });
    if (building >= 0) order[n++] = building;
    uint32_t entries = 0;
    uint32_t bytes = 0;
    for (int k = 0; k < n; ++k) {
        Snapshot& s = dos.slots[order[k]];
        if (s.first != entries)
            std::memmove(name_pool + entries, name_pool + s.first, s.count * sizeof(NameEntry));
        if (s.arena_first != bytes)
            std::memmove(name_arena + bytes, name_arena + s.arena_first, s.arena_length);
        s.first = entries;
        s.arena_first = bytes;
        entries += s.count;
        bytes += s.arena_length;
    }
    dos.entries_used = entries;
    dos.arena_used = bytes;
}

int least_recent(int except) {
    int victim = -1;
    for (int i = 0; i < dos.slot_end; ++i) {
        const Snapshot& s = dos.slots[i];
        if (s.live && i != except && (victim < 0 || s.last_use < dos.slots[victim].last_use)) victim = i;
    }
    return victim;
}

// The table to give up next while making room for `building`. A table listing no directory is
// never needed again to reach a deeper one, while a parent's is needed by every search below it:
// so of those without subdirectories the one lying last in the pool goes first (the compaction
// after it then has the least to move: tables given up from the end leave no hole below the
// others), except the most recently used table of all (the one a search is most likely going
// through), and only then the least recently used of any kind. A breadth-first walk thus keeps
// the tables of the directories it has still to enter below, and reads no directory twice.
int next_victim(int building) {
    int newest = -1;
    for (int i = 0; i < dos.slot_end; ++i) {
        const Snapshot& s = dos.slots[i];
        if (s.live && i != building && (newest < 0 || s.last_use > dos.slots[newest].last_use)) newest = i;
    }
    int victim = -1;
    for (int i = 0; i < dos.slot_end; ++i) {
        const Snapshot& s = dos.slots[i];
        if (s.live && !s.has_directories && i != building && i != newest &&
            (victim < 0 || s.first > dos.slots[victim].first))
            victim = i;
    }
    return victim >= 0 ? victim : least_recent(building);
}

bool fits(uint32_t entries, uint32_t bytes) {
    return dos.entries_used + entries <= dos.entry_limit && dos.arena_used + bytes <= NAME_ARENA_BYTES;
}

// Makes room at the end of the pool for `count` more entries of `bytes` name bytes in all. The
// tables in use are kept within a working size: past it tables are given up (see next_victim),
// all together, until a quarter of it is free besides the room asked for, and the holes are
// closed in one compaction. A walk over many directories thus keeps reusing memory that is still
// in the processor's caches instead of streaming through the whole pool, and a large directory
// does not compact once per batch. The table being read may grow alone to the pool's whole
// capacity.
bool reserve(int building, uint32_t count, uint32_t bytes) {
    uint32_t entry_cap = WORKING_ENTRIES < dos.entry_limit ? WORKING_ENTRIES : dos.entry_limit;
    bool in_working = dos.entries_used + count <= entry_cap && dos.arena_used + bytes <= WORKING_BYTES;
    // The table being read is always the last; at the start of the pool it is the only one.
    if (fits(count, bytes) && (in_working || dos.slots[building].first == 0)) return true;
    uint32_t entries = 0;  // what the live tables hold once the holes are closed
    uint32_t arena = 0;
    for (int i = 0; i < dos.slot_end; ++i) {
        const Snapshot& s = dos.slots[i];
        if (!s.live) continue;
        entries += s.count;
        arena += s.arena_length;
    }
    while (entries + entry_cap / 4 + count > entry_cap || arena + WORKING_BYTES / 4 + bytes > WORKING_BYTES) {
        int victim = next_victim(building);
        if (victim < 0) break;
        entries -= dos.slots[victim].count;
        arena -= dos.slots[victim].arena_length;
        dos.slots[victim].live = false;
    }
    compact(building);
    return fits(count, bytes);
}

int claim_slot() {
    int slot = -1;
    for (int i = 0; i < dos.slot_end && slot < 0; ++i)
        if (!dos.slots[i].live) slot = i;
    if (slot < 0 && dos.slot_end < SNAPSHOT_SLOTS) slot = dos.slot_end++;  // every later slot is free
    if (slot < 0) slot = least_recent(-1);  // its entries become a hole until the next compaction
    Snapshot& s = dos.slots[slot];
    s = Snapshot{};
    s.live = true;
    s.generation = dos.next_generation++;
    if (dos.next_generation == 0) dos.next_generation = 1;  // 0 never names a search
    s.last_use = ++dos.clock;
    s.first = dos.entries_used;
    s.arena_first = dos.arena_used;
    return slot;
}

// ---- Naming -----------------------------------------------------------------------------------

// The 11 bytes as two words, mixed by multiplication; the high bits are the best mixed. The
// last three are read one by one, as the naming stores them, so each read takes its byte
// straight from the store just made.
uint32_t hash_form(const char form[11]) {
    uint64_t a = 0;
    std::memcpy(&a, form, 8);
    const uint8_t* f = reinterpret_cast<const uint8_t*>(form);
    uint32_t b = uint32_t(f[8]) | uint32_t(f[9]) << 8 | uint32_t(f[10]) << 16;
    uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (uint64_t(b) * 0xC2B2AE3D27D4EB4Full);
    return uint32_t(h >> 32);
}

// Whether two 11-char forms are equal, read as the naming stores them (a word and three bytes),
// so a form just made is compared without waiting for its stores to drain.
bool same_form(const char a[11], const char b[11]) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    return x == y && a[8] == b[8] && a[9] == b[9] && a[10] == b[10];
}

// Sort keys: the first bytes of a text as one big-endian number, so most comparisons of host
// names or 11-char forms are one integer comparison.
uint64_t prefix_key(const char* text, size_t length) {
    uint64_t key = 0;
    for (size_t i = 0; i < 8; ++i) key = key << 8 | (i < length ? uint8_t(text[i]) : 0u);
    return key;
}
uint64_t big_endian_word(const char* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, 8);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
}

struct SortKey {
    uint64_t high;
    uint32_t low;
    uint32_t index;  // of the entry in its table
};
SortKey sort_keys[NAME_POOL_ENTRIES];

// The 11-char form as one 128-bit number that orders like its bytes, with the entry's index in
// the low bits below it (forms are distinct, so the index never decides): sorting these is one
// integer comparison per step, about twice as fast as comparing the two words of a SortKey.
__extension__ typedef unsigned __int128 FormKey;
FormKey form_keys[NAME_POOL_ENTRIES];
uint32_t sorted_order[NAME_POOL_ENTRIES];

// Puts the table's entries in the order given by `order` (entry order[k] goes to place k),
// following each cycle of the permutation in place.
void apply_order(NameEntry* entries, uint32_t* order, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (order[i] == i) continue;
        NameEntry held = entries[i];
        uint32_t j = i;
        for (;;) {
            uint32_t from = order[j];
            order[j] = j;
            if (from == i) {
                entries[j] = held;
                break;
            }
            entries[j] = entries[from];
            j = from;
        }
    }
}

// Gives every entry of the table its 8.3 name: valid names claim themselves (of a set of case
// twins the first in byte order of the host names wins), then the others get aliases in byte
// order of their host names, so the same content always gives the same names whatever order the
// host lists it in. Leaves the table sorted by 8.3 name.
void name_entries(const Snapshot& s) {
    NameEntry* entries = name_pool + s.first;
    const char* arena = name_arena + s.arena_first;
    uint32_t n = s.count;
    uint32_t size = 16;
    while (size < 2 * n) size *= 2;
    std::memset(taken_names, 0, size * sizeof(uint32_t));
    // Returns the set position of `form`: its holder, or the empty place where it would go.
    auto place = [&](const char form[11]) {
        uint32_t at = hash_form(form) & (size - 1);
        while (taken_names[at] != 0 && !same_form(entries[taken_names[at] - 1].form, form))
            at = (at + 1) & (size - 1);
        return at;
    };
    for (uint32_t i = 0; i < n; ++i) {
        NameEntry& e = entries[i];
        e.alias = 1;
        if (!dos_host_name_83(arena + e.host, e.host_length, e.form, e.name)) continue;
        uint32_t at = place(e.form);
        uint32_t holder = taken_names[at];
        if (holder == 0) {
            taken_names[at] = i + 1;
            e.alias = 0;
        } else if (std::strcmp(arena + e.host, arena + entries[holder - 1].host) < 0) {
            entries[holder - 1].alias = 1;  // a twin earlier in byte order takes the name over
            taken_names[at] = i + 1;
            e.alias = 0;
        }
    }
    // The entries still waiting for an alias, in byte order of their host names.
    uint32_t waiting = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (entries[i].alias != 0)
            sort_keys[waiting++] = {prefix_key(arena + entries[i].host, entries[i].host_length), 0, i};
    std::sort(sort_keys, sort_keys + waiting, [&](const SortKey& a, const SortKey& b) {
        if (a.high != b.high) return a.high < b.high;
        return std::strcmp(arena + entries[a.index].host, arena + entries[b.index].host) < 0;
    });
    // The smallest free ~N of a base and extension only grows while one table is named, so the
    // search for the next alias of the same material starts after the last one given.
    char last_base[6] = {};
    char last_ext[3] = {};
    int last_base_length = -1;
    int last_ext_length = -1;
    uint32_t last_n = 0;
    for (uint32_t k = 0; k < waiting; ++k) {
        uint32_t i = sort_keys[k].index;
        NameEntry& e = entries[i];
        char base[6];
        char ext[3];
        int base_length;
        int ext_length;
        dos_alias_parts(arena + e.host, e.host_length, base, &base_length, ext, &ext_length);
        bool same = base_length == last_base_length && ext_length == last_ext_length &&
                    std::memcmp(base, last_base, size_t(base_length)) == 0 &&
                    std::memcmp(ext, last_ext, size_t(ext_length)) == 0;
        uint32_t number = same ? last_n + 1 : 1;
        for (;; ++number) {
            dos_make_alias(base, base_length, ext, ext_length, number, e.form);
            uint32_t at = place(e.form);
            if (taken_names[at] == 0) {
                taken_names[at] = i + 1;
                break;
            }
        }
        dos_format_83(e.form, e.name);  // valid names got their text while being checked
        e.alias = 0;
        std::memcpy(last_base, base, sizeof base);
        std::memcpy(last_ext, ext, sizeof ext);
        last_base_length = base_length;
        last_ext_length = ext_length;
        last_n = number;
    }
    // Every form is now distinct: sort by the 11-char form.
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* f = reinterpret_cast<const uint8_t*>(entries[i].form);
        uint64_t low = uint64_t(f[8]) << 56 | uint64_t(f[9]) << 48 | uint64_t(f[10]) << 40 | i;
        form_keys[i] = FormKey(big_endian_word(entries[i].form)) << 64 | low;
    }
    std::sort(form_keys, form_keys + n);
    for (uint32_t k = 0; k < n; ++k) sorted_order[k] = uint32_t(form_keys[k]);
    apply_order(entries, sorted_order, n);
}

// What the stat of one entry gave, held from the stat calls of one batch of directory entries
// to their naming, so the calls into the kernel run back to back over little memory.
struct EntryStat {
    uint32_t name_at;  // the host name's place in dirent_buffer
    uint16_t length;   // its bytes
    uint8_t attribute;
    uint32_t size;
    time_t mtime;
};
// The most entries one buffer of directory entries holds (each takes at least 24 bytes).
constexpr size_t BATCH_MAX = sizeof dirent_buffer / 24 + 1;
EntryStat entry_stats[BATCH_MAX];
// Host names shorter than this are copied as one block of this size (the bytes after the NUL
// are never read).
constexpr size_t NAME_BLOCK = 16;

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

void classify(const struct stat& st, EntryStat* e) {
    e->size = 0;
    if (S_ISDIR(st.st_mode)) {
        e->attribute = ATTR_DIRECTORY;
    } else if (S_ISREG(st.st_mode)) {
        e->attribute = ATTR_ARCHIVE | ((st.st_mode & S_IWUSR) ? 0 : ATTR_READ_ONLY);
        e->size = st.st_size > off_t(0xFFFFFFFF) ? 0xFFFFFFFFu : uint32_t(st.st_size);
    } else {
        e->attribute = ATTR_SYSTEM;  // fifo, socket, device: listed, never opened
    }
    e->mtime = st.st_mtim.tv_sec;
}

// Reads the directory open as `fd` (its stat is `dir`) into a new table: one pass of the
// directory, one stat per entry. Dot names are not shown; entries whose stat fails (broken
// links) are left out. Returns the slot, or -1 when the directory cannot be read or does not fit
// the pool even after every other table has been given up.
int read_snapshot(int fd, const struct stat& dir) {
    int slot = claim_slot();
    Snapshot& s = dos.slots[slot];
    s.device = uint64_t(dir.st_dev);
    s.inode = uint64_t(dir.st_ino);
    s.mtime_sec = dir.st_mtim.tv_sec;
    s.mtime_nsec = dir.st_mtim.tv_nsec;
    s.is_root = s.device == dos.root_device && s.inode == dos.root_inode;
    // A change made in the same clock tick as the one before the read would leave the directory's
    // time unchanged, so a table read within racy_ns of the last change is not trusted later.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t since = (int64_t(now.tv_sec) - s.mtime_sec) * 1000000000 + (now.tv_nsec - s.mtime_nsec);
    s.racy = since < dos.racy_ns;
    dos_pack_time(dir.st_mtim.tv_sec, &s.dir_date, &s.dir_time);
    auto give_up = [&s]() {
        dos.entries_used = s.first;  // the table being read is always the last one
        dos.arena_used = s.arena_first;
        s.live = false;
        return -1;
    };
    if (lseek(fd, 0, SEEK_SET) < 0) return give_up();
    ++dos.counters.directory_reads;
    for (;;) {
        ssize_t got = getdents64(fd, dirent_buffer, sizeof dirent_buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return give_up();
        if (got == 0) break;
        // First every stat of the batch, then its entries.
        size_t batch = 0;
        uint32_t stats = 0;
        uint32_t names_bytes = 0;
        for (ssize_t at = 0; at < got;) {
            const dirent64* d = reinterpret_cast<const dirent64*>(dirent_buffer + at);
            at += d->d_reclen;
            if (d->d_name[0] == '.') continue;
            struct stat st;
            ++stats;
            if (fstatat(fd, d->d_name, &st, 0) != 0) continue;
            EntryStat& e = entry_stats[batch++];
            e.name_at = uint32_t(d->d_name - dirent_buffer);
            e.length = uint16_t(name_length(d));
            names_bytes += e.length + 1u;
            classify(st, &e);
        }
        dos.counters.entry_stats += stats;
        if (!reserve(slot, uint32_t(batch), names_bytes)) return give_up();
        NameEntry* into = name_pool + dos.entries_used;
        char* text = name_arena + dos.arena_used;
        uint32_t host = s.arena_length;
        for (size_t k = 0; k < batch; ++k) {
            const EntryStat& found = entry_stats[k];
            const char* name = dirent_buffer + found.name_at;
            size_t length = found.length;
            // Every field is set here or by the naming below.
            NameEntry& e = into[k];
            e.host = host;
            e.host_length = uint16_t(length);
            if (length < NAME_BLOCK && found.name_at + NAME_BLOCK <= sizeof dirent_buffer &&
                size_t(text - name_arena) + NAME_BLOCK <= NAME_ARENA_BYTES)
                std::memcpy(text, name, NAME_BLOCK);
            else
                std::memcpy(text, name, length + 1);
            text += length + 1;
            host += uint32_t(length + 1);
            e.attribute = found.attribute;
            if (found.attribute & ATTR_DIRECTORY) s.has_directories = true;
            e.size = found.size;
            dos_pack_time(found.mtime, &e.date, &e.time);
        }
        dos.entries_used += uint32_t(batch);
        dos.arena_used += names_bytes;
        s.arena_length += names_bytes;
        s.count += uint32_t(batch);
    }
    name_entries(s);
    return slot;
}

// The table of the directory open as `fd`: a cached one that is still current (same directory,
// same modification time, not superseded), unless `fresh` asks for a new read.
int snapshot_of(int fd, const struct stat& st, bool fresh) {
    if (!S_ISDIR(st.st_mode)) return -1;
    uint16_t& hint = dos.slot_hints[uint64_t(st.st_ino) % SLOT_HINTS];
    if (!fresh) {
        auto current = [&st](const Snapshot& s) {
            return s.live && !s.stale && !s.racy && same_dir(s, st) && s.mtime_sec == st.st_mtim.tv_sec &&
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
            return found;
        }
    }
    int slot = read_snapshot(fd, st);
    if (slot < 0) return -1;
    for (int i = 0; i < dos.slot_end; ++i)
        if (i != slot && dos.slots[i].live && same_dir(dos.slots[i], st)) dos.slots[i].stale = true;
    hint = uint16_t(slot + 1);
    return slot;
}

int snapshot_of(int fd, bool fresh) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    return snapshot_of(fd, st, fresh);
}

void copy_entry(const Snapshot& s, const NameEntry& e, FoundEntry* out) {
    std::memcpy(out->host, name_arena + s.arena_first + e.host, size_t(e.host_length) + 1);
    out->attribute = e.attribute;
    std::memcpy(out->name, e.name, 13);
}

// Finds the entry with host name `host` in the directory open as `fd`.
int lookup_host_name(int fd, const char* host, FoundEntry* out) {
    int slot = snapshot_of(fd, false);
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

bool append_host(char* path, size_t size, const char* name) {
    size_t used = std::strlen(path);
    if (used == 1 && path[0] == '/') used = 0;  // the host root: "/" + "x" is "/x"
    size_t n = std::strlen(name);
    if (used + 1 + n + 1 > size) return false;
    path[used] = '/';
    std::memcpy(path + used + 1, name, n + 1);
    return true;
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
    ssize_t ignored = write(2, line, length);
    (void)ignored;
    return -1;
}

}  // namespace

const DosHostCalls dos_host_default = {host_now, host_open_at, read, write, host_rename_at, unlinkat};
DosHostCalls dos_host = dos_host_default;

namespace {

constexpr int64_t DAY_SECONDS = 86400;

int64_t day_number(int64_t t) {
    return t >= 0 ? t / DAY_SECONDS : -((-t + DAY_SECONDS - 1) / DAY_SECONDS);
}

uint16_t pack_clock(int hour, int minute, int second) {
    return uint16_t((hour << 11) | (minute << 5) | (second / 2));
}

// Packs through the host's local-time conversion. Returns false for a time outside 1980..2107
// (clamped) or one the conversion cannot give.
bool pack_local(time_t t, uint16_t* date, uint16_t* time, struct tm* tm) {
    if (localtime_r(&t, tm) == nullptr || tm->tm_year + 1900 < 1980) {
        *date = (1 << 5) | 1;  // 1980-01-01 00:00:00
        *time = 0;
        return false;
    }
    if (tm->tm_year + 1900 > 2107) {
        *date = uint16_t((127 << 9) | (12 << 5) | 31);  // 2107-12-31 23:59:58
        *time = pack_clock(23, 59, 58);
        return false;
    }
    *date = uint16_t(((tm->tm_year + 1900 - 1980) << 9) | ((tm->tm_mon + 1) << 5) | tm->tm_mday);
    int seconds = tm->tm_sec > 59 ? 59 : tm->tm_sec;  // a leap second reads as 58
    *time = pack_clock(tm->tm_hour, tm->tm_min, seconds);
    return true;
}

bool same_day(const struct tm& a, const struct tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

}  // namespace

// The entries of one directory mostly share a few days, and a local-time conversion costs more
// than the rest of naming an entry, so each day is converted once and remembered. A day is
// remembered only when its midnight reads 00:00:00 and its last second 23:59:59 of the same
// date: then the UTC offset is the same at both ends and the day is 86,400 seconds long, so no
// change of daylight saving time (nor a leap second) falls inside it and every second in it is
// midnight plus its distance. Days with a change are converted one time at a time.
namespace {

__attribute__((noinline)) void pack_time_by_day(time_t t, uint16_t* date, uint16_t* time) {
    int64_t day = day_number(int64_t(t));
    // The local day holding t began less than a day before it, so it is filed under t's host
    // day or the one before.
    for (int64_t d = day; d >= day - 1; --d) {
        const LocalDay& c = dos.local_days[uint64_t(d) % LOCAL_DAY_SLOTS];
        int64_t into = int64_t(t) - c.start;
        if (c.known && into >= 0 && into < DAY_SECONDS) {
            int s = int(into);
            *date = c.date;
            *time = pack_clock(s / 3600, s / 60 % 60, s % 60);
            dos.last_packed = {true, int64_t(t), *date, *time};
            return;
        }
    }
    struct tm tm;
    if (!pack_local(t, date, time, &tm)) return;
    time_t start = time_t(int64_t(t) - (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec));
    time_t last = time_t(int64_t(start) + DAY_SECONDS - 1);
    struct tm at_start;
    struct tm at_last;
    if (localtime_r(&start, &at_start) == nullptr || localtime_r(&last, &at_last) == nullptr) return;
    if (!same_day(at_start, tm) || !same_day(at_last, tm) || at_start.tm_hour != 0 || at_start.tm_min != 0 ||
        at_start.tm_sec != 0 || at_last.tm_hour != 23 || at_last.tm_min != 59 || at_last.tm_sec != 59)
        return;
    LocalDay& slot = dos.local_days[uint64_t(day_number(int64_t(start))) % LOCAL_DAY_SLOTS];
    slot.known = true;
    slot.start = int64_t(start);
    slot.date = *date;
}

}  // namespace

void dos_pack_time(time_t t, uint16_t* date, uint16_t* time) {
    // Entries written together share their second: the last time packed from a remembered day
    // is kept as it came out, and the next of the same second needs no arithmetic.
    if (dos.last_packed.known && dos.last_packed.t == int64_t(t)) {
        *date = dos.last_packed.date;
        *time = dos.last_packed.time;
        return;
    }
    pack_time_by_day(t, date, time);
}

namespace {

// The entry with 11-char form `form` in table `slot`, or nullptr.
const NameEntry* entry_in(const Snapshot& s, const char form[11]) {
    const NameEntry* begin = name_pool + s.first;
    const NameEntry* end = begin + s.count;
    const NameEntry* at = std::lower_bound(
        begin, end, form, [](const NameEntry& e, const char* f) { return std::memcmp(e.form, f, 11) < 0; });
    return at == end || std::memcmp(at->form, form, 11) != 0 ? nullptr : at;
}

// Closes the held directories from depth `from` down.
void release_held(int from) {
    for (int i = from; i < dos.held_depth; ++i) {
        close(dos.held[i].fd);
        dos.held[i].fd = -1;
    }
    if (from < dos.held_depth) dos.held_depth = from;
}

}  // namespace

int dos_lookup(int dir_fd, const char form[11], FoundEntry* out) {
    int slot = snapshot_of(dir_fd, false);
    if (slot < 0) return -1;
    const Snapshot& s = dos.slots[slot];
    const NameEntry* e = entry_in(s, form);
    if (e == nullptr) return -1;
    copy_entry(s, *e, out);
    return 0;
}

void dos_mark_changed(uint64_t device, uint64_t inode) {
    for (int i = 0; i < dos.slot_end; ++i) {
        Snapshot& s = dos.slots[i];
        if (s.live && s.device == device && s.inode == inode) s.stale = true;
    }
}

int dos_walk(const DosPath& path, bool keep_last, WalkResult* out) {
    // Only what the walk fills is set: the names past `depth` are never read.
    out->fd = -1;
    out->device = 0;
    out->inode = 0;
    out->depth = 0;
    out->host_path[0] = '\0';
    if (dos.root_fd < 0) return -1;
    // The directory as a list of 11-char forms: the current directory first for a relative path,
    // "." dropped, ".." taking one away but never going above the root.
    char forms[PATH_COMPONENTS][11];
    int depth = 0;
    if (!path.absolute) {
        for (int i = 0; i < dos.current_depth; ++i)
            if (dos_name_to_11(dos.current[i], std::strlen(dos.current[i]), forms[depth++], false) != 0)
                return -1;
    }
    int count = path.count - (keep_last && path.count > 0 ? 1 : 0);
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
    // The walk starts from the drive's own descriptor and goes through the directories held from
    // the last walk while they still stand for the same names; the rest it opens, holding each
    // one it passes through. The caller gets a descriptor of its own: the last directory as
    // opened, or a copy when that is the root or a held directory.
    int fd = dos.root_fd;
    bool owned = false;
    uint32_t host_end = uint32_t(std::strlen(dos.root_host));
    std::memcpy(out->host_path, dos.root_host, host_end + 1);
    for (int i = 0; i < depth; ++i) {
        int slot = snapshot_of(fd, false);
        if (slot < 0) return -1;
        const Snapshot& parent = dos.slots[slot];
        const HeldDirectory& h = dos.held[i];
        if (i < dos.held_depth && h.parent_slot == slot && h.parent_generation == parent.generation &&
            std::memcmp(h.form, forms[i], 11) == 0) {
            fd = h.fd;
            std::memcpy(out->host_path + host_end, dos.held_host + host_end, h.host_end - host_end);
            host_end = h.host_end;
            out->host_path[host_end] = '\0';
            std::memcpy(out->names[out->depth++], h.name, 13);
            continue;
        }
        release_held(i);
        const NameEntry* e = entry_in(parent, forms[i]);
        if (e == nullptr || !(e->attribute & ATTR_DIRECTORY)) return -1;
        const char* host = name_arena + parent.arena_first + e->host;
        if (!append_host(out->host_path, sizeof out->host_path, host)) return -1;
        int next = openat(fd, host, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) return -1;
        host_end = uint32_t(std::strlen(out->host_path));
        std::memcpy(out->names[out->depth++], e->name, 13);
        fd = next;
        if (i == depth - 1) {
            owned = true;  // the directory reached: the caller's
            break;
        }
        // The earlier levels are held, so held_host already reads the same up to here.
        std::memcpy(dos.held_host, out->host_path, host_end + 1);
        dos.held[i] = {next, {}, {}, slot, parent.generation, host_end};
        std::memcpy(dos.held[i].form, forms[i], 11);
        std::memcpy(dos.held[i].name, e->name, 13);
        dos.held_depth = i + 1;
    }
    if (!owned) {
        fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return -1;
    }
    if (fstat(fd, &out->st) != 0) {
        close(fd);
        return -1;
    }
    out->fd = fd;
    out->device = uint64_t(out->st.st_dev);
    out->inode = uint64_t(out->st.st_ino);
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
        if (dos_name_to_11(last, std::strlen(last), form, false) != 0 || dos_lookup(walk.fd, form, &e) != 0 ||
            !append_host(walk.host_path, sizeof walk.host_path, e.host))
            rc = -1;
    }
    close(walk.fd);
    if (rc == 0) {
        if (std::strlen(walk.host_path) + 1 > size) return -1;
        std::strcpy(host_path, walk.host_path);
    }
    return rc;
}

DosCounters dos_counters() {
    return dos.counters;
}

void dos_set_entry_limit(uint32_t entries) {
    dos.entry_limit = (entries == 0 || entries > NAME_POOL_ENTRIES) ? NAME_POOL_ENTRIES : entries;
}

namespace {

// dos_start and dos_start_named: with `drive_root` the root is that directory and the host
// working directory moves to it; without, the root is `named_root`, DELVEX_DRIVE or the working
// directory, in that order (an empty name counts as none).
int start_drive(const char* drive_root, const char* named_root) {
    dos_close_all_files();
    release_held(0);
    if (dos.root_fd >= 0) close(dos.root_fd);
    dos = DosState{};
    dos.racy_ns = racy_ns();
    const char* where = drive_root != nullptr ? drive_root : named_root;
    if (drive_root == nullptr && (where == nullptr || where[0] == '\0')) {
        where = std::getenv("DELVEX_DRIVE");
        if (where == nullptr || where[0] == '\0') where = ".";
    }
    if (realpath(where, dos.root_host) == nullptr)
        return report("cannot use %s as drive C: (%s)", where, strerror(errno));
    int fd = open(dos.root_host, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) close(fd);
        return report("cannot use %s as drive C: (%s)", dos.root_host, strerror(errno));
    }
    dos.root_device = uint64_t(st.st_dev);
    dos.root_inode = uint64_t(st.st_ino);
    if (drive_root != nullptr) {
        if (fchdir(fd) != 0) {
            close(fd);
            return report("cannot enter the drive %s (%s)", dos.root_host, strerror(errno));
        }
        dos.root_fd = fd;
        return 0;
    }
    // The DOS current directory starts where the host working directory lies inside the drive:
    // its host components below the root, each named through its parent's table.
    char cwd[HOST_PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        close(fd);
        return report("cannot read the working directory (%s)", strerror(errno));
    }
    const char* below = nullptr;
    size_t root_length = std::strlen(dos.root_host);
    if (std::strcmp(dos.root_host, "/") == 0)
        below = cwd + 1;
    else if (std::strncmp(cwd, dos.root_host, root_length) == 0 &&
             (cwd[root_length] == '\0' || cwd[root_length] == '/'))
        below = cwd + root_length + (cwd[root_length] == '/' ? 1 : 0);
    if (below == nullptr) {
        close(fd);
        return report("the working directory %s lies outside the drive %s", cwd, dos.root_host);
    }
    dos.root_fd = fd;
    int at = fcntl(fd, F_DUPFD_CLOEXEC, 0);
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
            if (dos.current_depth < PATH_COMPONENTS && lookup_host_name(at, host, &e) == 0 &&
                (e.attribute & ATTR_DIRECTORY) && length + int(std::strlen(e.name)) <= CURRENT_DIR_MAX) {
                next = openat(at, host, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                length += int(std::strlen(e.name));
                std::memcpy(dos.current[dos.current_depth++], e.name, 13);
            }
        }
        close(at);
        at = next;
        below += n;
        while (*below == '/') ++below;
    }
    if (at < 0) {
        close(dos.root_fd);
        dos.root_fd = -1;
        return report(
            "the working directory %s has no DOS name on drive C: (a hidden directory, or deeper than 63 "
            "characters)",
            cwd);
    }
    close(at);
    return 0;
}

}  // namespace

int dos_start(const char* drive_root) {
    return start_drive(drive_root, nullptr);
}

int dos_start_named(const char* named_root) {
    return start_drive(nullptr, named_root);
}

void set_transfer_area(FindResult* target) {
    dos.area = target;
}

namespace {

// True when the 11-char pattern is all '?' ("*.*"), so every name matches.
bool matches_every_name(const char pattern[11]) {
    constexpr uint64_t ANY = 0x3F3F3F3F3F3F3F3Full;
    uint64_t low;
    uint64_t high;
    std::memcpy(&low, pattern, 8);
    std::memcpy(&high, pattern + 3, 8);
    return low == ANY && high == ANY;
}

// Moves the search kept in the transfer area on to its next match and fills the area with it.
// Runs once for every entry a directory search gives, so it reads the search state where it
// lies (layout as in save_state) and writes back only the position, the one part that moves.
// Gives the entry at `position` of table `s` to the area and moves the search past it.
inline int16_t give_entry(FindResult* a, const NameEntry& e, uint32_t next) {
    a->attribute = e.attribute;
    // Time and date as one word: readers of the area take both in one read, which waits for
    // two separate stores to drain but is served straight from one.
    static_assert(offsetof(NameEntry, date) == offsetof(NameEntry, time) + 2);
    static_assert(offsetof(FindResult, date) == offsetof(FindResult, time) + 2);
    uint32_t stamp;
    std::memcpy(&stamp, &e.time, 4);
    std::memcpy(&a->time, &stamp, 4);
    a->size = e.size;
    // NUL-padded to its 13 bytes; stored as 8, 4 and 1 bytes with no overlap, so the caller's
    // word reads of the name take their bytes straight from these stores.
    std::memcpy(a->name, e.name, 8);
    std::memcpy(a->name + 8, e.name + 8, 4);
    a->name[12] = e.name[12];
    a->search_state[6] = uint8_t(next);
    a->search_state[7] = uint8_t(next >> 8);
    a->search_state[8] = uint8_t(next >> 16);
    return 0;
}

__attribute__((noinline)) int16_t advance_in_full(bool first);

// The common step of a listing: a search for every name whose very next entry is given. Kept
// apart from the rest so that this step, taken once per entry, stays a short leaf routine.
int16_t advance(bool first) {
    FindResult* a = area();
    const uint8_t* b = a->search_state;
    uint32_t generation;
    uint16_t slot;
    std::memcpy(&generation, b, 4);
    std::memcpy(&slot, b + 4, 2);
    uint32_t position = uint32_t(b[6]) | uint32_t(b[7]) << 8 | uint32_t(b[8]) << 16;
    if (slot < SNAPSHOT_SLOTS && position >= 2 && generation != 0) {
        Snapshot& s = dos.slots[slot];
        if (s.live && s.generation == generation && position < s.count + 2) {
            const NameEntry& e = name_pool[s.first + position - 2];
            uint8_t refused = (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY) & ~b[20];
            if ((e.attribute & refused) == 0 && matches_every_name(reinterpret_cast<const char*>(b + 9))) {
                s.last_use = ++dos.clock;
                return give_entry(a, e, position + 1);
            }
        }
    }
    return advance_in_full(first);
}

int16_t advance_in_full(bool first) {
    FindResult* a = area();
    uint8_t* b = a->search_state;
    uint32_t generation;
    uint16_t slot;
    std::memcpy(&generation, b, 4);
    std::memcpy(&slot, b + 4, 2);
    uint32_t position = uint32_t(b[6]) | uint32_t(b[7]) << 8 | uint32_t(b[8]) << 16;
    const char* pattern = reinterpret_cast<const char*>(b + 9);
    int16_t none = first ? DOS_FILE_NOT_FOUND : DOS_NO_MORE_FILES;
    if (slot >= SNAPSHOT_SLOTS) return none;
    Snapshot& s = dos.slots[slot];
    if (!s.live || s.generation != generation || generation == 0) return none;
    s.last_use = ++dos.clock;
    uint8_t refused = (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY) & ~b[20];
    uint32_t end = s.count + 2;
    auto found_at = [b](uint32_t next) {
        b[6] = uint8_t(next);
        b[7] = uint8_t(next >> 8);
        b[8] = uint8_t(next >> 16);
    };
    const NameEntry* entries = name_pool + s.first;
    bool every_name = matches_every_name(pattern);
    // "." and "..", which the root has not.
    for (; position < 2; ++position) {
        if (s.is_root || (ATTR_DIRECTORY & refused) != 0) continue;
        if (!every_name && !dos_match_11(pattern, position == 0 ? DOT_FORM : DOTDOT_FORM)) continue;
        a->attribute = ATTR_DIRECTORY;
        a->time = s.dir_time;
        a->date = s.dir_date;
        a->size = 0;
        std::memcpy(a->name, position == 0 ? DOT_NAME : DOTDOT_NAME, sizeof a->name);
        found_at(position + 1);
        return 0;
    }
    for (; position < end; ++position) {
        const NameEntry& e = entries[position - 2];
        if ((e.attribute & refused) != 0) continue;
        if (!every_name && !dos_match_11(pattern, e.form)) continue;
        return give_entry(a, e, position + 1);
    }
    found_at(position);
    return none;
}

}  // namespace

int16_t find_first(const char* pattern, uint16_t mask) {
    FindResult* a = area();
    std::memset(a->search_state, 0, sizeof a->search_state);  // no search until this one starts
    DosPath path;
    if (dos_parse_path(pattern, &path) != 0) return DOS_PATH_NOT_FOUND;
    bool has_name = path.count > 0 && !path.trailing_separator;
    WalkResult walk;
    if (dos_walk(path, has_name, &walk) != 0) return DOS_PATH_NOT_FOUND;
    SearchState st{};
    if (!has_name) {
        close(walk.fd);
        return DOS_FILE_NOT_FOUND;  // "C:\DIR\": no name to match
    }
    const char* last = path.component[path.count - 1];
    if (dos_name_to_11(last, std::strlen(last), st.pattern, true) != 0) {
        close(walk.fd);
        return DOS_PATH_NOT_FOUND;
    }
    int slot = snapshot_of(walk.fd, walk.st, true);  // the walk's stat of the directory it reached
    close(walk.fd);
    if (slot < 0) return DOS_PATH_NOT_FOUND;
    st.generation = dos.slots[slot].generation;
    st.slot = uint16_t(slot);
    st.position = 0;
    st.mask = uint8_t(mask);
    save_state(a, st);
    return advance(true);
}

int16_t find_next() {
    return advance(false);
}

int16_t get_current_drive() {
    return 2;
}

int16_t get_current_directory(int16_t drive, char* buffer) {
    if (buffer == nullptr || (drive != 0 && drive != 3)) return -1;
    size_t used = 0;
    buffer[0] = '\0';
    for (int i = 0; i < dos.current_depth; ++i) {
        size_t n = std::strlen(dos.current[i]);
        if (used + (i > 0 ? 1 : 0) + n + 1 > 64) return -1;
        if (i > 0) buffer[used++] = '\\';
        std::memcpy(buffer + used, dos.current[i], n + 1);
        used += n;
    }
    return 0;
}

int16_t change_directory(const char* text) {
    DosPath path;
    if (dos_parse_path(text, &path) != 0) return -1;
    if (path.count == 0 && !path.absolute) return -1;  // "" or "C:" names no directory
    WalkResult walk;
    if (dos_walk(path, false, &walk) != 0) return -1;
    int length = 0;
    for (int i = 0; i < walk.depth; ++i) length += (i > 0 ? 1 : 0) + int(std::strlen(walk.names[i]));
    int rc = (length <= CURRENT_DIR_MAX && fchdir(walk.fd) == 0) ? 0 : -1;
    close(walk.fd);
    if (rc != 0) return -1;
    dos.current_depth = walk.depth;
    std::memcpy(dos.current, walk.names, sizeof dos.current);
    return 0;
}
