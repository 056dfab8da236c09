// Internals shared by the pieces of the bios layer: the keystroke queue and the table of
// routines through which the active back end feeds it. Not for use above src/bios.
#pragma once

#include "bios/bios.h"

// What a back end does when the program asks for keys. `wait` true: block until at least one
// keystroke is queued (the headless back end throws BiosKeysExhausted instead); false: queue
// whatever is already available without waiting.
// `changed`: the virtual screen has just been written to. `show_now`: bios_show_now.
// `scrolled`: the rectangle rows `top`..`bottom`, columns `left`..`right` has just moved up by
// `lines` (down where negative), so that a paint may move the terminal's lines rather than draw
// them again. `hand_over`: bios_suspend_terminal (true) and bios_resume_terminal (false).
// `hold_child_output`: bios_hold_child_output.
struct BiosBackend {
    void (*fill_keys)(bool wait);
    void (*changed)();
    void (*show_now)();
    void (*scrolled)(int top, int left, int bottom, int right, int lines);
    void (*hand_over)(bool to_child);
    void (*hold_child_output)(const char* notice);
};
extern const BiosBackend bios_headless_backend;
extern const BiosBackend* bios_backend;  // headless until a terminal is opened

// The keystroke queue, a fixed ring.
constexpr int BIOS_KEY_QUEUE = 4096;
struct BiosKeyQueue {
    Keystroke keys[BIOS_KEY_QUEUE] = {};
    int head = 0;  // next to take
    int count = 0;
};
extern BiosKeyQueue bios_keys;

// 0 when queued, -1 when the queue is full (the keystroke is dropped, as a full PC keyboard
// buffer drops it).
int bios_queue_key(Keystroke key);
