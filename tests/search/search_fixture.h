// Shared fixture of the search tests: a scratch drive, the headless screen, the real window
// table (SELECTED FILE and CONFIGURATION stand-ins from search_fakes.cpp), the FIND FILES
// fields at their defaults with the clock fixed, and writers of small index files with exact
// dates.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "dos/dos.h"
#include "forms/forms.h"
#include "index/index.h"
#include "program_state.h"
#include "search/search.h"
#include "shell/shell.h"
#include "support.h"

// One index record as a test writes it.
struct Entry {
    const char* name;
    int year = 1990, month = 6, day = 15;
    int hour = 20, minute = 0, second = 0;
    uint16_t path_index = 0;
    uint8_t attribute = ATTR_ARCHIVE;
};

inline uint16_t pack_date(int y, int m, int d) {
    return uint16_t(((y - 1980) << 9) | (m << 5) | d);
}
inline uint16_t pack_time(int h, int m, int s) {
    return uint16_t((h << 11) | (m << 5) | (s / 2));
}

inline IndexRecord make_record(const Entry& e) {
    IndexRecord r{};
    std::memcpy(r.name, e.name, std::min(std::strlen(e.name), sizeof(r.name)));
    r.attribute = e.attribute;
    r.date = pack_date(e.year, e.month, e.day);
    r.time = pack_time(e.hour, e.minute, e.second);
    r.size = 100;
    r.path_index = e.path_index;
    return r;
}

class SearchTest : public ::testing::Test {
  public:
    ScratchDir dir;

    void SetUp() override {
        ASSERT_EQ(reset_program_state(window_table, dir.path.c_str()), 0);
        dos_fix_date(2026, 6, 15);
        criteria = SearchCriteria{};
        scan_state = ScanState{};
        form.current_window = WIN_FIND_FILES;
        set_find_defaults();
        set_paths({"\\"});
    }
    void TearDown() override { dos_fix_date(0, 0, 0); }

    // Writes path.dir from the in-memory tables with `record_count`, and index.dir from
    // `records` (which may hold fewer records than the header claims).
    void write_index(const std::vector<IndexRecord>& records, int record_count = -1) const {
        PathFileHeader header = path_header;
        header.record_count = uint16_t(record_count < 0 ? int(records.size()) : record_count);
        std::string image(PATH_FILE_SIZE, '\0');
        std::memcpy(image.data(), &header, sizeof(header));
        std::memcpy(image.data() + 20, path_table.offsets, sizeof(path_table.offsets));
        std::memcpy(image.data() + 1044, path_table.path_text, sizeof(path_table.path_text));
        dir.write("path.dir", image);
        std::string bytes(records.size() * sizeof(IndexRecord), '\0');
        if (!records.empty()) std::memcpy(bytes.data(), records.data(), bytes.size());
        dir.write("index.dir", bytes);
    }
    void write_entries(const std::vector<Entry>& entries) const {
        std::vector<IndexRecord> records;
        for (const Entry& e : entries) records.push_back(make_record(e));
        write_index(records);
    }

    // Writes `text` into the field's buffer, fill characters after it, the NUL at `length`.
    static void set_field(char* buffer, int length, const std::string& text) {
        std::string t = with_fill(text);
        for (int i = 0; i < length; ++i) buffer[i] = i < int(t.size()) ? t[i] : FILL_CHAR;
        buffer[length] = '\0';
    }

    // The names held in found_list, in order, joined by blanks.
    static std::string found_names() {
        std::string out;
        for (int i = 0; i < found_list.count && i < FOUND_MAX; ++i) {
            if (!out.empty()) out += ' ';
            out += std::string(found_list.records[i].name, strnlen(found_list.records[i].name, 13));
        }
        return out;
    }

    static std::string message_line() {
        std::string s = screen_text(0, 0, 79);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
};

// ---- A plain matcher of the name patterns ----------------------------------------------------------
// The name rule read straight from its description: split at the first dot, test the extension
// and then the base; a part must be at least as long as its pattern, equal to it when exact
// ('?' only itself then), else hold it at some start with every '?' standing for any character.
inline bool part_matches(const std::string& part, bool has_part, const std::string& pattern, bool exact) {
    if (pattern.empty()) return true;
    if (!has_part || pattern.size() > part.size()) return false;
    if (exact) return part == pattern;
    for (size_t i = 0; i + pattern.size() <= part.size(); ++i) {
        bool fits = true;
        for (size_t t = 0; t < pattern.size() && fits; ++t)
            fits = pattern[t] == '?' || pattern[t] == part[i + t];
        if (fits) return true;
    }
    return false;
}

// The pattern a field's text gives: up to an exact mark, else up to its last character that is
// not a fill character.
inline std::string field_pattern(const std::string& field, bool* exact) {
    size_t mark = field.find('/');
    *exact = mark != std::string::npos;
    if (*exact) return field.substr(0, mark);
    size_t end = field.find_last_not_of(char(FILL_CHAR));
    return end == std::string::npos ? "" : field.substr(0, end + 1);
}

inline bool name_matches(const IndexRecord& r, const std::string& base_field, const std::string& ext_field) {
    std::string name(r.name, strnlen(r.name, sizeof r.name));
    size_t dot = name.find('.');
    bool base_exact = false;
    bool ext_exact = false;
    std::string base_pattern = field_pattern(base_field, &base_exact);
    std::string ext_pattern = field_pattern(ext_field, &ext_exact);
    std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    return part_matches(ext, dot != std::string::npos, ext_pattern, ext_exact) &&
           part_matches(base, true, base_pattern, base_exact);
}

// Stand-ins for the handlers of the windows above search and found (search_fakes.cpp).
extern int selected_file_runs;
extern int configuration_runs;
