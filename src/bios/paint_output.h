// The bytes of one paint of the terminal: gathered here and sent in one write. Terminal
// strings go in as the terminal description spells them, less their padding; a colour or
// attribute sequence (ESC [ ... m) that follows another is merged into it, so a change of
// foreground and background costs one sequence, not two.
#pragma once

constexpr int PAINT_OUTPUT_BYTES = 65536;

struct PaintOutput {
    char bytes[PAINT_OUTPUT_BYTES] = {};
    int length = 0;
    // The bytes end with an attribute sequence another may be merged into: the index of its
    // final 'm', or -1; and whether it has no parameters yet ("ESC [ m").
    int open_sgr = -1;
    bool open_sgr_empty = false;
    int fd = 1;      // where send_paint_output writes
    int writes = 0;  // write calls made so far (for tests)
    // Measuring what a way of drawing would send: nothing is sent, and the bytes past the
    // buffer's end are counted in `length` but not kept.
    bool measuring = false;
};
extern PaintOutput paint_out;

// A fresh, empty buffer that writes to `fd`.
void reset_paint_output(int fd);
// Appends `n` bytes of text (characters of the screen, never a sequence to merge).
void put_paint_text(const char* text, int n);
// Appends a terminal string (nullptr appends nothing), merging its leading attribute sequence
// with one the bytes end with.
void put_paint_string(const char* s);
// Sends what has been gathered, in one write unless the terminal takes less at a time; a
// terminal that is gone loses the bytes. Full buffers are sent on their own meanwhile.
void send_paint_output();
