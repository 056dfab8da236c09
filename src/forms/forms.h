// Windows and forms: the window and field records, the field buffers, the shared form state,
// drawing a window with its fields, moving between fields and the single-line field editor.
#pragma once

#include <cstdint>

#include "console/console.h"
#include "forms/field_def.h"
#include "forms/field_table.h"
#include "forms/text.h"

using WindowHandler = KeyCode (*)();

struct WindowDef {
    const char* title;
    int16_t top;
    int16_t left;
    int16_t width;   // the right border is at left + width
    int16_t height;  // rows including both borders
    int16_t field_count;
    const FieldDef* fields;
    WindowHandler handler;
};

constexpr int16_t WIN_FIND_FILES = 0;
constexpr int16_t WIN_FOUND_FILES = 1;
constexpr int16_t WIN_SELECTED_FILE = 2;
constexpr int16_t WIN_CONFIGURATION = 3;
// WINDOW_COUNT, the number of windows, is the console's (console.h): its colour palettes are
// indexed by window.

// The four windows (src/forms/window_table.cpp). That table names the window handlers,
// which live above this library, so it is linked into the program, not into delvex_forms;
// the form machinery reaches it through form.windows, which program entry sets (tests may
// install tables of their own).
extern const WindowDef window_table[WINDOW_COUNT];
// The field buffers and the fields of each window: forms/field_table.h.

// The form state shared by all windows.
struct FormState {
    const WindowDef* windows = nullptr;  // the window table in use
    int16_t current_window = 0;
    int16_t current_field = 0;
    int16_t edit_offset = 0;  // 0 .. length - 1 inside the current field
    int16_t edit_mode = EDIT_REPLACE;
};
extern FormState form;
void reset_form_state();  // a fresh FormState, keeping the installed window table

// The current window's record and the current field's record.
const WindowDef& current_window_def();
const FieldDef& current_field_def();

// Window drawing.
KeyCode open_window(int16_t run);  // 27, 212, 214 or 0
void draw_prompt();
void draw_field();
void place_field_cursor();
void blank_field();

// Field navigation and the editor.
KeyCode handle_field_key(KeyCode key);  // 27, 212, 214 or 0
int16_t edit_field(FieldValidator validator, char* buffer, int16_t length, KeyCode key);
