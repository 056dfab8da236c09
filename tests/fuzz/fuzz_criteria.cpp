// Fuzzes the FIND FILES field buffers through prepare_criteria and on through the scan of a
// real index. The input fills the fields in order (FILE NAME 8 bytes, extension 3, PATH 40,
// then the ten number fields of 2 or 4 bytes; missing bytes are fill characters); any bytes
// after them become the path table, one path per NUL-separated text. The prepared criteria are
// checked against the rules they come from, and the hits of the scan against a direct test of
// every record of the index.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "dos/dos.h"
#include "forms/forms.h"
#include "fuzz_support.h"
#include "index/index.h"
#include "search/search.h"

namespace {

// One field of the form: where its text lives and how many characters it holds, not counting the
// NUL, so each buffer needs length + 1 bytes.
struct Field {
    char* buffer;
    int length;
};
// The order is relied on by position: entries 0 and 1 are the two parts of the name, entry 2 is
// PATH, and the number fields from FIRST_NUMBER_FIELD on must run parallel to number_members and
// field_limits.
const Field fields[] = {
    {file_name_text, 8},  {extension_text, 3},  {search_path_text, 40}, {start_month_text, 2},
    {start_day_text, 2},  {start_year_text, 4}, {end_month_text, 2},    {end_day_text, 2},
    {end_year_text, 4},   {start_hour_text, 2}, {start_minute_text, 2}, {end_hour_text, 2},
    {end_minute_text, 2},
};
constexpr int FIELD_COUNT = int(sizeof fields / sizeof fields[0]);
// The 24 is eight number fields of 2 bytes and two of 4. The sum is 75, so input byte 75 is the
// first one that goes to the path table.
constexpr int FIELD_BYTES = 8 + 3 + 40 + 24;

std::vector<IndexRecord> index_records;  // the real index.dir the scan reads

// Takes a length instead of stopping at a NUL, so a NUL inside a field shows up in the failure
// message as \x00.
std::string shown(const char* text, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 32 && c < 127) {
            out += char(c);
        } else {
            out += "\\x";
            out += "0123456789abcdef"[c >> 4];
            out += "0123456789abcdef"[c & 15];
        }
    }
    return out;
}

// Puts the fuzzed texts into the path table, as a damaged or unusual path.dir would leave it.
void fill_path_table(const uint8_t* data, size_t size) {
    // Zeroing the table first also supplies the NUL after each path, since the loop below copies
    // only the text and steps over one more byte.
    path_table = PathTable{};
    uint16_t count = 0;
    size_t at = 0;
    size_t start = 0;
    // Running to i == size closes a last text that has no NUL: "A", NUL, "B" gives offsets 0 and 2
    // and the end offset 4. Stopping at PATH_MAX_COUNT - 1 paths keeps a slot free for that end
    // offset.
    for (size_t i = 0; i <= size && count < PATH_MAX_COUNT - 1; ++i) {
        if (i < size && data[i] != 0) continue;
        size_t n = i - start;
        // A text that does not fit together with its NUL ends the filling; later, shorter texts
        // are not tried.
        if (at + n + 1 > size_t(PATH_TEXT_LIMIT)) break;
        path_table.offsets[count++] = uint16_t(at);
        std::memcpy(path_table.path_text + at, data + start, n);
        at += n + 1;
        start = i + 1;
    }
    path_table.offsets[count] = uint16_t(at);
    path_header.path_count = count;
    path_header.text_used = uint16_t(at);
}

// ---- The rules the criteria and the scan follow, tested directly -----------------------------

std::string expected_path_criterion(const char* field) {
    // An empty field gives a lone backslash, which selects every path that contains one.
    std::string out = field[0] == '\\' ? "" : "\\";
    for (int i = 0; i < 40 && field[i] != FILL_CHAR && field[i] != '\0'; ++i) out += field[i];
    return out;
}

// The criterion may match at any backslash and need not end at a directory name's end: "\UTIL"
// selects "\DOS\UTILS" too.
bool path_selected(const std::string& path, const std::string& criterion) {
    for (size_t k = 0; k + criterion.size() <= path.size(); ++k)
        if (path[k] == '\\' && path.compare(k, criterion.size(), criterion) == 0) return true;
    return false;
}

// The pattern a field gives; a NUL inside the field ends its text.
NamePattern expected_pattern(const char* field, int length) {
    NamePattern p;
    int n = 0;
    while (n < length && field[n] != '\0') ++n;
    // The first mark ends the pattern, and everything before it counts, fill characters included.
    // A mark at position 0 gives length 0, which part_passes accepts for every name.
    for (int i = 0; i < n; ++i)
        if (field[i] == EXACT_MARK) {
            p.pattern_length = int16_t(i);
            p.exact = 1;
            return p;
        }
    // Only trailing fill characters are dropped; those between other characters stay part of the
    // pattern.
    for (int i = n; i > 0; --i)
        if (field[i - 1] != FILL_CHAR) {
            p.pattern_length = int16_t(i);
            break;
        }
    while (p.lead_wildcards < p.pattern_length && field[p.lead_wildcards] == '?') ++p.lead_wildcards;
    return p;
}

// Unpacks a DOS date: 7 bits of years since 1980, 4 of month, 5 of day. 0x5A6F is 45, 3, 15, so 15
// March 2025.
bool date_passes(uint16_t date) {
    int y = (date >> 9) + 1980, m = (date >> 5) & 15, d = date & 31;
    const SearchCriteria& c = criteria;
    if (y < c.start_year || y > c.end_year) return false;
    // Month and day matter only in the boundary year: with a start of 15 March 1990, 1 January
    // 1991 passes.
    if (y == c.start_year && (m < c.start_month || (m == c.start_month && d < c.start_day))) return false;
    if (y == c.end_year && (m > c.end_month || (m == c.end_month && d > c.end_day))) return false;
    return true;
}

// The low five bits, the seconds, are ignored, so an end of 17:30 still admits 17:30:58. A start
// hour above the end hour matches nothing; the range does not wrap past midnight.
bool time_passes(uint16_t time) {
    int h = time >> 11, n = (time >> 5) & 63;
    const SearchCriteria& c = criteria;
    if (h < c.start_hour || h > c.end_hour) return false;
    if (h == c.start_hour && n < c.start_minute) return false;
    if (h == c.end_hour && n > c.end_minute) return false;
    return true;
}

bool part_passes(const NamePattern& p, const char* pattern, const char* part, int length) {
    int l = p.pattern_length;
    // Tested before the length, so an empty extension pattern also accepts a name without a dot,
    // whose length is passed as -1.
    if (l == 0) return true;
    if (l > length) return false;
    // In an exact pattern '?' is an ordinary character; it is a wildcard only in the search below.
    if (p.exact) return length == l && std::memcmp(part, pattern, size_t(l)) == 0;
    // The pattern may start anywhere in the part: "E?D" is found in "README" at offset 1.
    for (int i = 0; i + l <= length; ++i) {
        int t = 0;
        while (t < l && (pattern[t] == '?' || pattern[t] == part[i + t])) ++t;
        if (t == l) return true;
    }
    return false;
}

bool name_passes(const IndexRecord& r) {
    const char* name = r.name;
    // The name may fill its whole array without a NUL, so the length is bounded by the array size.
    int length = int(strnlen(name, sizeof r.name));
    const char* dot = static_cast<const char*>(std::memchr(name, '.', size_t(length)));
    int base_length = dot ? int(dot - name) : length;
    // "README.TXT" gives 10 - 6 - 1 = 3. A name ending in its dot gives 0, which differs from the
    // -1 of a name with no dot.
    int ext_length = dot ? length - base_length - 1 : -1;
    return part_passes(criteria.name_patterns[1], extension_text, dot ? dot + 1 : name + length,
                       ext_length) &&
           part_passes(criteria.name_patterns[0], file_name_text, name, base_length);
}

bool record_passes(const IndexRecord& r) {
    // Bit 0x10 marks a directory in a DOS attribute byte; a record with 0x40 set is refused as
    // well.
    if (r.attribute & 0x50) return false;
    if (!date_passes(r.date) || !time_passes(r.time)) return false;
    bool in_paths = false;
    for (uint16_t k = 0; k < criteria.path_match_count; ++k)
        in_paths |= criteria.path_matches[k] == r.path_index;
    return in_paths && name_passes(r);
}

// Valid only after prepare_criteria, which must have turned whatever the input put in the number
// fields into full-width digits.
void check_numbers() {
    for (int k = 0; k < NUMBER_FIELD_COUNT; ++k) {
        const Field& f = fields[FIRST_NUMBER_FIELD + k];
        FUZZ_CHECK(std::strlen(f.buffer) == size_t(f.length),
                   "number field " + std::to_string(k + 3) + " does not hold exactly its digits");
        for (int i = 0; i < f.length; ++i)
            FUZZ_CHECK(f.buffer[i] >= '0' && f.buffer[i] <= '9', "a number field shows a non-digit");
        // Only the upper limit is tested here; negative values are dealt with after the scan,
        // through criteria_not_negative.
        FUZZ_CHECK(criteria.*number_members[k] <= field_limits[k], "a number above its field's limit");
    }
}

bool criteria_not_negative() {
    for (int k = 0; k < NUMBER_FIELD_COUNT; ++k)
        if (criteria.*number_members[k] < 0) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string root = fuzz_scratch_root() + "/tree";
    // The tree and its records are built on the first run and kept; the program state is reset and
    // path.dir reloaded on each run, because fill_path_table may have overwritten the table.
    if (index_records.empty()) {
        fuzz_mkdir(root);
        if (fuzz_build_seed_tree(root) != 0) fuzz_fail("rebuild_index of the seed tree", root);
        index_records = fuzz_records_of(fuzz_read_file(root + "/index.dir"));
        if (index_records.empty()) fuzz_fail("the seed tree gave an empty index", root);
    }
    fuzz_reset_program_state();
    load_path_file();

    size_t used = 0;
    for (const Field& f : fields) {
        for (int i = 0; i < f.length; ++i) f.buffer[i] = used < size ? char(data[used++]) : FILL_CHAR;
        f.buffer[f.length] = '\0';
    }
    // Inputs of 75 bytes or fewer search with the seed tree's own path table.
    if (size > size_t(FIELD_BYTES)) fill_path_table(data + FIELD_BYTES, size - FIELD_BYTES);

    // The texts are saved before prepare_criteria rewrites the fields, so the expectations come
    // from the raw input. 41 is the longest field, PATH with 40, plus its NUL.
    char before[FIELD_COUNT][41];
    for (int i = 0; i < FIELD_COUNT; ++i)
        std::memcpy(before[i], fields[i].buffer, size_t(fields[i].length) + 1);
    std::vector<std::string> paths;
    for (uint16_t p = 0; p < path_header.path_count; ++p) paths.emplace_back(path_string(p));

    int16_t rc = prepare_criteria();

    check_numbers();
    std::string criterion = expected_path_criterion(before[2]);
    FUZZ_CHECK(criterion == work_path, "the PATH criterion is '" + shown(work_path, std::strlen(work_path)) +
                                           "', not '" + shown(criterion.data(), criterion.size()) + "'");
    std::vector<uint16_t> selected;
    for (uint16_t p = 0; p < paths.size(); ++p)
        if (path_selected(paths[p], criterion)) selected.push_back(p);
    // The sizes are compared first, so std::equal never reads path_matches beyond its count. Both
    // lists must be in ascending path order.
    FUZZ_CHECK(selected.size() == criteria.path_match_count &&
                   std::equal(selected.begin(), selected.end(), criteria.path_matches),
               "PATH '" + shown(criterion.data(), criterion.size()) + "' selected other directories");
    for (int part = 0; part < 2; ++part) {
        NamePattern want = expected_pattern(before[part], fields[part].length);
        const NamePattern& got = criteria.name_patterns[part];
        FUZZ_CHECK(got.pattern_length == want.pattern_length && got.lead_wildcards == want.lead_wildcards &&
                       got.exact == want.exact,
                   "the name pattern of field " + std::to_string(part) + " from '" +
                       shown(before[part], size_t(fields[part].length)) + "'");
    }

    if (rc != 0) {
        // A nonzero result is accepted only when no directory was selected; the check after this
        // block demands the converse.
        FUZZ_CHECK(selected.empty() && found_list.count == 0,
                   "prepare_criteria stopped a search with directories");
        return 0;
    }
    FUZZ_CHECK(!selected.empty(), "prepare_criteria went on without a directory");
    int16_t matches = scan_index();
    FUZZ_CHECK(matches >= 0 && found_list.count == uint16_t(matches), "the scan's result and count differ");

    // Negative numbers come only from a '-' in a number field, which typing never puts there;
    // the range tests order packed dates and times for the values the fields can hold.
    if (!criteria_not_negative()) return 0;
    for (int k = 0; k < NUMBER_FIELD_COUNT; ++k) {
        const Field& f = fields[FIRST_NUMBER_FIELD + k];
        FUZZ_CHECK(parse_number(f.buffer) == criteria.*number_members[k],
                   "number field " + std::to_string(k + 3) + " does not show the value searched for");
    }
    std::vector<const IndexRecord*> expected;
    for (const IndexRecord& r : index_records)
        if (record_passes(r)) expected.push_back(&r);
    FUZZ_CHECK(expected.size() == found_list.count, "the scan found " + std::to_string(found_list.count) +
                                                        " files, the rules " +
                                                        std::to_string(expected.size()));
    // The count covers all matches, but the list holds only the first FOUND_MAX records, so only
    // those are compared, byte for byte and in index order.
    for (size_t i = 0; i < expected.size() && i < size_t(FOUND_MAX); ++i)
        FUZZ_CHECK(std::memcmp(expected[i], &found_list.records[i], sizeof(IndexRecord)) == 0,
                   "hit " + std::to_string(i) + " is another record than the rules find");
    return 0;
}
