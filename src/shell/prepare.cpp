// Window preparation between the title screen and the first window run: every field blanked,
// the CONFIGURATION fields filled from path.dir, the FIND FILES defaults, the four windows
// drawn one over the other, and the help line under them.
#include "dos/dos.h"
#include "forms/forms.h"
#include "index/index.h"
#include "shell/shell.h"

const char help_text[] = " F3: NEXT WINDOW          F5: PREVIOUS WINDOW            Esc: QUIT ";
static_assert(sizeof(help_text) == 67 + 1);

void show_help_line() {
    set_cursor(23, 5);
    put_text(scheme_attributes().help, help_text);
}

// Every FIND FILES field gets the default its entry in the field table carries; the clock is
// asked once, so the three parts of the ending date are of the same day.
void set_find_defaults() {
    CalendarDay today{};
    get_date(&today.year, &today.month, &today.day);
    for (const FieldDef& f : find_fields) {
        if (f.initial.text != nullptr) {
            for (int16_t i = 0; f.initial.text[i] != '\0'; ++i) f.buffer[i] = f.initial.text[i];
        } else if (f.initial.today != nullptr) {
            format_number(f.initial.today(today), f.buffer, f.length, 0);
        }
    }
}

namespace {

// The CONFIGURATION fields show the scheme in use and path 0 as the starting path. At most
// 40 characters (the field's length) are taken from path 0, so a damaged path.dir cannot overrun the field.
void fill_configuration_fields() {
    scheme_text[0] = path_header.color_scheme == SCHEME_COLOUR ? 'c' : 'm';
    constexpr int length = sizeof starting_path_text - 1;
    const char* path = path_string(0);
    int i = 0;
    for (; i < length && path[i] != '\0'; ++i) starting_path_text[i] = path[i];
    for (; i < length; ++i) starting_path_text[i] = FILL_CHAR;
    starting_path_text[length] = '\0';
}

}  // namespace

void prepare_windows() {
    show_message("PRESS ANY KEY");
    read_key();
    clear_message();

    clear_screen();
    show_help_line();

    for (form.current_window = 0; form.current_window < WINDOW_COUNT; ++form.current_window) {
        const WindowDef& w = current_window_def();
        for (form.current_field = 0; form.current_field < w.field_count; ++form.current_field) {
            blank_field();
        }
        if (form.current_window == WIN_CONFIGURATION) fill_configuration_fields();
        if (form.current_window == WIN_FIND_FILES) set_find_defaults();
        open_window(0);
    }
    // "PRESS ANY KEY" took the message line from a first index that left something out: now
    // that the windows are up, its message is shown again.
    if (index_state.left_out) clear_rebuild_message();
}
