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

void set_find_defaults() {
    // Only the first position: the other 39 keep their FILL_CHAR and the NUL stays at 40.
    search_path_text[0] = '\\';
    format_number(1, start_month_text, 2, 0);
    format_number(1, start_day_text, 2, 0);
    format_number(1980, start_year_text, 4, 0);
    int16_t year = 0;
    int16_t month = 0;
    int16_t day = 0;
    get_date(&year, &month, &day);
    format_number(month, end_month_text, 2, 0);
    format_number(day, end_day_text, 2, 0);
    format_number(year, end_year_text, 4, 0);
    format_number(0, start_hour_text, 2, 0);
    format_number(0, start_minute_text, 2, 0);
    format_number(24, end_hour_text, 2, 0);
    format_number(0, end_minute_text, 2, 0);
}

namespace {

// The CONFIGURATION fields show the scheme in use and path 0 as the starting path. At most
// 40 characters are taken from path 0, so a damaged path.dir cannot overrun the field.
void fill_configuration_fields() {
    scheme_text[0] = path_header.color_scheme == SCHEME_COLOUR ? 'c' : 'm';
    const char* path = path_string(0);
    int i = 0;
    for (; i < 40 && path[i] != '\0'; ++i) starting_path_text[i] = path[i];
    for (; i < 40; ++i) starting_path_text[i] = FILL_CHAR;
    starting_path_text[40] = '\0';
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
