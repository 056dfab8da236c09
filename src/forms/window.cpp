// Window drawing: a window's background, box and centred title, its prompts and field texts,
// the cursor inside a field, and blanking a field's buffer. Everything works on the window
// and field that the shared form state names.
#include <cstring>

#include "forms/forms.h"

namespace {

// The palette a window is drawn with: one for every window in monochrome, the window's own
// in colour. A window index outside the four colour palettes falls back to monochrome.
const Palette& window_palette(int16_t window) {
    if (current_scheme() == SCHEME_COLOUR && window >= 0 && window < WINDOW_COUNT) {
        return colour_palettes[window];
    }
    return monochrome_palette;
}

}  // namespace

KeyCode open_window(int16_t run) {
    form.edit_offset = 0;
    form.current_field = 0;
    const WindowDef& w = current_window_def();

    current_palette = window_palette(form.current_window);
    screen.cur_attr = current_palette.normal;
    set_fill_attribute(current_palette.normal);

    // The whole rectangle, borders included, is blanked so that the window covers whatever
    // lay there.
    scroll_up(0, w.top, w.left, w.top + w.height - 1, w.left + w.width);
    draw_box(w.top, w.left, w.height, w.width);
    int16_t title_length = static_cast<int16_t>(std::strlen(w.title));
    set_cursor(w.top, w.left + (w.width - title_length) / 2);
    put_text(current_palette.normal, w.title);

    if (run != 1) return 0;

    hide_cursor();
    for (form.current_field = 0; form.current_field < w.field_count; ++form.current_field) {
        draw_field();
    }
    form.edit_offset = 0;
    form.current_field = 0;
    if (w.field_count > 0) place_field_cursor();
    show_cursor();

    KeyCode result = w.handler();
    if (result == KEY_ESC || result == KEY_F3 || result == KEY_F5) return result;
    return 0;
}

void draw_prompt() {
    const WindowDef& w = current_window_def();
    const FieldDef& f = current_field_def();
    screen.cursor_row = static_cast<uint8_t>(w.top + f.prompt_row);
    screen.cursor_col = static_cast<uint8_t>(w.left + f.prompt_col);
    sync_cursor();
    put_text(current_palette.normal, f.prompt);
}

void draw_field() {
    draw_prompt();
    place_field_cursor();
    const FieldDef& f = current_field_def();
    if (f.length != 0) put_text(current_palette.normal, f.buffer);
}

void place_field_cursor() {
    const WindowDef& w = current_window_def();
    const FieldDef& f = current_field_def();
    screen.cursor_row = static_cast<uint8_t>(w.top + f.input_row);
    screen.cursor_col = static_cast<uint8_t>(w.left + f.input_col + form.edit_offset);
    sync_cursor();
}

void blank_field() {
    const FieldDef& f = current_field_def();
    for (int16_t i = 0; i < f.length; ++i) f.buffer[i] = FILL_CHAR;
    f.buffer[f.length < 0 ? 0 : f.length] = '\0';
}
