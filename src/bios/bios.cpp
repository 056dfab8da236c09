// The virtual 80x25 text screen, its video services, the keystroke queue and the headless back
// end. The terminal back end (terminal.cpp) shows this screen and feeds the same queue.
#include <cstring>

#include "bios/bios_internal.h"
#include "bios/keys.h"

constinit BiosVideo bios_video{};
constinit BiosKeyQueue bios_keys{};
constinit BiosHeadlessLog bios_headless_log{};

namespace {

// Headless: keys come only from the script; running out while the program waits ends the run.
void headless_fill_keys(bool wait) {
    if (wait && bios_keys.count == 0) throw BiosKeysExhausted{};
}

// Headless: the cells are the display; there is nothing to paint or to move.
void headless_nothing() {}
void headless_scrolled(int, int, int, int, int) {}

// Headless: a child program gets no terminal and nothing waits for a key; the log tells a test
// what was asked.
void headless_hand_over(bool to_child) {
    if (to_child) ++bios_headless_log.hand_overs;
    bios_headless_log.handed_over = to_child;
}
void headless_hold(const char*) {
    ++bios_headless_log.holds;
}

// Clips an inclusive rectangle to the screen; false when nothing of it is on the screen.
bool clip_rect(uint8_t& top, uint8_t& left, uint8_t& bottom, uint8_t& right) {
    if (bottom >= BIOS_ROWS) bottom = BIOS_ROWS - 1;
    if (right >= BIOS_COLUMNS) right = BIOS_COLUMNS - 1;
    return top <= bottom && left <= right;
}

void blank_row(int row, uint8_t left, uint8_t right, uint8_t attr) {
    for (int c = left; c <= right; ++c) bios_video.cells[row][c] = BiosCell{32, attr};
}

void copy_row(int to, int from, uint8_t left, uint8_t right) {
    std::memmove(&bios_video.cells[to][left], &bios_video.cells[from][left],
                 sizeof(BiosCell) * (right - left + 1));
}

}  // namespace

const BiosBackend bios_headless_backend = {headless_fill_keys, headless_nothing,   headless_nothing,
                                           headless_scrolled,  headless_hand_over, headless_hold};
constinit const BiosBackend* bios_backend = &bios_headless_backend;

// ---- Video ----------------------------------------------------------------------------------
// There is one display page; the page arguments are accepted and ignored.

VideoStateInfo bios_get_video_state() {
    return VideoStateInfo{bios_video.mode, BIOS_COLUMNS, bios_video.page};
}

void bios_set_cursor(uint8_t, uint8_t row, uint8_t col) {
    bios_video.cursor_row = row;
    bios_video.cursor_col = col;
}

void bios_get_cursor(uint8_t, uint8_t* row, uint8_t* col) {
    if (row) *row = bios_video.cursor_row;
    if (col) *col = bios_video.cursor_col;
}

void bios_set_cursor_shape(uint8_t start, uint8_t end) {
    bios_video.cursor_start = start;
    bios_video.cursor_end = end;
}

void bios_write_char_attr(uint8_t, uint8_t ch, uint8_t attr) {
    // A cursor moved past the edge (texts running off their row) writes nothing.
    if (bios_video.cursor_row >= BIOS_ROWS || bios_video.cursor_col >= BIOS_COLUMNS) return;
    bios_video.cells[bios_video.cursor_row][bios_video.cursor_col] = BiosCell{ch, attr};
    bios_backend->changed();
}

void bios_scroll_up(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
    if (!clip_rect(top, left, bottom, right)) return;
    const int height = bottom - top + 1;
    const int n = (lines == 0 || lines >= height) ? height : lines;
    for (int r = top; r + n <= bottom; ++r) copy_row(r, r + n, left, right);
    for (int r = bottom - n + 1; r <= bottom; ++r) blank_row(r, left, right, attr);
    if (n < height) bios_backend->scrolled(top, left, bottom, right, n);
    bios_backend->changed();
}

void bios_scroll_down(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
    if (!clip_rect(top, left, bottom, right)) return;
    const int height = bottom - top + 1;
    const int n = (lines == 0 || lines >= height) ? height : lines;
    for (int r = bottom; r - n >= top; --r) copy_row(r, r - n, left, right);
    for (int r = top; r < top + n; ++r) blank_row(r, left, right, attr);
    if (n < height) bios_backend->scrolled(top, left, bottom, right, -n);
    bios_backend->changed();
}

void bios_show_now() {
    bios_backend->show_now();
}

void bios_suspend_terminal() {
    bios_backend->hand_over(true);
}

void bios_resume_terminal() {
    bios_backend->hand_over(false);
}

void bios_hold_child_output(const char* notice) {
    bios_backend->hold_child_output(notice);
}

// ---- Keyboard -------------------------------------------------------------------------------

int bios_queue_key(Keystroke key) {
    if (bios_keys.count == BIOS_KEY_QUEUE) return -1;
    bios_keys.keys[(bios_keys.head + bios_keys.count) % BIOS_KEY_QUEUE] = key;
    ++bios_keys.count;
    return 0;
}

Keystroke bios_read_key() {
    if (bios_keys.count == 0) bios_backend->fill_keys(true);
    const Keystroke key = bios_keys.keys[bios_keys.head];
    bios_keys.head = (bios_keys.head + 1) % BIOS_KEY_QUEUE;
    --bios_keys.count;
    return key;
}

bool bios_key_waiting() {
    if (bios_keys.count == 0) bios_backend->fill_keys(false);
    return bios_keys.count > 0;
}

// ---- Headless back end ----------------------------------------------------------------------

void bios_use_headless() {
    bios_video = BiosVideo{};
    bios_keys = BiosKeyQueue{};
    bios_headless_log = BiosHeadlessLog{};
    bios_backend = &bios_headless_backend;
}

void bios_push_key(uint8_t scan, uint8_t ch) {
    bios_queue_key(Keystroke{scan, ch});
}

void bios_push_text(const char* text) {
    if (!text) return;
    for (const char* p = text; *p; ++p) {
        const uint8_t ch = static_cast<uint8_t>(*p);
        bios_queue_key(Keystroke{bios_scan_of_char(ch), ch});
    }
}
