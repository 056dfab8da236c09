// A small program for the end-to-end test: opens the terminal back end, draws boxes, texts and
// the light-shade fill in several attributes through the console, then shows the code of every
// key read until 'q' is pressed.
#include <cstdio>

#include "bios/bios.h"
#include "console/console.h"

int main() {
    if (bios_open_terminal() == -1) return 1;
    detect_video_mode();
    clear_screen();
    hide_cursor();

    screen.cur_attr = 0x5F;  // white on magenta
    draw_box(2, 3, 6, 30);
    set_cursor(4, 5);
    put_text(0x5F, "WHITE ON MAGENTA");

    screen.cur_attr = 0x1A;  // light green on blue
    draw_box(9, 3, 4, 30);
    set_cursor(10, 5);
    put_text(0x1A, "GREEN ON BLUE ");
    for (int i = 0; i < 10; ++i) put_char(0x1A, 176);  // light shade

    show_message("BLINKING MESSAGE");  // the initial palette's message attribute 0x87
    set_cursor(20, 5);
    put_text(0x07, "PRESS KEYS, q TO QUIT");
    for (;;) {
        const KeyCode key = read_key();
        char text[16];
        std::snprintf(text, sizeof text, "KEY %3u", static_cast<unsigned>(key));
        set_cursor(21, 5);
        put_text(0x07, text);
        if (key == 'q') break;
    }
    bios_close_terminal();
    return 0;
}
