// The name pool: every cached name table lies in one array of entries and one arena of host
// names, each table a contiguous range, the table being read always the last. Room is made by
// giving tables up and closing the holes they leave.
#include <algorithm>
#include <cstring>

#include "dos/dos_internal.h"

NameEntry name_pool[NAME_POOL_ENTRIES];
char name_arena[NAME_ARENA_BYTES];

namespace {

bool is_listing(int slot) {
    return slot == dos.listing_slot && dos.slots[slot].generation == dos.listing_generation;
}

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

// The least recently used live table other than `except` and the listing under way, or -1.
int least_recent(int except) {
    int victim = -1;
    for (int i = 0; i < dos.slot_end; ++i) {
        const Snapshot& s = dos.slots[i];
        if (s.live && i != except && !is_listing(i) &&
            (victim < 0 || s.last_use < dos.slots[victim].last_use))
            victim = i;
    }
    return victim;
}

// The table to give up next while making room for `building`, or -1. Superseded tables go
// first. A table listing no directory is never needed again to reach a deeper one, while a
// parent's is needed by every search below it: so of those without subdirectories the one lying
// last in the pool goes next (the compaction after it then has the least to move), except the
// most recently used table of all (the one a search is most likely going through), those with
// this layer's own changes beside them (the working directory's, which would be read again for
// the next of them) and the large table kept (`kept`, -1 for none). Parents are given up, least
// recently used first, only when the pool's ceiling requires it (`at_ceiling`), never for the
// working size: a breadth-first walk thus keeps the tables of the directories it has still to
// enter below, and reads no directory twice. The table of the listing under way is never given
// up: its search would end early.
int next_victim(int building, int kept, bool at_ceiling) {
    int newest = -1;
    for (int i = 0; i < dos.slot_end; ++i) {
        const Snapshot& s = dos.slots[i];
        if (s.live && i != building && !is_listing(i) && s.stale) return i;
        if (s.live && i != building && (newest < 0 || s.last_use > dos.slots[newest].last_use)) newest = i;
    }
    int victim = -1;
    for (int i = 0; i < dos.slot_end; ++i) {
        const Snapshot& s = dos.slots[i];
        if (s.live && !s.has_directories && !s.own_changes && i != building && i != newest && i != kept &&
            !is_listing(i) && (victim < 0 || s.first > dos.slots[victim].first))
            victim = i;
    }
    if (victim >= 0 || !at_ceiling) return victim;
    return least_recent(building);
}

// The table larger than the working size that is kept beside it, or -1: of those live, current
// and whole (a truncated one is read again on every use), the one used last. A large directory
// walked by every rebuild (or listed again and again) is then refreshed from its table, its
// stats shared among the threads, instead of read and named anew each time a small table after
// it asks for the working size back. Its memory was taken when it was read; the small tables
// after it take at most the working size more.
int large_kept(int building, uint32_t entry_cap, uint32_t working_bytes) {
    int kept = -1;
    for (int i = 0; i < dos.slot_end; ++i) {
        const Snapshot& s = dos.slots[i];
        bool large = s.count > entry_cap * 3 / 4 || s.arena_length > working_bytes * 3 / 4;
        if (s.live && !s.stale && !s.truncated && large && i != building &&
            (kept < 0 || s.last_use > dos.slots[kept].last_use))
            kept = i;
    }
    return kept;
}

bool fits(uint32_t entries, uint32_t bytes) {
    return dos.entries_used + entries <= dos.entry_limit && dos.arena_used + bytes <= NAME_ARENA_BYTES;
}

}  // namespace

bool dos_reserve(int building, uint32_t count, uint32_t bytes) {
    uint32_t entry_cap = dos.working_entries < dos.entry_limit ? dos.working_entries : dos.entry_limit;
    const uint32_t WORKING_BYTES = dos.working_entries * WORKING_BYTES_PER_ENTRY;
    const Snapshot& b = dos.slots[building];
    const int kept = large_kept(building, entry_cap, WORKING_BYTES);
    const uint32_t kept_entries = kept >= 0 ? dos.slots[kept].count : 0;
    const uint32_t kept_bytes = kept >= 0 ? dos.slots[kept].arena_length : 0;
    bool in_working = dos.entries_used + count <= entry_cap + kept_entries &&
                      dos.arena_used + bytes <= WORKING_BYTES + kept_bytes;
    // The table being read is always the last; at the start of the pool it is the only one.
    if (fits(count, bytes) && (in_working || b.first == 0)) return true;
    uint32_t entries = 0;  // what the live tables hold once the holes are closed
    uint32_t arena = 0;
    for (int i = 0; i < dos.slot_end; ++i) {
        const Snapshot& s = dos.slots[i];
        if (!s.live) continue;
        entries += s.count;
        arena += s.arena_length;
    }
    // Tables are given up, all together, until a quarter of the working size is free besides
    // the room asked for, and the holes are closed in one compaction: a walk over many
    // directories keeps reusing memory still in the caches, and a large directory does not
    // compact once per batch. A table too large for the working size takes what it needs of
    // the whole pool instead, and the others are given up only as far as that requires; once
    // read, the one used last of such tables is kept beside the working size (large_kept).
    bool large = b.count + count > entry_cap * 3 / 4 || b.arena_length + bytes > WORKING_BYTES * 3 / 4;
    uint32_t want_entries =
        large ? dos.entry_limit : std::min(entry_cap * 3 / 4 + kept_entries, dos.entry_limit);
    uint32_t want_bytes =
        large ? NAME_ARENA_BYTES : std::min(WORKING_BYTES * 3 / 4 + kept_bytes, NAME_ARENA_BYTES);
    while (entries + count > want_entries || arena + bytes > want_bytes) {
        bool at_ceiling = entries + count > dos.entry_limit || arena + bytes > NAME_ARENA_BYTES;
        // At the ceiling the large table kept goes like any other.
        int victim = next_victim(building, at_ceiling ? -1 : kept, at_ceiling);
        if (victim < 0) break;
        entries -= dos.slots[victim].count;
        arena -= dos.slots[victim].arena_length;
        dos.slots[victim].live = false;
    }
    compact(building);
    return fits(count, bytes);
}

int dos_claim_slot() {
    int slot = -1;
    for (int i = 0; i < dos.slot_end && slot < 0; ++i)
        if (!dos.slots[i].live) slot = i;
    if (slot < 0 && dos.slot_end < SNAPSHOT_SLOTS) slot = dos.slot_end++;  // every later slot is free
    if (slot < 0) slot = least_recent(-1);  // its entries become a hole until the next compaction
    if (slot < 0) slot = 0;                 // only the listing is cached: it goes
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

void dos_drop_building(int slot) {
    Snapshot& s = dos.slots[slot];
    dos.entries_used = s.first;  // the table being read is always the last one
    dos.arena_used = s.arena_first;
    s.live = false;
}
