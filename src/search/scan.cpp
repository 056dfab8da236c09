// The index scan: index.dir read 512 records at a time through index_chunk, every record that
// is not a directory run through the chain of match tests, and the hits gathered in
// found_list (the first 512 held, all counted).
#include <bit>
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

// Reads the next block of index.dir into index_chunk; only whole records count.
void read_chunk() {
    int32_t got = read_file(scan_state.handle, index_chunk, CHUNK_BYTES);
    scan_state.available = got > 0 ? uint16_t(got / int32_t(sizeof(IndexRecord))) : 0;
    scan_state.position = 0;
}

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
uint64_t zero_bytes(uint64_t v) {
    return ~(((v & LOW7) + LOW7) | v | LOW7);
}
// The index of the lowest byte marked in a non-zero mask.
int first_marked(uint64_t mask) {
    return std::countr_zero(mask) >> 3;
}

NameSplit split_name(const char* name) {
    static_assert(sizeof(IndexRecord::name) == 13);
    uint64_t low = 0;
    uint64_t high = 0;
    std::memcpy(&low, name, 8);
    // Bytes 5..12 in one read, shifted down to leave 8..12 with zeros above: one load, and
    // nothing read outside the name.
    std::memcpy(&high, name + 5, 8);
    high >>= 24;
    uint64_t ends_low = zero_bytes(low);
    int length = ends_low ? first_marked(ends_low) : 8 + first_marked(zero_bytes(high));
    uint64_t dots_low = zero_bytes(low ^ ('.' * EVERY_BYTE));
    uint64_t dots_high = zero_bytes(high ^ ('.' * EVERY_BYTE));
    int dot = dots_low ? first_marked(dots_low) : dots_high ? 8 + first_marked(dots_high) : -1;
    return {length, dot < length ? dot : -1, low, high};
}

// The `width` (1..8) name bytes from `at` (0..12) as one word, lowest byte first.
uint64_t name_window(const NameSplit& name, int at) {
    if (at == 0) return name.low;
    if (at < 8) return name.low >> (8 * at) | name.high << (64 - 8 * at);
    return name.high >> (8 * (at - 8));
}

// Tests the name part of `length` characters from `start` (a length of -1 stands for a part
// the name does not have) against pattern `part`. The pattern's characters and the mask of those
// compared are one word each (set up by scan_index), so every start position is one compare.
bool part_fits(int part, const NameSplit& split, int start, int length) {
    const NamePattern& pattern = criteria.name_patterns[part];
    int l = pattern.pattern_length;
    if (l == 0) return true;
    if (l > length) return false;
    uint64_t want = scan_state.pattern_bytes[part];
    uint64_t mask = scan_state.pattern_mask[part];
    if (pattern.exact) return length == l && ((name_window(split, start) ^ want) & mask) == 0;
    // Contains: a start from the part's first character to its length - l, tried in order.
    for (int i = start, last = start + length - l; i <= last; ++i)
        if (((name_window(split, i) ^ want) & mask) == 0) return true;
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
    for (int t = length - 1; t >= 0; --t) {
        bool compared = pattern.exact || text[t] != '?';
        bytes = bytes << 8 | uint8_t(text[t]);
        mask = mask << 8 | (compared ? 0xFFu : 0u);
    }
    scan_state.pattern_bytes[part] = bytes;
    scan_state.pattern_mask[part] = mask;
}

// Runs the tests of match_tests in table order; the first that fails ends the testing of the
// record. The table is constant, so each call is direct and the tests can be inlined.
template <size_t... I>
bool passes_all(std::index_sequence<I...>) {
    return ((match_tests[I]() == 0) && ...);
}

}  // namespace

const IndexRecord& record_under_test() {
    return index_chunk[scan_state.position];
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

int16_t match_name() {
    const NamePattern& base_pattern = criteria.name_patterns[0];
    const NamePattern& ext_pattern = criteria.name_patterns[1];
    if (base_pattern.pattern_length == 0 && ext_pattern.pattern_length == 0) return 0;

    // A name that fills all 13 bytes without a NUL is read as its 13 characters.
    const char* name = record_under_test().name;
    NameSplit split = split_name(name);
    int length = split.length;
    int base_length = split.dot < 0 ? length : split.dot;
    int ext_length = split.dot < 0 ? -1 : length - split.dot - 1;
    int ext_start = split.dot < 0 ? length : split.dot + 1;

    if (!part_fits(1, split, ext_start, ext_length)) return -1;
    if (!part_fits(0, split, 0, base_length)) return -1;
    return 0;
}

void prepare_match_keys() {
    scan_state.first_date = date_key(criteria.start_year, criteria.start_month, criteria.start_day);
    scan_state.last_date = date_key(criteria.end_year, criteria.end_month, criteria.end_day);
    scan_state.first_time = time_key(criteria.start_hour, criteria.start_minute);
    scan_state.last_time = time_key(criteria.end_hour, criteria.end_minute);
    prepare_pattern_word(0, file_name_text);
    prepare_pattern_word(1, extension_text);
}

int16_t scan_index(HitRoutine each_hit) {
    // path.dir and index.dir are read under the readers' lock, which no rebuild or save holds
    // meanwhile: the pair read is one generation, whole. Not locked: nothing is read or changed.
    if (lock_index_files_shared() == NOT_LOCKED) {
        scan_state.locked_out = true;
        return NOT_LOCKED;
    }
    load_path_file();
    scan_state = ScanState{};
    scan_state.handle = open_file(INDEX_DIR);
    if (scan_state.handle < 0) {
        unlock_index_files();
        show_message("Can't open index file");
        return -1;
    }
    for (uint16_t k = 0; k < criteria.path_match_count && k < PATH_MAX_COUNT; ++k) {
        uint16_t p = criteria.path_matches[k];
        if (p < PATH_MAX_COUNT) scan_state.path_selected[p] = 1;
    }

    prepare_match_keys();

    read_chunk();
    const uint16_t record_count = path_header.record_count;
    while (scan_state.examined < record_count) {
        if (scan_state.position >= CHUNK_RECORDS) read_chunk();
        // An index.dir shorter than record_count records ends the scan at its last whole
        // record: nothing beyond what the file held is ever tested.
        if (scan_state.position >= scan_state.available) break;

        if ((record_under_test().attribute & ATTR_PASSED_OVER) == 0) {
            if (passes_all(std::make_index_sequence<MATCH_TEST_COUNT>{})) {
                if (each_hit != nullptr)
                    each_hit(record_under_test());
                else if (scan_state.matches < FOUND_MAX)
                    found_list.records[scan_state.matches] = record_under_test();
                ++scan_state.matches;
            }
        }
        ++scan_state.position;
        ++scan_state.examined;
    }

    found_list.count = scan_state.matches;
    close_file(scan_state.handle);
    scan_state.handle = -1;
    unlock_index_files();
    return int16_t(scan_state.matches);
}
