// Fuzzes the index files as the search and the list read them: the input is a path.dir image
// (its first 5140 bytes) followed by an index.dir image (the rest; no index.dir at all when
// the input ends within path.dir). Each run loads path.dir, searches with a few sets of
// criteria, draws every page of the found list, walks the list through the FOUND FILES window
// and builds the selected file's full name on every page.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "bios/bios.h"
#include "dos/dos.h"
#include "forms/forms.h"
#include "found/found.h"
#include "fuzz_support.h"
#include "index/index.h"
#include "search/search.h"
#include "viewers/viewers.h"

namespace {

// The FIND FILES fields of one search, as the user would type them ("" leaves fill characters).
struct Criteria {
    const char* name;
    const char* extension;
    const char* path;
    const char* numbers[NUMBER_FIELD_COUNT];  // fields 3..12
};

const Criteria searches[] = {
    {"", "", "\\", {"00", "00", "0000", "12", "31", "2107", "00", "00", "24", "59"}},  // every file
    {"READ", "T", "\\", {"01", "01", "1980", "06", "15", "2026", "00", "00", "24", "00"}},
    {"AB/", "TXT/", "\\UTIL", {"01", "01", "1980", "12", "31", "2000", "09", "00", "17", "30"}},
    {"??", "", "DOS", {"", "", "", "12", "31", "2107", "", "", "24", "59"}},
};

char* const number_buffers[NUMBER_FIELD_COUNT] = {
    start_month_text, start_day_text,  start_year_text,   end_month_text, end_day_text,
    end_year_text,    start_hour_text, start_minute_text, end_hour_text,  end_minute_text,
};
const int number_lengths[NUMBER_FIELD_COUNT] = {2, 2, 4, 2, 2, 4, 2, 2, 2, 2};

void set_field(char* buffer, int length, const char* text) {
    int n = int(std::strlen(text));
    for (int i = 0; i < length; ++i) buffer[i] = i < n ? text[i] : FILL_CHAR;
    buffer[length] = '\0';
}

void fill_find_fields(const Criteria& c) {
    set_field(file_name_text, 8, c.name);
    set_field(extension_text, 3, c.extension);
    set_field(search_path_text, 40, c.path);
    for (int k = 0; k < NUMBER_FIELD_COUNT; ++k)
        set_field(number_buffers[k], number_lengths[k], c.numbers[k]);
}

unsigned held() {
    return std::min<unsigned>(found_list.count, FOUND_MAX);
}

// Every held hit is a record of index.dir that is no directory, and the hits keep the file's
// order: the list is copied from the file, never from whatever the buffer held.
void check_hits(const std::vector<IndexRecord>& file) {
    size_t j = 0;
    for (unsigned i = 0; i < held(); ++i) {
        const IndexRecord& hit = found_list.records[i];
        FUZZ_CHECK((hit.attribute & 0x50) == 0, "a directory entry was listed as a hit");
        while (j < file.size() && std::memcmp(&file[j], &hit, sizeof hit) != 0) ++j;
        FUZZ_CHECK(j < file.size(), "hit " + std::to_string(i) + " is no record of index.dir (in order)");
        ++j;
    }
}

constexpr uint8_t MARK_CHAR = 0xFE;
constexpr uint8_t MARK_ATTR = 0x5A;

void mark_screen() {
    for (auto& row : bios_video.cells)
        for (BiosCell& cell : row) cell = BiosCell{MARK_CHAR, MARK_ATTR};
}

// draw_found_list writes only inside the list area, rows 5..19 and columns 7..74.
void check_outside_list_untouched() {
    for (int r = 0; r < BIOS_ROWS; ++r)
        for (int c = 0; c < BIOS_COLUMNS; ++c) {
            if (r >= 5 && r <= 19 && c >= 7 && c <= 74) continue;
            const BiosCell& cell = bios_video.cells[r][c];
            FUZZ_CHECK(cell.ch == MARK_CHAR && cell.attr == MARK_ATTR,
                       "the found list drew outside its area at row " + std::to_string(r) + ", column " +
                           std::to_string(c));
        }
}

void draw_every_page() {
    mark_screen();
    for (unsigned top = 0; top < held(); top += LIST_ROWS) {
        found_list.top = uint16_t(top);
        found_list.cursor = 0;
        draw_found_list();
    }
    check_outside_list_untouched();
}

// SELECTED FILE on the last line of every page: builds and shows the full name, then Esc.
void select_on_every_page() {
    form.current_window = WIN_SELECTED_FILE;
    for (unsigned top = 0; top == 0 || top < held(); top += LIST_ROWS) {
        found_list.top = uint16_t(top);
        found_list.cursor = uint16_t(held() == 0 ? 0 : std::min<unsigned>(LIST_ROWS - 1, held() - 1 - top));
        bios_push_key(0x01, 27);
        FUZZ_CHECK(selected_file_handler() == KEY_ESC, "SELECTED FILE did not end on Esc");
        const char* name = viewer_state.selected_file_name;
        FUZZ_CHECK(strnlen(name, SELECTED_NAME_MAX + 1) <= size_t(SELECTED_NAME_MAX),
                   "the selected file's full name overran its buffer");
        FUZZ_CHECK((found_list.count == 0) == (name[0] == '\0'),
                   "a selected file without a hit, or none with one");
    }
}

// FOUND FILES with a walk over the list: pages down to the end, lines up and down, pages up.
void walk_found_window() {
    form.current_window = WIN_FOUND_FILES;
    form.current_field = 0;
    for (int i = 0; i < 36; ++i) bios_push_key(0x51, 0);  // PgDn, to the last page of 512
    for (int i = 0; i < 3; ++i) bios_push_key(0x50, 0);   // Down
    for (int i = 0; i < 20; ++i) bios_push_key(0x48, 0);  // Up
    for (int i = 0; i < 2; ++i) bios_push_key(0x49, 0);   // PgUp
    for (int i = 0; i < 16; ++i) bios_push_key(0x50, 0);  // Down
    bios_push_key(0x1C, 13);                              // Enter
    FUZZ_CHECK(found_files_handler() == KEY_F3, "FOUND FILES did not hand Enter on as F3");
    if (found_list.count > 0) {
        FUZZ_CHECK(found_list.cursor < LIST_ROWS && unsigned(found_list.top) + found_list.cursor < held(),
                   "the mark left the held hits");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string root = fuzz_scratch_root();
    static bool started = false;
    if (!started) {
        fuzz_reset_program_state();
        if (dos_start(root.c_str()) != 0) fuzz_fail("dos_start", root);
        started = true;
    }
    fuzz_reset_program_state();

    size_t path_bytes = std::min<size_t>(size, PATH_FILE_SIZE);
    fuzz_write_file(root + "/path.dir", data, path_bytes);
    bool has_index = size > size_t(PATH_FILE_SIZE);
    std::vector<IndexRecord> file;
    if (has_index) {
        fuzz_write_file(root + "/index.dir", data + PATH_FILE_SIZE, size - PATH_FILE_SIZE);
        file = fuzz_records_of(
            std::string(reinterpret_cast<const char*>(data) + PATH_FILE_SIZE, size - PATH_FILE_SIZE));
    } else {
        ::unlink((root + "/index.dir").c_str());
    }

    FUZZ_CHECK(load_path_file() == int16_t(path_bytes), "load_path_file did not report the bytes read");
    for (uint16_t k = 0; k < PATH_MAX_COUNT; ++k) {
        const char* p = path_string(k);
        bool in_table = p >= path_table.path_text && p < path_table.path_text + PATH_TEXT_SIZE;
        FUZZ_CHECK(p[0] == '\0' || in_table, "path_string pointed outside the path table");
        if (in_table)
            FUZZ_CHECK(std::memchr(p, 0, size_t(path_table.path_text + PATH_TEXT_SIZE - p)) != nullptr,
                       "path_string gave a text without its NUL in the table");
    }

    bool first = true;
    for (const Criteria& c : searches) {
        form.current_window = WIN_FIND_FILES;
        form.current_field = 0;
        fill_find_fields(c);
        int16_t r = search_index();
        if (r == -1) FUZZ_CHECK(!has_index || found_list.count == 0xFFFF, "index.dir present but not opened");
        FUZZ_CHECK(found_list.count <= path_header.record_count, "more hits than records");
        FUZZ_CHECK(found_list.count <= file.size(), "more hits than index.dir holds");
        check_hits(file);
        draw_every_page();
        select_on_every_page();
        // The walk redraws the list on every page key: once per input, over every file.
        if (first) walk_found_window();
        first = false;
    }
    return 0;
}
