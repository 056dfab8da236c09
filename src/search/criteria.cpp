// Search criteria: the FIND FILES fields turned into the numbers of the date and time ranges,
// the list of directories the PATH criterion selects and the two name patterns; and
// search_index, which prepares them and hands over to the scan.
#include <cstring>
#include <iterator>

#include "forms/forms.h"
#include "index/index.h"
#include "index/whole.h"
#include "search/search.h"

constinit SearchCriteria criteria{};

int16_t SearchCriteria::*const number_members[NUMBER_FIELD_COUNT] = {
    &SearchCriteria::start_month,   // 3
    &SearchCriteria::start_day,     // 4
    &SearchCriteria::start_year,    // 5
    &SearchCriteria::end_month,     // 6
    &SearchCriteria::end_day,       // 7
    &SearchCriteria::end_year,      // 8
    &SearchCriteria::start_hour,    // 9
    &SearchCriteria::start_minute,  // 10
    &SearchCriteria::end_hour,      // 11
    &SearchCriteria::end_minute,    // 12
};

// The years stop at 2107, the last year a packed date holds, so that every date the index can
// carry can also be searched for.
const int16_t field_limits[NUMBER_FIELD_COUNT] = {
    12,    // 3 start month
    31,    // 4 start day
    2107,  // 5 start year
    12,    // 6 end month
    31,    // 7 end day
    2107,  // 8 end year
    24,    // 9 start hour
    59,    // 10 start minute
    24,    // 11 end hour
    59,    // 12 end minute
};

namespace {

// The fields the criteria are read from; each entry of the field table gives the buffer and
// its length.
constexpr int16_t FILE_NAME_FIELD = 0;
constexpr int16_t PATH_FIELD = 2;
static_assert(std::size(number_members) == NUMBER_FIELD_COUNT);
static_assert(std::size(field_limits) == NUMBER_FIELD_COUNT);
static_assert(LAST_NUMBER_FIELD < std::ssize(find_fields));
// The PATH criterion is the field's text behind a backslash, with its NUL, in work_path.
static_assert(find_fields[PATH_FIELD].length + 2 <= std::ssize(work_path));
// The scan compares each name pattern as one word of 8 bytes.
static_assert(find_fields[FILE_NAME_FIELD].length <= 8 && find_fields[FILE_NAME_FIELD + 1].length <= 8);

void prepare_numbers() {
    for (int k = 0; k < NUMBER_FIELD_COUNT; ++k) {
        const FieldDef& f = find_fields[FIRST_NUMBER_FIELD + k];
        f.buffer[f.length] = '\0';
        for (int16_t i = 0; i < f.length; ++i) {
            if (f.buffer[i] == FILL_CHAR) f.buffer[i] = ' ';
        }
        int32_t value = parse_number(f.buffer);
        if (value > field_limits[k]) value = field_limits[k];
        criteria.*number_members[k] = static_cast<int16_t>(value);
        format_number(static_cast<int16_t>(value), f.buffer, f.length, 0);
    }
}

// Builds the backslash-led PATH criterion in work_path and returns its length (1..41).
int16_t prepare_path_text() {
    const FieldDef& f = find_fields[PATH_FIELD];
    int16_t out = 0;
    if (f.buffer[0] != '\\') work_path[out++] = '\\';
    for (int16_t i = 0; i < f.length; ++i) {
        char c = f.buffer[i];
        if (c == FILL_CHAR || c == '\0') break;
        work_path[out++] = c;
    }
    work_path[out] = '\0';
    return out;
}

// True when `criterion` (of length `length`) occurs in `path` starting at one of its
// backslashes.
bool path_selected_by(const char* path, const char* criterion, int16_t length) {
    size_t n = std::strlen(path);
    for (size_t k = 0; k + size_t(length) <= n; ++k) {
        if (path[k] == '\\' && std::memcmp(path + k, criterion, size_t(length)) == 0) return true;
    }
    return false;
}

void select_paths(int16_t length) {
    criteria.path_match_count = 0;
    // path_matches has room for every entry of the path table, however large path_count is.
    uint16_t paths = path_header.path_count < PATH_MAX_COUNT ? path_header.path_count : PATH_MAX_COUNT;
    for (uint16_t p = 0; p < paths; ++p) {
        if (path_selected_by(path_string(p), work_path, length)) {
            criteria.path_matches[criteria.path_match_count++] = p;
        }
    }
}

}  // namespace

void prepare_name_pattern(int16_t part) {
    const FieldDef& f = find_fields[FILE_NAME_FIELD + (part == 0 ? 0 : 1)];
    NamePattern& pattern = criteria.name_patterns[part == 0 ? 0 : 1];
    pattern = NamePattern{};
    // A NUL inside the field (a mark cut off by a search that was not followed by the FIND
    // command's restoring) ends the field's text, so it never becomes a pattern character.
    int16_t length = 0;
    while (length < f.length && f.buffer[length] != '\0') ++length;

    for (int16_t i = 0; i < length; ++i) {
        if (f.buffer[i] == EXACT_MARK) {
            pattern.pattern_length = i;
            pattern.exact = 1;
            f.buffer[i] = '\0';
            return;
        }
    }
    for (int16_t i = length; i > 0; --i) {
        if (f.buffer[i - 1] != FILL_CHAR) {
            pattern.pattern_length = i;
            break;
        }
    }
    while (pattern.lead_wildcards < pattern.pattern_length && f.buffer[pattern.lead_wildcards] == '?') {
        ++pattern.lead_wildcards;
    }
}

int16_t prepare_criteria() {
    prepare_numbers();
    int16_t length = prepare_path_text();
    prepare_name_pattern(0);
    prepare_name_pattern(1);
    // The extended index selects its directories from its own table (scan_whole_index).
    if (whole_state.on) return 0;
    select_paths(length);
    if (criteria.path_match_count == 0) {
        show_message(work_path);
        put_text(current_palette.message, " IS NOT A DIRECTORY");
        found_list.count = 0;
        return -1;
    }
    return 0;
}

int16_t search_index() {
    // The directories PATH selects are numbers in the path table: they are taken from the
    // path.dir of the index the scan reads, under the same lock, not from a table another
    // program's rebuild may have renumbered since it was read.
    if (lock_index_files_shared() == NOT_LOCKED) {
        scan_state.locked_out = true;
        return NOT_LOCKED;
    }
    scan_state.locked_out = false;
    reload_path_file();
    held_index.path_checked = true;
    const bool whole = choose_whole_search();
    // Whole-tree mode was turned off: the records held for it are given back.
    if (!whole && held_whole.room != 0) reset_held_whole();
    const int16_t rc = prepare_criteria() != 0 ? 0 : whole ? scan_whole_index() : scan_index();
    held_index.path_checked = false;
    unlock_index_files();
    return rc;
}
