// Moving between the fields of a form window and the single-line field editor. Every field
// keeps its full length: a position without a character holds FILL_CHAR and the NUL stays at
// index `length`, so the screen always shows how much room is left.
#include "forms/forms.h"

KeyCode handle_field_key(KeyCode key) {
    const int16_t last = static_cast<int16_t>(current_window_def().field_count - 1);
    // A window without fields has nothing to move to or edit; only the window keys count.
    if (last < 0) return key == KEY_ESC || key == KEY_F3 || key == KEY_F5 ? key : 0;
    switch (key) {
        case KEY_ESC:
            return KEY_ESC;
        case KEY_PGUP:
            form.current_field = 0;
            form.edit_offset = 0;
            place_field_cursor();
            return 0;
        case KEY_PGDN:
            form.edit_offset = 0;
            form.current_field = last;
            place_field_cursor();
            return 0;
        case KEY_UP:
            // On the first field nothing at all happens, not even a reset of the offset.
            if (form.current_field > 0) {
                --form.current_field;
                form.edit_offset = 0;
                place_field_cursor();
            }
            return 0;
        case KEY_DOWN:
            if (form.current_field < last) {
                ++form.current_field;
                form.edit_offset = 0;
                place_field_cursor();
            }
            return 0;
        case KEY_F3:
            return KEY_F3;
        case KEY_F5:
            return KEY_F5;
        case KEY_ENTER:
            form.edit_offset = 0;
            if (form.current_field < last) ++form.current_field;
            place_field_cursor();
            return 0;
        default: {
            const FieldDef& f = current_field_def();
            int16_t mode = edit_field(f.validator, f.buffer, f.length, key);
            show_edit_mode(mode);
            place_field_cursor();
            return 0;
        }
    }
}

int16_t edit_field(FieldValidator validator, char* buffer, int16_t length, KeyCode key) {
    hide_cursor();
    if (key == KEY_INS) form.edit_mode = form.edit_mode == EDIT_INSERT ? EDIT_REPLACE : EDIT_INSERT;

    // A label has no characters to edit; writing "the last position" of a buffer of length 0
    // would land before the buffer, so only the mode switch above applies to it.
    if (length < 1) {
        show_cursor();
        return form.edit_mode;
    }

    int16_t& offset = form.edit_offset;
    if (validator(key)) {
        if (form.edit_mode == EDIT_INSERT) {
            // The last character moves onto the NUL position and is lost when the NUL is
            // rewritten below: insertion never refuses.
            for (int16_t i = static_cast<int16_t>(length - 1); i >= offset; --i) buffer[i + 1] = buffer[i];
        }
        buffer[offset] = static_cast<char>(key);
        if (offset < length - 1) ++offset;
    } else {
        switch (key) {
            case KEY_BACKSPACE:
                if (offset > 0) {
                    for (int16_t i = static_cast<int16_t>(offset - 1); i <= length - 2; ++i) {
                        buffer[i] = buffer[i + 1];
                    }
                    buffer[length - 1] = FILL_CHAR;
                    --offset;
                }
                break;
            case KEY_DEL:
                for (int16_t i = offset; i <= length - 2; ++i) buffer[i] = buffer[i + 1];
                buffer[length - 1] = FILL_CHAR;
                break;
            case KEY_LEFT:
                if (offset > 0) --offset;
                break;
            case KEY_RIGHT:
                if (offset < length - 1 && buffer[offset] != FILL_CHAR) ++offset;
                break;
            case KEY_HOME:
                offset = 0;
                break;
            case KEY_END:
                offset = 0;
                while (offset < length - 1 && buffer[offset] != FILL_CHAR) ++offset;
                break;
            default:
                break;
        }
    }
    buffer[length] = '\0';

    // Redraw the whole field from its first input column, then put the cursor back.
    place_field_cursor();
    set_cursor(screen.cursor_row, static_cast<uint16_t>(screen.cursor_col - offset));
    put_text(current_palette.normal, buffer);
    place_field_cursor();

    show_cursor();
    return form.edit_mode;
}
