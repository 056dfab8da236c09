// The FIND FILES window: its handler, which runs the search fields through the form machinery
// and gives meaning to the command letters F, I and R in the command cell, and the
// " Last index: " text of the status line.
#include "dos/dos.h"
#include "forms/forms.h"
#include "index/index.h"
#include "search/search.h"
#include "shell/shell.h"

namespace {

constexpr int16_t STATUS_ROW = 1;
constexpr int16_t COMMAND_FIELDS = 3;  // the last three fields share the command cell

// Shown after " Last index: " when there is no index.dir, in place of a date that would
// belong to some other file.
constexpr char NO_INDEX_TEXT[] = "                      ";
static_assert(sizeof(NO_INDEX_TEXT) == sizeof(date_time_text));

// Writes the exact marks that search_index cut off back into fields 0 and 1, at the NUL that
// took their place.
void restore_exact_marks() {
    char* const buffers[2] = {file_name_text, extension_text};
    for (int part = 0; part < 2; ++part) {
        const NamePattern& pattern = criteria.name_patterns[part];
        if (pattern.exact) buffers[part][pattern.pattern_length] = EXACT_MARK;
    }
}

// The key the window returns with, or 0 when the search could not be made.
KeyCode find_command() {
    put_char(current_palette.normal, 'F');
    uint16_t scheme = path_header.color_scheme;
    // The search looks at path.dir's identity anyway: a pair it finds changed (another program
    // rebuilt, or saved) since the last search is shown with its time at once.
    const DosFileIdentity held_path = held_index.path_identity;
    const bool was_held = held_index.path_held;
    search_index();
    if (!was_held || !held_index.path_held || !same_file_version(held_path, held_index.path_identity))
        show_last_index();
    restore_exact_marks();
    // The scan reloads path.dir; the scheme in use stays, saved or not.
    path_header.color_scheme = scheme;
    // The index could not be locked: no search was made, the window stays with the message.
    if (scan_state.locked_out) {
        place_field_cursor();
        show_cursor();
        return 0;
    }
    form.current_window = WIN_FOUND_FILES;
    KeyCode result = open_window(1);
    show_cursor();
    return result;
}

void update_index_command() {
    put_char(current_palette.normal, 'I');
    hide_cursor();
    show_message("Updating index......");
    rebuild_index();
    clear_rebuild_message();
    show_last_index();
    place_field_cursor();
    show_cursor();
}

KeyCode reset_command() {
    const WindowDef& w = current_window_def();
    for (form.current_field = 0; form.current_field < w.field_count; ++form.current_field) blank_field();
    form.current_field = 0;
    set_find_defaults();
    // The cycle steps back from FOUND FILES to FIND FILES, which opens afresh with the defaults.
    form.current_window = WIN_FOUND_FILES;
    return KEY_F5;
}

}  // namespace

void show_last_index() {
    set_transfer_area(&find_result);
    int16_t rc = find_first(INDEX_DIR, 0);
    const char* when = NO_INDEX_TEXT;
    if (rc == 0) {
        decode_date(find_result.date);
        decode_time(find_result.time);
        format_date_time();
        when = date_time_text;
    }
    set_cursor(STATUS_ROW, current_window_def().left);
    put_text(scheme_attributes().status, " Last index: ");
    put_text(scheme_attributes().status, when);
}

KeyCode find_files_handler() {
    found_list.top = 0;
    found_list.cursor = 0;
    form.current_field = 0;
    show_last_index();
    show_edit_mode(form.edit_mode);
    place_field_cursor();

    for (;;) {
        KeyCode key = read_key();
        hide_cursor();
        clear_message();
        place_field_cursor();
        show_cursor();

        if (form.current_field >= current_window_def().field_count - COMMAND_FIELDS) {
            uint8_t letter = to_lower(static_cast<uint8_t>(key));
            if (letter == 'f') {
                const KeyCode result = find_command();
                if (result != 0) return result;
                continue;
            }
            if (letter == 'i') {
                update_index_command();
                continue;
            }
            if (letter == 'r') return reset_command();
            if (key == KEY_UP) {
                form.current_field = static_cast<int16_t>(current_window_def().field_count - 4);
                form.edit_offset = 0;
                place_field_cursor();
                continue;
            }
        }

        KeyCode result = handle_field_key(to_upper(static_cast<uint8_t>(key)));
        if (result == KEY_ESC || result == KEY_F3 || result == KEY_F5) {
            show_cursor();
            return result;
        }
    }
}
