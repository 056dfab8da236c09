// The index scan: the records of index.dir as held in memory (read again whenever the file
// changed), every record that is not a directory run through the chain of match tests, and the
// hits gathered in found_list (the first 512 held, all counted).
#include <bit>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <utility>

#include "dos/dos.h"
#include "forms/forms.h"
#include "index/index.h"
#include "search/search.h"

constinit ScanState scan_state{};

// Run in this order: the cheap integer tests first, the name last.
constexpr MatchPredicate match_tests[MATCH_TEST_COUNT] = {
    match_date,  // 1 the date range
    match_time,  // 2 the time-of-day range
    match_path,  // 3 the directories PATH selected
    match_any,   // 4 always passes
    match_name,  // 5 the name patterns
};

namespace {

constexpr uint8_t ATTR_PASSED_OVER = ATTR_DIRECTORY | 0x40;

// The name's length and the position of its first dot (-1 for none), found a word at a time:
// the 13 name bytes are read as bytes 0..7 and 8..12, with three zero bytes above the last, so
// a name that fills all 13 bytes without a NUL ends at its 13th.
struct NameSplit {
    int length;
    int dot;
    uint64_t low;   // name bytes 0..7
    uint64_t high;  // name bytes 8..12, zero above
};

constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Full;
constexpr uint64_t EVERY_BYTE = 0x0101010101010101ull;

// 0x80 in every byte of v that is zero and 0 in every other; exact, as no carry crosses a byte.
inline uint64_t zero_bytes(uint64_t v) {
    return ~(((v & LOW7) + LOW7) | v | LOW7);
}
// The index of the lowest byte marked in a non-zero mask.
inline int first_marked(uint64_t mask) {
    return std::countr_zero(mask) >> 3;
}
// A mask of zero_bytes as one bit per byte: bit j for byte j.
inline uint32_t marked_bits(uint64_t mask) {
    return uint32_t(((mask >> 7) * 0x0102040810204080ull) >> 56);
}

// The 13 name bytes as the two words of a NameSplit; length and dot not yet found.
inline NameSplit load_name(const char* name) {
    static_assert(sizeof(IndexRecord::name) == 13);
    NameSplit split{0, -1, 0, 0};
    std::memcpy(&split.low, name, 8);
    // Bytes 5..12 in one read, shifted down to leave 8..12 with zeros above: one load, and
    // nothing read outside the name.
    std::memcpy(&split.high, name + 5, 8);
    split.high >>= 24;
    return split;
}

// Finds the length and the first dot of a loaded name.
inline void measure_name(NameSplit& split) {
    const uint64_t low = split.low;
    const uint64_t high = split.high;
    uint64_t ends_low = zero_bytes(low);
    int length = ends_low ? first_marked(ends_low) : 8 + first_marked(zero_bytes(high));
    uint64_t dots_low = zero_bytes(low ^ ('.' * EVERY_BYTE));
    uint64_t dots_high = zero_bytes(high ^ ('.' * EVERY_BYTE));
    int dot = dots_low ? first_marked(dots_low) : dots_high ? 8 + first_marked(dots_high) : -1;
    split.length = length;
    split.dot = dot < length ? dot : -1;
}

// The positions 0..15 of the loaded name (13..15 always zero bytes) that hold the character
// repeated in every byte of `c`, one bit each.
inline uint32_t positions_of(const NameSplit& split, uint64_t c) {
    return marked_bits(zero_bytes(split.low ^ c)) | marked_bits(zero_bytes(split.high ^ c)) << 8;
}

// False when pattern `part` cannot fit anywhere in the name, whatever its parts: a quick look
// that lets most names go before they are split. A contains-pattern needs its last compared
// character somewhere in the name (the last, as names that share a beginning are the usual
// case); an exact FILE NAME needs its characters at the very start. True says nothing.
inline bool may_fit(int part, const NameSplit& split) {
    if (scan_state.pattern_length[part] == 0 || scan_state.pattern_mask[part] == 0) return true;
    if (scan_state.pattern_exact[part])
        return part != 0 || ((split.low ^ scan_state.pattern_bytes[0]) & scan_state.pattern_mask[0]) == 0;
    const uint64_t c = scan_state.probe_bytes[part][1];
    return (zero_bytes(split.low ^ c) | zero_bytes(split.high ^ c)) != 0;
}

// The `width` (1..8) name bytes from `at` (0..12) as one word, lowest byte first.
inline uint64_t name_window(const NameSplit& name, int at) {
    if (at == 0) return name.low;
    if (at < 8) return name.low >> (8 * at) | name.high << (64 - 8 * at);
    return name.high >> (8 * (at - 8));
}

// Tests the name part of `length` characters from `start` (a length of -1 stands for a part
// the name does not have) against pattern `part`. The pattern's characters and the mask of those
// compared are one word each (set up by scan_index), so every start position is one compare; a
// contains-pattern first finds, all positions at once, where its first and its last compared
// character occur, and compares only the starts those leave (in order, so the first fit is the
// same).
inline bool part_fits(int part, const NameSplit& split, int start, int length) {
    const int l = scan_state.pattern_length[part];
    if (l == 0) return true;
    if (l > length) return false;
    const uint64_t want = scan_state.pattern_bytes[part];
    const uint64_t mask = scan_state.pattern_mask[part];
    if (scan_state.pattern_exact[part])
        return length == l && ((name_window(split, start) ^ want) & mask) == 0;
    // A pattern of nothing but '?' fits every part as long as itself.
    if (mask == 0) return true;
    // Starts from the part's first character to its length - l, taken where both the first and
    // the last compared character of the pattern (at probe_at[part][0] and [1] in it) occur in
    // the name; those left are compared whole.
    const uint64_t c0 = scan_state.probe_bytes[part][0];
    const uint64_t c1 = scan_state.probe_bytes[part][1];
    const int p0 = scan_state.probe_at[part][0];
    const int p1 = scan_state.probe_at[part][1];
    if (start + length <= 8) {
        // The whole part lies in the name's first word: the marks stay one per byte there.
        const uint64_t both = (zero_bytes(split.low ^ c0) >> (8 * (start + p0))) &
                              (zero_bytes(split.low ^ c1) >> (8 * (start + p1)));
        for (uint64_t marks = both & (~0ull >> (64 - 8 * (length - l + 1))); marks != 0; marks &= marks - 1) {
            const int i = start + first_marked(marks);
            if (((name_window(split, i) ^ want) & mask) == 0) return true;
        }
        return false;
    }
    const uint32_t seen0 = positions_of(split, c0);
    const uint32_t seen1 = positions_of(split, c1);
    const uint32_t span = (2u << (length - l)) - 1u;  // length - l <= 12
    uint32_t starts = (seen0 >> (start + p0)) & (seen1 >> (start + p1)) & span;
    for (; starts != 0; starts &= starts - 1) {
        const int i = start + std::countr_zero(starts);
        if (((name_window(split, i) ^ want) & mask) == 0) return true;
    }
    return false;
}

// The word and mask of pattern `part` for part_fits. An exact pattern compares all of its
// characters ('?' only stands for itself there); a contains-pattern skips its '?'. Patterns
// are at most 8 characters (FILE NAME) or 3 (extension).
void prepare_pattern_word(int part, const char* text) {
    const NamePattern& pattern = criteria.name_patterns[part];
    uint64_t bytes = 0;
    uint64_t mask = 0;
    int length = pattern.pattern_length < 8 ? pattern.pattern_length : 8;
    int first = -1;
    int last = -1;
    for (int t = length - 1; t >= 0; --t) {
        bool compared = pattern.exact || text[t] != '?';
        bytes = bytes << 8 | uint8_t(text[t]);
        mask = mask << 8 | (compared ? 0xFFu : 0u);
        if (compared) first = t;
        if (compared && last < 0) last = t;
    }
    if (first < 0) first = last = 0;
    scan_state.pattern_length[part] = pattern.pattern_length;
    scan_state.pattern_exact[part] = pattern.exact != 0;
    scan_state.pattern_bytes[part] = bytes;
    scan_state.pattern_mask[part] = mask;
    scan_state.probe_at[part][0] = int16_t(first);
    scan_state.probe_at[part][1] = int16_t(last);
    scan_state.probe_bytes[part][0] = uint8_t(bytes >> (8 * first)) * EVERY_BYTE;
    scan_state.probe_bytes[part][1] = uint8_t(bytes >> (8 * last)) * EVERY_BYTE;
}

// Runs the tests of match_tests in table order; the first that fails ends the testing of the
// record. The table is constant, so each call is direct and the tests can be inlined.
template <size_t... I>
inline bool passes_all(std::index_sequence<I...>) {
    return ((match_tests[I]() == 0) && ...);
}

}  // namespace

const IndexRecord& record_under_test() {
    return *scan_state.record;
}

// A packed date orders like (year, month, day) compared field by field, because the month
// (4 bits) and the day (5 bits) never overflow into the field above. The range ends taken from
// the criteria are put into the same order once per scan, so the test compares one number with
// two, with both ends inclusive, year first, then month, then day. Months and days of the
// criteria are never negative and stay below 16 and 32 (field_limits), so their keys keep that
// order too.
static int32_t date_key(int32_t year, int32_t month, int32_t day) {
    return (year - 1980) * 512 + month * 32 + day;
}
// The same for the time of day without its seconds: the hour (5 bits) and the minute (6 bits).
static int32_t time_key(int32_t hour, int32_t minute) {
    return hour * 64 + minute;
}

int16_t match_date() {
    int32_t key = record_under_test().date;
    return key < scan_state.first_date || key > scan_state.last_date ? -1 : 0;
}

int16_t match_time() {
    int32_t key = record_under_test().time >> 5;
    return key < scan_state.first_time || key > scan_state.last_time ? -1 : 0;
}

// Membership in path_matches, looked up in the table scan_index builds from it: the same
// answer as a search of the list, in one step per record. An index beyond the path table is
// never selected.
int16_t match_path() {
    uint16_t p = record_under_test().path_index;
    return p < PATH_MAX_COUNT && scan_state.path_selected[p] ? 0 : -1;
}

int16_t match_any() {
    return 0;
}

namespace {

// The name test itself, inlined into the scan's loop (match_name, its entry in match_tests, is
// a call of it).
[[gnu::always_inline]] inline int16_t name_test(const char* name) {
    if (scan_state.pattern_length[0] == 0 && scan_state.pattern_length[1] == 0) return 0;

    NameSplit split = load_name(name);
    if (!may_fit(0, split) || !may_fit(1, split)) return -1;
    // A name that fills all 13 bytes without a NUL is read as its 13 characters.
    measure_name(split);
    const int length = split.length;
    const int base_length = split.dot < 0 ? length : split.dot;
    const int ext_length = split.dot < 0 ? -1 : length - split.dot - 1;
    const int ext_start = split.dot < 0 ? length : split.dot + 1;

    if (!part_fits(1, split, ext_start, ext_length)) return -1;
    if (!part_fits(0, split, 0, base_length)) return -1;
    return 0;
}

}  // namespace

void prepare_match_keys() {
    scan_state.first_date = date_key(criteria.start_year, criteria.start_month, criteria.start_day);
    scan_state.last_date = date_key(criteria.end_year, criteria.end_month, criteria.end_day);
    scan_state.first_time = time_key(criteria.start_hour, criteria.start_minute);
    scan_state.last_time = time_key(criteria.end_hour, criteria.end_minute);
    prepare_pattern_word(0, file_name_text);
    prepare_pattern_word(1, extension_text);
}

int16_t match_name() {
    return name_test(record_under_test().name);
}

namespace {

// The record under test is a hit: held in found_list or handed to `each_hit`, and counted.
inline void take_hit(const IndexRecord& r, HitRoutine each_hit, uint32_t* found) {
    if (each_hit != nullptr)
        each_hit(r);
    else if (*found < FOUND_MAX)
        found_list.records[*found] = r;
    ++*found;
}

// Runs the records from `from` to `to` through the tests, as scan_index describes, with every
// test inlined into the loop.
[[gnu::flatten]] void scan_records(const IndexRecord* from, const IndexRecord* to, HitRoutine each_hit,
                                   uint32_t* matches) {
    uint32_t found = *matches;
    for (const IndexRecord* r = from; r != to; ++r) {
        if ((r->attribute & ATTR_PASSED_OVER) != 0) continue;
        // A name that cannot fit fails the chain whatever the other tests say: passed over first.
        if (name_test(r->name) != 0) continue;
        scan_state.record = r;
        if (passes_all(std::make_index_sequence<MATCH_TEST_COUNT>{})) take_hit(*r, each_hit, &found);
    }
    *matches = found;
}

// The same over the first `count` held records. A name that cannot fit the name patterns fails
// the chain whatever the other tests say, so it is passed over on the front half alone; only the
// other records are put together whole and run through the chain, in its order.
[[gnu::flatten]] void scan_held(uint32_t count, HitRoutine each_hit, uint32_t* matches) {
    static_assert(offsetof(IndexRecord, attribute) < HALF_RECORD && offsetof(IndexRecord, name) == 0);
    uint32_t found = *matches;
    IndexRecord whole;
    scan_state.record = &whole;
    for (uint32_t k = 0; k < count; ++k) {
        const unsigned char* front = held_fronts[k].bytes;
        if ((front[offsetof(IndexRecord, attribute)] & ATTR_PASSED_OVER) != 0) continue;
        if (name_test(reinterpret_cast<const char*>(front)) != 0) continue;
        std::memcpy(&whole, front, HALF_RECORD);
        std::memcpy(reinterpret_cast<unsigned char*>(&whole) + HALF_RECORD, held_backs[k].bytes, HALF_RECORD);
        if (passes_all(std::make_index_sequence<MATCH_TEST_COUNT>{})) take_hit(whole, each_hit, &found);
    }
    *matches = found;
}

// The records of index.dir, at most `count`: from the held tables, or, for a process that
// searches once, read a block of index_chunk at a time and held nowhere. An index.dir shorter
// than `count` records ends the scan at its last whole record: nothing beyond what the file held
// is ever tested. Returns the records examined, or -1 when index.dir cannot be opened.
int32_t scan_index_records(uint32_t count, HitRoutine each_hit, uint32_t* matches) {
    if (!held_index.search_once) {
        if (hold_index_file() != 0) return -1;
        if (count > held_index.records) count = held_index.records;
        scan_held(count, each_hit, matches);
        return int32_t(count);
    }
    const int16_t handle = open_file(INDEX_DIR);
    if (handle < 0) return -1;
    uint32_t examined = 0;
    while (examined < count) {
        const int32_t got = read_file(handle, index_chunk, CHUNK_BYTES);
        uint32_t block = got > 0 ? uint32_t(got) / uint32_t(sizeof(IndexRecord)) : 0;
        if (block == 0) break;
        if (block > count - examined) block = count - examined;
        scan_records(index_chunk, index_chunk + block, each_hit, matches);
        examined += block;
        if (got < CHUNK_BYTES) break;
    }
    close_file(handle);
    return int32_t(examined);
}

}  // namespace

int16_t scan_index(HitRoutine each_hit) {
    // path.dir and index.dir are looked at under the readers' lock, which no rebuild or save
    // holds meanwhile: the pair read or held is one generation, whole. Not locked: nothing is read
    // or changed.
    if (lock_index_files_shared() == NOT_LOCKED) {
        scan_state.locked_out = true;
        return NOT_LOCKED;
    }
    reload_path_file();
    scan_state = ScanState{};
    for (uint16_t k = 0; k < criteria.path_match_count && k < PATH_MAX_COUNT; ++k) {
        uint16_t p = criteria.path_matches[k];
        if (p < PATH_MAX_COUNT) scan_state.path_selected[p] = 1;
    }

    prepare_match_keys();

    uint32_t matches = 0;
    const int32_t examined = scan_index_records(path_header.record_count, each_hit, &matches);
    if (examined < 0) {
        unlock_index_files();
        show_message("Can't open index file");
        return -1;
    }
    scan_state.examined = uint16_t(examined);
    scan_state.matches = uint16_t(matches);
    found_list.count = scan_state.matches;
    unlock_index_files();
    return int16_t(scan_state.matches);
}
