// Where the tests of the program's modules start from: the state every layer below the window
// handlers keeps, set back as a fresh run has it, and the path table filled from a list.
// Header-only, so it links only into test binaries that have these libraries.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "console/console.h"
#include "dos/dos.h"
#include "forms/forms.h"
#include "index/index.h"
#include "support.h"

// A blank headless screen with an empty key script, the console, the index tables and the
// builder's state, and the form state with `windows` installed and every field blanked. With a
// drive root the drive is started over it too; the result is dos_start's (0 without one).
inline int reset_program_state(const WindowDef* windows, const char* drive_root = nullptr) {
    bios_use_headless();
    int rc = drive_root ? dos_start(drive_root) : 0;
    reset_console();
    detect_video_mode();
    path_header = PathFileHeader{};
    path_table = PathTable{};
    std::memset(index_chunk, 0, sizeof index_chunk);
    found_list = FoundList{};
    std::memset(work_path, 0, sizeof work_path);
    reset_index_state();
    form.windows = windows;
    reset_form_state();
    for (form.current_window = 0; form.current_window < WINDOW_COUNT; ++form.current_window) {
        for (form.current_field = 0; form.current_field < current_window_def().field_count;
             ++form.current_field) {
            blank_field();
        }
    }
    reset_form_state();
    return rc;
}

// The path table in memory holds `paths` as paths 0, 1, ... (counts and offsets one ahead).
inline void set_paths(const std::vector<std::string>& paths) {
    path_table = PathTable{};
    uint16_t at = 0;
    for (size_t k = 0; k < paths.size(); ++k) {
        path_table.offsets[k] = at;
        std::memcpy(path_table.path_text + at, paths[k].c_str(), paths[k].size() + 1);
        at = uint16_t(at + paths[k].size() + 1);
    }
    path_table.offsets[paths.size()] = at;
    path_header.path_count = uint16_t(paths.size());
    path_header.text_used = at;
}

// Opens the current window to run with the key script `keys` (see push_keys); returns the
// window's result, or -1 when it was still waiting for a key when the script ran out.
inline int run_window(const std::string& keys) {
    push_keys(keys);
    try {
        return open_window(1);
    } catch (const BiosKeysExhausted&) {
        return -1;
    }
}
