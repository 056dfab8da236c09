// Fuzzes the extended files of the whole-tree index as the start-up check, the search and the
// windows read them. The input is one mode byte, a 32-bit length n, then n bytes of wholedir.dir
// and the rest as wholeidx.dir; path.dir and index.dir are those of the seed tree, rebuilt once.
// With an even mode byte the input's link to the classic pair and its generation are set right
// first, so the search gets past the link check to the tables themselves. Each run parses the
// directory bytes directly, checks the files as start-up does, searches, draws every page of the
// found list, and builds the selected file's name on every page.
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
#include "index/whole.h"
#include "search/search.h"
#include "shell/shell.h"
#include "viewers/viewers.h"

namespace {

void set_field(char* buffer, int length, const char* text) {
    int n = int(std::strlen(text));
    for (int i = 0; i < length; ++i) buffer[i] = i < n ? text[i] : FILL_CHAR;
    buffer[length] = '\0';
}

unsigned held() {
    return std::min<unsigned>(found_list.count, FOUND_MAX);
}

// A table that parsed is one a reader can climb: every parent below its directory, every name
// short enough for its field.
void check_table() {
    for (uint32_t d = 1; d < whole_state.directory_count; ++d)
        FUZZ_CHECK(whole_state.directories[d].parent < d, "a parent at or after its directory");
    char tail[24];
    for (uint32_t d = 0; d < whole_state.directory_count && d < 4096; ++d) {
        size_t n = whole_path_tail(d, tail, sizeof tail);
        FUZZ_CHECK(std::strlen(tail) < sizeof tail && (n >= sizeof tail || n == std::strlen(tail)),
                   "a path tail overran its room or miscounted");
    }
}

// Every held hit is a record of the records file, in its order.
void check_hits(const std::string& records) {
    size_t j = sizeof(WholeHeader);
    for (unsigned i = 0; i < held(); ++i) {
        const IndexRecord& hit = found_list.records[i];
        FUZZ_CHECK((hit.attribute & 0x50) == 0, "a directory entry was listed as a hit");
        while (j + sizeof hit <= records.size() && std::memcmp(records.data() + j, &hit, sizeof hit) != 0)
            j += sizeof hit;
        FUZZ_CHECK(j + sizeof hit <= records.size(),
                   "hit " + std::to_string(i) + " is no record of the file");
        j += sizeof hit;
    }
}

void walk_windows() {
    for (unsigned top = 0; top < held(); top += LIST_ROWS) {
        found_list.top = uint16_t(top);
        found_list.cursor = 0;
        draw_found_list();
    }
    form.current_window = WIN_SELECTED_FILE;
    for (unsigned top = 0; top == 0 || top < held(); top += LIST_ROWS) {
        found_list.top = uint16_t(top);
        found_list.cursor = uint16_t(held() == 0 ? 0 : std::min<unsigned>(LIST_ROWS - 1, held() - 1 - top));
        bios_push_key(0x01, 27);
        FUZZ_CHECK(selected_file_handler() == KEY_ESC, "SELECTED FILE did not end on Esc");
        FUZZ_CHECK(strnlen(viewer_state.selected_file_name, SELECTED_NAME_MAX + 1) <= 46,
                   "the selected file's shown name is longer than the window");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string root = fuzz_scratch_root() + "/tree";
    static std::string path_file;
    static std::string index_file;
    if (path_file.empty()) {
        fuzz_mkdir(root);
        if (fuzz_build_seed_tree(root) != 0) fuzz_fail("rebuild_index of the seed tree", root);
        path_file = fuzz_read_file(root + "/path.dir");
        index_file = fuzz_read_file(root + "/index.dir");
    }
    fuzz_reset_program_state();
    if (dos_start(root.c_str()) != 0) fuzz_fail("dos_start", root);
    if (size < 5) return 0;

    const bool link_right = (data[0] & 1) == 0;
    uint32_t n;
    std::memcpy(&n, data + 1, 4);
    n = uint32_t(std::min<size_t>(n, size - 5));
    std::string dirs(reinterpret_cast<const char*>(data) + 5, n);
    std::string records(reinterpret_cast<const char*>(data) + 5 + n, size - 5 - n);

    fuzz_write_file(root + "/path.dir", path_file.data(), path_file.size());
    fuzz_write_file(root + "/index.dir", index_file.data(), index_file.size());
    fuzz_write_file(root + "/whole.dir", "", 0);
    if (load_path_file() != int16_t(PATH_FILE_SIZE)) fuzz_fail("load_path_file", root);
    if (link_right && dirs.size() >= sizeof(WholeHeader)) {
        uint32_t check = classic_pair_check();
        std::memcpy(dirs.data() + 24, &check, 4);
        if (records.size() >= 16) records.replace(12, 4, dirs.substr(12, 4));
    }
    fuzz_write_file(root + "/wholedir.dir", dirs.data(), dirs.size());
    fuzz_write_file(root + "/wholeidx.dir", records.data(), records.size());

    // The parser on the bytes themselves.
    WholeLoad parsed =
        parse_whole_directories(reinterpret_cast<const unsigned char*>(dirs.data()), dirs.size(), 0);
    if (parsed == WholeLoad::ok) check_table();

    // As start-up checks them, and as a search reads them.
    const char* problem = whole_index_problem();
    form.current_window = WIN_FIND_FILES;
    set_field(file_name_text, 8, (data[0] & 2) ? "A" : "");
    set_field(extension_text, 3, "");
    set_field(search_path_text, 40, (data[0] & 4) ? "\\DOS" : "\\");
    set_find_defaults();
    set_field(end_year_text, 4, "2107");
    int16_t r = search_index();
    if (problem != nullptr)
        FUZZ_CHECK(r == -1 && found_list.count == 0, "a search used files start-up refused");
    FUZZ_CHECK(whole_state.found_total <= whole_state.record_count, "more hits than records");
    check_hits(records);
    walk_windows();
    return 0;
}
