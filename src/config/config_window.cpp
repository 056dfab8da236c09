// The CONFIGURATION window: 'C' or 'M' in the first field switches the colour scheme at once;
// 'S' in the third field checks the pending starting path, stores it as path 0 in the absolute
// form and rebuilds the index below it, which saves path.dir. Every key goes through the field
// editor first.
#include <cstring>

#include "config/config.h"
#include "forms/forms.h"
#include "index/index.h"
#include "shell/shell.h"

const char not_directory_message[] = " IS NOT A DIRECTORY";
const char too_long_message[] = " IS TOO LONG";

namespace {

constexpr int16_t SCHEME_FIELD = 0;
constexpr int16_t SAVE_FIELD = 2;
constexpr size_t STARTING_PATH_LENGTH = sizeof starting_path_text - 1;  // 40
static_assert(STARTING_PATH_LENGTH == MAX_PATH_LENGTH);

// The windows whose frames lie under CONFIGURATION.
constexpr int16_t FRAMES_BELOW = WIN_CONFIGURATION;

bool takes_path_copy(KeyCode key) {
    return key == KEY_UP || key == KEY_DOWN || key == KEY_PGUP || key == KEY_PGDN || key == KEY_ENTER;
}

// The STARTING PATH field's text up to its first free position becomes the pending path.
void copy_pending_path() {
    size_t n = 0;
    while (n < STARTING_PATH_LENGTH && starting_path_text[n] != FILL_CHAR && starting_path_text[n] != '\0') {
        work_path[n] = starting_path_text[n];
        ++n;
    }
    work_path[n] = '\0';
}

KeyCode change_scheme(uint8_t letter) {
    path_header.color_scheme = letter == 'c' ? SCHEME_COLOUR : SCHEME_MONOCHROME;
    clear_screen_for_scheme();
    show_help_line();
    for (int16_t w = 0; w < FRAMES_BELOW; ++w) {
        form.current_window = w;
        open_window(0);
    }
    // One window back, so that the cycle's next window is CONFIGURATION again.
    form.current_window = WIN_SELECTED_FILE;
    return KEY_F3;
}

// The pending path as an absolute DOS path, the form the index's paths are built on: a leading
// backslash added, a run of backslashes made one, a trailing one dropped, "\" for an empty one.
// Returns its length, or 0 when the path no longer fits a stored path once made absolute.
size_t absolute_path(const char* pending, char out[STARTING_PATH_LENGTH + 1]) {
    size_t n = 0;
    out[n++] = '\\';
    for (size_t i = 0; i < STARTING_PATH_LENGTH && pending[i] != '\0'; ++i) {
        if (pending[i] == '\\' && out[n - 1] == '\\') continue;
        if (n == STARTING_PATH_LENGTH) return 0;
        out[n++] = pending[i];
    }
    if (n > 1 && out[n - 1] == '\\') --n;
    out[n] = '\0';
    return n;
}

// Refuses the pending path: `path` and `why` on the message line, the field emptied, "\" as
// the pending path.
void refuse_path(const char* path, const char* why) {
    show_message_with(path, why);
    std::memset(starting_path_text, FILL_CHAR, STARTING_PATH_LENGTH);
    starting_path_text[STARTING_PATH_LENGTH] = '\0';
    form.edit_offset = 0;
    work_path[0] = '\\';
    work_path[1] = '\0';
    // The third field takes letters only: this stores nothing and redraws the field with
    // the cursor shown again.
    handle_field_key('\\');
}

// Checks the pending path and, when it names a directory, makes it the starting path and
// rebuilds the index. Returns KEY_F3 after a save, 0 after a refusal.
KeyCode save_configuration(KeyCode key) {
    hide_cursor();
    put_char(current_palette.normal, uint8_t(key));

    // The pending path can hold no more than the field; anything longer in the shared buffer
    // is cut to what a stored path may be.
    char typed[STARTING_PATH_LENGTH + 1];
    size_t typed_length = strnlen(work_path, STARTING_PATH_LENGTH);
    std::memcpy(typed, work_path, typed_length);
    typed[typed_length] = '\0';
    char path[STARTING_PATH_LENGTH + 1];
    size_t n = absolute_path(typed, path);
    if (n == 0) {
        refuse_path(typed, too_long_message);
        return 0;
    }

    // Tested with the path, a backslash unless it is the root, and *.*.
    char pattern[STARTING_PATH_LENGTH + 5];
    std::memcpy(pattern, path, n);
    size_t end = n;
    if (path[n - 1] != '\\') pattern[end++] = '\\';
    std::memcpy(pattern + end, "*.*", 4);

    set_transfer_area(&find_result);
    // Only a path that leads to no directory is refused: an empty one (a drive root without
    // entries) is a starting path, and one that cannot be read is the rebuild's to report.
    if (find_first(pattern, 0xFF) == DOS_PATH_NOT_FOUND) {
        refuse_path(path, not_directory_message);
        return 0;
    }

    // Path 0 becomes the new starting path only in the tables the rebuild starts from: the
    // rebuild writes it to path.dir with the index built from it, so a path.dir never names one
    // starting path over the index of another, and a rebuild that fails leaves the previous
    // starting path with the previous index.
    // A rebuild that could not lock the index files did nothing: the bytes the new path took
    // are given back, so the tables are as they were.
    char replaced[STARTING_PATH_LENGTH + 1];
    std::memcpy(replaced, path_table.path_text, n + 1);
    path_table.offsets[0] = 0;
    std::memcpy(path_table.path_text, path, n + 1);
    hide_cursor();
    show_message("Updating index...");
    if (rebuild_index() == NOT_LOCKED) std::memcpy(path_table.path_text, replaced, n + 1);
    clear_rebuild_message();
    form.edit_offset = 0;
    return KEY_F3;
}

}  // namespace

KeyCode configuration_handler() {
    form.current_field = 0;
    place_field_cursor();
    show_cursor();

    for (;;) {
        KeyCode key = read_key();
        clear_message();
        if (takes_path_copy(key)) copy_pending_path();

        uint8_t ch = key < 256 ? uint8_t(key) : 0;
        KeyCode result = handle_field_key(to_upper(ch));
        place_field_cursor();
        if (result == KEY_ESC || result == KEY_F3 || result == KEY_F5) return result;

        uint8_t letter = to_lower(ch);
        if (form.current_field == SCHEME_FIELD && (letter == 'm' || letter == 'c'))
            return change_scheme(letter);
        if (form.current_field == SAVE_FIELD && letter == 's') {
            if (save_configuration(key) == KEY_F3) return KEY_F3;
        }
    }
}
