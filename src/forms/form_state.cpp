// The form state that all windows share, with the lookups of the current window and field
// through form.windows.
#include "forms/forms.h"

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
