// The whole-tree index on a real tree: turns whole-tree mode on in the drive's root, rebuilds
// (timed, the classic pair and the extended index in one rebuild), prints the entries and
// directories held and the classic pair's share, then times a name search from the key to the
// FOUND FILES window drawn (search_index and the window's header and list, headless), best and
// median of ROUNDS (none with 0: the rebuild alone), and the peak resident size of the process;
// before the searches, the stale-index notice's check as a start-up makes it, against the rebuild.
// usage: whole_bench DRIVE_ROOT NAME [ROUNDS]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bios/bios.h"
#include "console/console.h"
#include "dos/dos.h"
#include "forms/forms.h"
#include "found/found.h"
#include "index/index.h"
#include "index/whole.h"
#include "search/search.h"
#include "shell/shell.h"

namespace {

void set_field(char* buffer, int length, const char* text) {
    int n = int(std::strlen(text));
    for (int i = 0; i < length; ++i) buffer[i] = i < n ? text[i] : char(FILL_CHAR);
    buffer[length] = '\0';
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// FOUND FILES as the search leaves it: the window and its list drawn, Esc read.
KeyCode found_window() {
    return found_files_handler();
}
constexpr FieldDef no_fields[] = {{0, 0, "", 0, 0, label_text, is_printable}};
const WindowDef windows[WINDOW_COUNT] = {
    {" FIND FILES ", 2, 3, 55, 21, 1, no_fields, found_window},
    {" FOUND FILES ", 3, 5, 70, 20, 1, no_fields, found_window},
    {" SELECTED FILE ", 4, 7, 63, 18, 1, no_fields, found_window},
    {" CONFIGURATION ", 5, 9, 63, 10, 1, no_fields, found_window},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || std::strlen(argv[2]) > 8) {
        std::fprintf(stderr, "usage: whole_bench DRIVE_ROOT NAME [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc == 4 ? std::atoi(argv[3]) : 21;
    bios_use_headless();
    reset_console();
    if (dos_start(argv[1]) != 0) return 2;
    form.windows = windows;
    std::strcpy(path_table.path_text, "\\");
    if (set_whole_tree_mode(true) != 0) return 2;

    auto start = std::chrono::steady_clock::now();
    int16_t rc = rebuild_index();
    double rebuild_ms = ms_since(start);
    std::printf("rebuild %.1f ms: %u entries in %u directories whole; classic pair %u entries, %u paths%s\n",
                rebuild_ms, unsigned(whole_state.record_count), unsigned(whole_state.directory_count),
                unsigned(path_header.record_count), unsigned(path_header.path_count),
                index_state.left_out ? " (left out reported)" : "");
    if (rc != 0) return 1;
    if (rounds <= 0) return 0;  // the rebuild alone, for timing it as a whole process

    // The stale-index notice as a start-up makes it: a drive started afresh (no table cached
    // from the rebuild), path.dir loaded, then every directory of the extended index stated. The
    // best of three.
    double stale_ms = 0;
    int32_t changed = 0;
    for (int i = 0; i < 3; ++i) {
        if (dos_start(argv[1]) != 0) return 2;
        load_path_file();
        auto t = std::chrono::steady_clock::now();
        changed = count_changed_directories();
        const double ms = ms_since(t);
        if (i == 0 || ms < stale_ms) stale_ms = ms;
    }
    std::printf("stale check %.1f ms (%.1f%% of the rebuild, target at most 5%%): %d directories changed\n",
                stale_ms, 100.0 * stale_ms / rebuild_ms, int(changed));

    form.current_window = WIN_FIND_FILES;
    set_field(file_name_text, 8, argv[2]);
    set_field(extension_text, 3, "");
    set_field(search_path_text, 40, "");
    set_find_defaults();
    set_field(end_year_text, 4, "2107");
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        auto t = std::chrono::steady_clock::now();
        search_index();
        form.current_window = WIN_FOUND_FILES;
        bios_push_key(0x01, 27);
        open_window(1);
        times.push_back(ms_since(t));
    }
    std::sort(times.begin(), times.end());
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    std::printf("search %s: %u hits, key to screen best %.2f ms, median %.2f ms; peak %ld kB\n", argv[2],
                unsigned(whole_state.found_total), times.front(), times[times.size() / 2], use.ru_maxrss);
    return 0;
}
