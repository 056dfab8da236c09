// The index scan: the records of index.dir as held in memory (read again whenever the file
// changed), every record that is not a directory run through the chain of match tests, and the
// hits gathered in found_list (the first 512 held, all counted).
#include <cstddef>
#include <cstring>
#include <iterator>
#include <utility>

#include "dos/dos.h"
#include "forms/forms.h"
#include "index/index.h"
#include "search/record_tests.h"
#include "search/search.h"
#include "search/split_scan.h"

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

using namespace record_tests;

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
    for (int t = 0; t < length; ++t)
        if (pattern.exact || text[t] != '?') scan_state.sieve_need |= character_bit(uint8_t(text[t]));
}

// Runs the tests of match_tests in table order; the first that fails ends the testing of the
// record. The table is constant, so each call is direct and the tests can be inlined.
template <size_t... I>
inline bool passes_all(const IndexRecord& r, std::index_sequence<I...>) {
    return ((match_tests[I](r) == 0) && ...);
}

}  // namespace

// The range ends taken from the criteria are put into the order of the packed words once per
// scan (see date_in_range), so the test compares one number with two, year first, then month,
// then day. Months and days of the criteria are never negative and stay below 16 and 32
// (field_limits), so their keys keep that order too.
static int32_t date_key(int32_t year, int32_t month, int32_t day) {
    return (year - 1980) * 512 + month * 32 + day;
}
// The same for the time of day without its seconds: the hour (5 bits) and the minute (6 bits).
static int32_t time_key(int32_t hour, int32_t minute) {
    return hour * 64 + minute;
}

int16_t match_date(const IndexRecord& record) {
    return date_in_range(record) ? 0 : -1;
}

int16_t match_time(const IndexRecord& record) {
    return time_in_range(record) ? 0 : -1;
}

// Membership in path_matches, looked up in the table scan_index builds from it: the same
// answer as a search of the list, in one step per record. An index beyond the path table is
// never selected.
int16_t match_path(const IndexRecord& record) {
    uint16_t p = record.path_index;
    return p < PATH_MAX_COUNT && scan_state.path_selected[p] ? 0 : -1;
}

int16_t match_any(const IndexRecord&) {
    return 0;
}

void prepare_match_keys() {
    scan_state.first_date = date_key(criteria.start_year, criteria.start_month, criteria.start_day);
    scan_state.last_date = date_key(criteria.end_year, criteria.end_month, criteria.end_day);
    scan_state.first_time = time_key(criteria.start_hour, criteria.start_minute);
    scan_state.last_time = time_key(criteria.end_hour, criteria.end_minute);
    scan_state.sieve_need = SIEVE_TAKEN;
    prepare_pattern_word(0, file_name_text);
    prepare_pattern_word(1, extension_text);
}

int16_t match_name(const IndexRecord& record) {
    return record_tests::name_test(record.name);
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
        if (passes_all(*r, std::make_index_sequence<MATCH_TEST_COUNT>{})) take_hit(*r, each_hit, &found);
    }
    *matches = found;
}

// The bits of the hits of the held records, for a scan that hands every hit on.
uint64_t held_marks[(RECORD_LIMIT + 63) / 64];

// One part of the scan of the held records. A name that cannot fit the name patterns fails the
// chain whatever the other tests say, so it is passed over on the front half alone; only the
// other records are put together whole and run through the chain, in its order.
[[gnu::flatten]] void scan_held_part(int part, int parts) {
    static_assert(offsetof(IndexRecord, attribute) < HALF_RECORD && offsetof(IndexRecord, name) == 0);
    scan_part(part, parts, [](uint32_t k) {
        const unsigned char* front = held_halves[2 * size_t(k)].bytes;
        if ((front[offsetof(IndexRecord, attribute)] & ATTR_PASSED_OVER) != 0) return false;
        if (name_test(reinterpret_cast<const char*>(front)) != 0) return false;
        IndexRecord whole;
        std::memcpy(&whole, front, sizeof whole);
        return passes_all(whole, std::make_index_sequence<MATCH_TEST_COUNT>{});
    });
}

// The same over the first `count` held records, split into parts when they are many.
void scan_held(uint32_t count, HitRoutine each_hit, uint32_t* matches) {
    split_scan.fronts = held_halves;
    split_scan.backs = held_halves + 1;
    split_scan.half_stride = 2;
    split_scan.sieve = nullptr;
    split_scan.slices = &held_sieve_slices[0][0];
    split_scan.slice_words = HELD_SIEVE_WORDS;
    split_scan.records = count;
    split_scan.marks = each_hit != nullptr ? held_marks : nullptr;
    *matches += run_split_scan(scan_held_part, each_hit);
}

// The block a process that searches once reads index.dir by: the most records one read can
// give (a read counts up to 65,535 bytes), a quarter of the reads of the rebuild's chunk.
constexpr uint16_t ONCE_BLOCK_RECORDS = 65535 / sizeof(IndexRecord);
constexpr uint16_t ONCE_BLOCK_BYTES = ONCE_BLOCK_RECORDS * sizeof(IndexRecord);
IndexRecord once_block[ONCE_BLOCK_RECORDS];

// The records of index.dir, at most `count`: from the held tables, or, for a process that
// searches once, read a block at a time and held nowhere. An index.dir shorter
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
        const int32_t got = read_file(handle, once_block, ONCE_BLOCK_BYTES);
        uint32_t block = got > 0 ? uint32_t(got) / uint32_t(sizeof(IndexRecord)) : 0;
        if (block == 0) break;
        if (block > count - examined) block = count - examined;
        scan_records(once_block, once_block + block, each_hit, matches);
        examined += block;
        if (got < int32_t(ONCE_BLOCK_BYTES)) break;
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
    if (!held_index.path_checked) reload_path_file();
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
