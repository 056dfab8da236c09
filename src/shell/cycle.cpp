// The window cycle, the program's main loop over the ring of four windows, and the quit
// question that alone ends the program.
#include "dos/dos.h"
#include "forms/forms.h"
#include "shell/shell.h"

constinit CycleState cycle{};

[[noreturn]] void window_cycle(KeyCode first_result) {
    cycle = CycleState{};
    cycle.key = first_result;
    cycle.use_result = true;
    for (;;) {
        show_cursor();
        if (cycle.use_result) {
            cycle.key = cycle.key & 0xFF;
            cycle.use_result = false;
        } else if (cycle.go_next || cycle.go_prev) {
            // A pending move looks once for a waiting key (an F3 may turn it round) and goes on.
            cycle.key = poll_key();
        } else {
            // Nothing to do until a key arrives: wait for it instead of polling, so an idle
            // program uses no processor time. Only F3, F5 and Esc act; other keys are dropped.
            cycle.key = read_key();
        }

        if (cycle.key == KEY_F3) {
            cycle.go_next = true;
        } else if (cycle.key == KEY_F5) {
            cycle.go_prev = true;
        }

        if (cycle.go_next || cycle.go_prev) {
            if (cycle.go_next) {
                cycle.go_prev = false;
                form.current_window = form.current_window == WINDOW_COUNT - 1 ? 0 : form.current_window + 1;
            } else {
                cycle.go_next = false;
                form.current_window = form.current_window == 0 ? WINDOW_COUNT - 1 : form.current_window - 1;
            }
            cycle.key = open_window(1) & 0xFF;
            cycle.go_next = cycle.key == KEY_F3;
            cycle.go_prev = cycle.key == KEY_F5;
        }

        if (cycle.key == KEY_ESC) confirm_quit();
    }
}

void confirm_quit() {
    hide_cursor();
    show_message("ARE YOU SURE YOU WANT TO QUIT? (Y/N)");
    KeyCode answer = to_lower(static_cast<uint8_t>(read_key()));
    if (answer == 'y') {
        detect_video_mode();  // fill_attr back to 0x07 in text modes
        clear_screen();
        cursor_home();
        show_cursor();
        terminate(0);
    }
    clear_message();
    // The same window runs again; its result is what the next pass of the cycle acts on.
    cycle.key = open_window(1);
    cycle.use_result = true;
    show_cursor();
}
