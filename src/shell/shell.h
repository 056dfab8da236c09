// Application shell: program entry and start-up, the title screen, window preparation with
// the search form's defaults and the help line, and the window cycle with the quit question.
#pragma once

#include <cstdint>

#include "console/console.h"

extern const char* const title_lines[22];
extern const char help_text[];  // the 67-character help line

// The whole program: starts the drive and the terminal, runs start-up and the window cycle.
// Returns only when the drive or the terminal cannot be started (2 and 1).
int program_entry(int argc, char** argv);

void start_up();
void show_title_screen();
void prepare_windows();
void set_find_defaults();
void show_help_line();

// The loop's own state.
struct CycleState {
    KeyCode key = 0;
    bool use_result = true;
    bool go_next = false;
    bool go_prev = false;
};
extern CycleState cycle;
// Runs the window cycle from the result of the first run of window 0; never returns.
[[noreturn]] void window_cycle(KeyCode first_result);
void confirm_quit();
