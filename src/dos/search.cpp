// The directory search: find_first and find_next over the name tables. Each search keeps its
// own state in the first 21 bytes of its FindResult (the table's slot and generation, the next
// position, the pattern and the mask), packed and unpacked here only, so several searches may
// be under way at once and a search whose table has been given up ends cleanly.
#include <errno.h>

#include <cstddef>
#include <cstring>

#include "dos/dos_internal.h"

namespace {

const char DOT_FORM[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
const char DOTDOT_FORM[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
const char DOT_NAME[13] = ".";  // the rest NUL, as in every NameEntry::name
const char DOTDOT_NAME[13] = "..";

// The search state in FindResult::search_state: 4 generation, 2 slot, 3 position, 11 pattern,
// 1 mask.
struct SearchState {
    uint32_t generation;
    uint16_t slot;
    uint32_t position;  // next place to look at: 0 ".", 1 "..", 2 + k entry k
    char pattern[11];
    uint8_t mask;
};
constexpr size_t STATE_GENERATION = 0;
constexpr size_t STATE_SLOT = 4;
constexpr size_t STATE_POSITION = 6;
constexpr size_t STATE_PATTERN = 9;
constexpr size_t STATE_MASK = 20;
static_assert(STATE_MASK + 1 == sizeof FindResult{}.search_state);

void pack_state(FindResult* a, const SearchState& st) {
    uint8_t* b = a->search_state;
    std::memcpy(b + STATE_GENERATION, &st.generation, 4);
    std::memcpy(b + STATE_SLOT, &st.slot, 2);
    b[STATE_POSITION] = uint8_t(st.position);
    b[STATE_POSITION + 1] = uint8_t(st.position >> 8);
    b[STATE_POSITION + 2] = uint8_t(st.position >> 16);
    std::memcpy(b + STATE_PATTERN, st.pattern, 11);
    b[STATE_MASK] = st.mask;
}

// The parts of the state a step reads; the pattern stays where it lies.
inline void unpack_state(const FindResult* a, uint32_t* generation, uint16_t* slot, uint32_t* position) {
    const uint8_t* b = a->search_state;
    std::memcpy(generation, b + STATE_GENERATION, 4);
    std::memcpy(slot, b + STATE_SLOT, 2);
    *position = uint32_t(b[STATE_POSITION]) | uint32_t(b[STATE_POSITION + 1]) << 8 |
                uint32_t(b[STATE_POSITION + 2]) << 16;
}
inline const char* state_pattern(const FindResult* a) {
    return reinterpret_cast<const char*>(a->search_state + STATE_PATTERN);
}
inline uint8_t state_mask(const FindResult* a) {
    return a->search_state[STATE_MASK];
}
// The position is the one part of the state that moves.
inline void set_position(FindResult* a, uint32_t next) {
    a->search_state[STATE_POSITION] = uint8_t(next);
    a->search_state[STATE_POSITION + 1] = uint8_t(next >> 8);
    a->search_state[STATE_POSITION + 2] = uint8_t(next >> 16);
}

FindResult* area() {
    return dos.area != nullptr ? dos.area : &dos.own_area;
}

// Gives entry `e` to the area and moves the search past it, to `next`.
inline int16_t give_entry(FindResult* a, const NameEntry& e, uint32_t next) {
    a->attribute = e.attribute;
    static_assert(offsetof(NameEntry, date) == offsetof(NameEntry, time) + 2);
    static_assert(offsetof(FindResult, date) == offsetof(FindResult, time) + 2);
    uint32_t stamp;  // time and date together
    std::memcpy(&stamp, &e.time, 4);
    std::memcpy(&a->time, &stamp, 4);
    a->size = e.size;
    // NUL-padded to its 13 bytes; stored as 8, 4 and 1 bytes, the widths the index builder
    // reads a name in.
    std::memcpy(a->name, e.name, 8);
    std::memcpy(a->name + 8, e.name + 8, 4);
    a->name[12] = e.name[12];
    set_position(a, next);
    return 0;
}

__attribute__((noinline)) int16_t advance_in_full(bool first, uint32_t generation, uint16_t slot,
                                                  uint32_t position);

// The common step of a listing: a search for every name whose very next entry is given. Kept
// apart from the rest so that this step, taken once per entry, stays a short leaf routine.
int16_t advance(bool first) {
    FindResult* a = area();
    uint32_t generation;
    uint16_t slot;
    uint32_t position;
    unpack_state(a, &generation, &slot, &position);
    if (slot < SNAPSHOT_SLOTS && position >= 2 && generation != 0) {
        Snapshot& s = dos.slots[slot];
        if (s.live && s.generation == generation && position < s.count + 2) {
            const NameEntry& e = name_pool[s.first + position - 2];
            uint8_t refused = (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY) & ~state_mask(a);
            if ((e.attribute & refused) == 0 && dos_matches_every_name(state_pattern(a))) {
                s.last_use = ++dos.clock;
                return give_entry(a, e, position + 1);
            }
        }
    }
    return advance_in_full(first, generation, slot, position);
}

// The rest of a listing, from the state `advance` has unpacked.
int16_t advance_in_full(bool first, uint32_t generation, uint16_t slot, uint32_t position) {
    FindResult* a = area();
    const char* pattern = state_pattern(a);
    int16_t none = first ? DOS_FILE_NOT_FOUND : DOS_NO_MORE_FILES;
    if (slot >= SNAPSHOT_SLOTS) return none;
    Snapshot& s = dos.slots[slot];
    if (!s.live || s.generation != generation || generation == 0) return none;
    s.last_use = ++dos.clock;
    uint8_t refused = (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY) & ~state_mask(a);
    uint32_t end = s.count + 2;
    const NameEntry* entries = name_pool + s.first;
    bool every_name = dos_matches_every_name(pattern);
    // "." and "..", which the root has not.
    for (; position < 2; ++position) {
        if (s.is_root || (ATTR_DIRECTORY & refused) != 0) continue;
        if (!every_name && !dos_match_11(pattern, position == 0 ? DOT_FORM : DOTDOT_FORM)) continue;
        a->attribute = ATTR_DIRECTORY;
        a->time = s.dir_time;
        a->date = s.dir_date;
        a->size = 0;
        std::memcpy(a->name, position == 0 ? DOT_NAME : DOTDOT_NAME, sizeof a->name);
        set_position(a, position + 1);
        return 0;
    }
    for (; position < end; ++position) {
        const NameEntry& e = entries[position - 2];
        if ((e.attribute & refused) != 0) continue;
        if (!every_name && !dos_match_11(pattern, e.form)) continue;
        return give_entry(a, e, position + 1);
    }
    set_position(a, position);
    return none;
}

}  // namespace

void set_transfer_area(FindResult* target) {
    dos.area = target;
}

int16_t dos_failed_search(int16_t otherwise) {
    const int error = dos.search_fault;
    if (error == 0) return otherwise;
    dos.last_errno = error;
    if (error == EMFILE || error == ENFILE) return DOS_TOO_MANY_OPEN_FILES;
    if (error == ENOMEM) return DOS_INSUFFICIENT_MEMORY;
    return DOS_READ_FAULT;
}

namespace {

int16_t search_first(const char* pattern, uint16_t mask) {
    FindResult* a = area();
    std::memset(a->search_state, 0, sizeof a->search_state);  // no search until this one starts
    // The listing before this one may be given up to make room for the tables this one needs.
    dos.listing_slot = -1;
    DosPath path;
    if (dos_parse_path(pattern, &path) != 0) return DOS_PATH_NOT_FOUND;
    bool has_name = path.count > 0 && !path.trailing_separator;
    SearchState st{};
    const char* last = has_name ? path.component[path.count - 1] : "";
    const bool pattern_ok = has_name && dos_name_to_11(last, std::strlen(last), st.pattern, true) == 0;
    // A walk listing (every entry of every kind, as the index builder asks of each directory it
    // walks) has the subdirectories it gives read ahead, for the walk's next listings; any other
    // search ends the read-ahead of the walk before it.
    bool walk_listing = pattern_ok && dos_walk_listing(st.pattern, uint8_t(mask));
    WalkResult walk;
    if (dos_walk(path, has_name, &walk, false, walk_listing) != 0)
        return dos_failed_search(DOS_PATH_NOT_FOUND);
    if (!has_name) {
        dos_host.close(walk.fd);
        return DOS_FILE_NOT_FOUND;  // "C:\DIR\": no name to match
    }
    if (!pattern_ok) {
        dos_host.close(walk.fd);
        return DOS_PATH_NOT_FOUND;
    }
    if (!walk_listing) dos_read_ahead_drop();
    // The walk's stat of the directory it reached, and what it claimed of the read-ahead.
    int slot = dos_table_of(walk.fd, walk.st, st.pattern, uint8_t(mask), &walk);
    if (slot >= 0 && walk_listing)
        dos_read_ahead_below(walk, slot);
    else
        dos_host.close(walk.fd);
    // A listing that left out what it could not read is no listing of the directory.
    if (slot < 0 || dos.search_fault != 0) return dos_failed_search(DOS_PATH_NOT_FOUND);
    dos.listing_slot = slot;
    dos.listing_generation = dos.slots[slot].generation;
    st.generation = dos.slots[slot].generation;
    st.slot = uint16_t(slot);
    st.position = 0;
    st.mask = uint8_t(mask);
    pack_state(a, st);
    return advance(true);
}

}  // namespace

void dos_ease_resources() {
    dos_read_ahead_fall_back();
    dos_release_held(0);
    dos.holding = false;
}

int16_t find_first(const char* pattern, uint16_t mask) {
    dos.search_fault = 0;
    int16_t rc = search_first(pattern, mask);
    if (dos_search_fault(rc) && dos_short_of(dos.search_fault) && (dos_read_ahead_on() || dos.holding)) {
        // Short of descriptors or memory: what the read-ahead and the held directories take is
        // given back, and the search made once more on this thread alone.
        dos_ease_resources();
        dos.search_fault = 0;
        rc = search_first(pattern, mask);
    }
    return rc;
}

int16_t find_next() {
    return advance(false);
}
