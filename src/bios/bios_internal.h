// Internals shared by the pieces of the bios layer: the keystroke queue and the table of
// routines through which the active back end feeds it. Not for use above src/bios.
#pragma once

#include "bios/bios.h"

// What a back end does when the program asks for keys. `wait` true: block until at least one
// keystroke is queued (the headless back end throws BiosKeysExhausted instead); false: queue
// whatever is already available without waiting.
// `changed`: the virtual screen has just been written to. `show_now`: bios_show_now.
struct BiosBackend {
    void (*fill_keys)(bool wait);
    void (*changed)();
    void (*show_now)();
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
