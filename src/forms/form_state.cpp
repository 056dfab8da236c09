// The field buffers of every window, the shared label text and the form state that all
// windows share, with the lookups of the current window and field through form.windows.
#include "forms/forms.h"

char file_name_text[9];
char extension_text[4];
char search_path_text[41];
char start_month_text[3];
char start_day_text[3];
char start_year_text[5];
char end_month_text[3];
char end_day_text[3];
char end_year_text[5];
char start_hour_text[3];
char start_minute_text[3];
char end_hour_text[3];
char end_minute_text[3];
char find_command_text[2];
char add_command_text[2];
char scheme_text[2];
char starting_path_text[41];
char save_command_text[2];
char label_text[1];

constinit FormState form{};

void reset_form_state() {
    const WindowDef* windows = form.windows;
    form = FormState{};
    form.windows = windows;
}

const WindowDef& current_window_def() {
    return form.windows[form.current_window];
}

const FieldDef& current_field_def() {
    return current_window_def().fields[form.current_field];
}
