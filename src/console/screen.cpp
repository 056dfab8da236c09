// Screen primitives of the console: cursor, cells, rectangles, boxes, the message and status
// lines, and the colour schemes with the window palettes. All output goes through the video
// services of src/bios.
#include <iterator>

#include "bios/bios.h"
#include "console/console.h"
#include "index/files.h"

// By ColorScheme: clear, status, help.
const ScreenAttributes screen_attributes[] = {
    {0x07, 0x70, 0x0F},  // monochrome: light grey on black, black on light grey, white on black
    {0x17, 0x71, 0x1F},  // colour: light grey on blue, blue on light grey, white on blue
};

// Every window in monochrome: normal, highlight, message.
const Palette monochrome_palette = {0x07, 0x70, 0x87};

// By window index, in colour: normal, highlight, message.
const Palette colour_palettes[] = {
    {0x5F, 0x1A, 0x97},  // FIND FILES: white on magenta, light green on blue
    {0x6E, 0x36, 0x97},  // FOUND FILES: yellow on brown, brown on cyan
    {0x71, 0x17, 0x97},  // SELECTED FILE: blue on light grey, light grey on blue
    {0x47, 0x74, 0x97},  // CONFIGURATION: light grey on red, red on light grey
};
// A window or scheme without its row would read past the table or draw in zeros.
static_assert(std::size(colour_palettes) == WINDOW_COUNT);
static_assert(std::size(screen_attributes) == SCHEME_COUNT);

constinit ScreenState screen{};
constinit Palette current_palette = {0x07, 0x70, 0x87};

void reset_console() {
    screen = ScreenState{};
    current_palette = monochrome_palette;
}

// A stored scheme other than colour (1), including values no table row exists for, is
// treated as monochrome.
ColorScheme current_scheme() {
    return path_header.color_scheme == SCHEME_COLOUR ? SCHEME_COLOUR : SCHEME_MONOCHROME;
}

const ScreenAttributes& scheme_attributes() {
    return screen_attributes[current_scheme()];
}

void detect_video_mode() {
    const VideoStateInfo info = bios_get_video_state();
    screen.video_mode = info.mode;
    screen.columns = info.columns;
    screen.active_page = info.page;
    screen.fill_attr = 0x07;
    if (screen.video_mode >= 4 && screen.video_mode != 7) screen.fill_attr = 0x00;  // graphics mode
}

void set_cursor(uint16_t row, uint16_t col) {
    bios_set_cursor(screen.active_page, static_cast<uint8_t>(row), static_cast<uint8_t>(col));
}

void sync_cursor() {
    set_cursor(screen.cursor_row, screen.cursor_col);
}

void cursor_home() {
    set_cursor(0, 0);
}

// Text modes only: modes 0..3 and the monochrome mode 7.
static bool text_mode() {
    return screen.video_mode < 4 || screen.video_mode == 7;
}

void hide_cursor() {
    if (text_mode()) bios_set_cursor_shape(15, 0);
}

void show_cursor() {
    if (screen.video_mode == 7) {
        bios_set_cursor_shape(12, 13);
    } else if (screen.video_mode < 4) {
        bios_set_cursor_shape(6, 7);
    }
}

void set_fill_attribute(uint16_t attr) {
    screen.fill_attr = static_cast<uint8_t>(attr);
}

void clear_screen() {
    bios_scroll_up(0, screen.fill_attr, 0, 0, static_cast<uint8_t>(screen.rows - 1),
                   static_cast<uint8_t>(screen.columns - 1));
}

void scroll_up(uint16_t lines, uint16_t top, uint16_t left, uint16_t bottom, uint16_t right) {
    bios_scroll_up(static_cast<uint8_t>(lines), screen.fill_attr, static_cast<uint8_t>(top),
                   static_cast<uint8_t>(left), static_cast<uint8_t>(bottom), static_cast<uint8_t>(right));
}

void scroll_down(uint16_t lines, uint16_t top, uint16_t left, uint16_t bottom, uint16_t right) {
    bios_scroll_down(static_cast<uint8_t>(lines), screen.fill_attr, static_cast<uint8_t>(top),
                     static_cast<uint8_t>(left), static_cast<uint8_t>(bottom), static_cast<uint8_t>(right));
}

void write_cell() {
    bios_write_char_attr(screen.active_page, screen.cur_char, screen.cur_attr);
    uint8_t row = 0, col = 0;
    bios_get_cursor(screen.active_page, &row, &col);
    bios_set_cursor(screen.active_page, row, static_cast<uint8_t>(col + 1));
}

void put_char(uint16_t attr, uint8_t ch) {
    screen.cur_attr = static_cast<uint8_t>(attr);
    screen.cur_char = ch;
    write_cell();
    screen.cur_attr = current_palette.normal;
}

void put_text(uint16_t attr, const char* text) {
    screen.cur_attr = static_cast<uint8_t>(attr);
    if (text) {  // a missing text writes nothing
        for (const char* p = text; *p; ++p) {
            screen.cur_char = static_cast<uint8_t>(*p);
            write_cell();
        }
    }
    screen.cur_attr = current_palette.normal;
}

// One border row: `first`, width-1 times `middle`, `last` at column left+width.
static void box_row(int row, int left, int width, uint8_t first, uint8_t middle, uint8_t last) {
    set_cursor(static_cast<uint16_t>(row), static_cast<uint16_t>(left));
    screen.cur_char = first;
    write_cell();
    screen.cur_char = middle;
    for (int i = 0; i < width - 1; ++i) write_cell();
    set_cursor(static_cast<uint16_t>(row), static_cast<uint16_t>(left + width));
    screen.cur_char = last;
    write_cell();
}

void draw_box(uint16_t top, uint16_t left, uint16_t height, uint16_t width) {
    // Signed arithmetic, so that a box of height or width 0 or 1 draws less instead of
    // running the counts round to 65535.
    const int t = top, l = left, h = height, w = width;
    box_row(t, l, w, 218, 196, 191);  // ┌─┐
    for (int r = t + 1; r <= t + h - 2; ++r) {
        set_cursor(static_cast<uint16_t>(r), static_cast<uint16_t>(l));
        screen.cur_char = 179;  // │
        write_cell();
        set_cursor(static_cast<uint16_t>(r), static_cast<uint16_t>(l + w));
        write_cell();
    }
    box_row(t + h - 1, l, w, 192, 196, 217);  // └─┘
}

void clear_message() {
    cursor_home();
    screen.cur_attr = scheme_attributes().clear;
    screen.cur_char = 32;
    for (int i = 0; i < 79; ++i) write_cell();  // columns 0..78; column 79 is never written
    screen.cur_attr = current_palette.normal;
}

void show_message(const char* text) {
    show_message_with(text, nullptr);
}

// A message reaches the terminal at once, so that one shown before long work is seen while
// the work runs.
void show_message_with(const char* text, const char* tail) {
    clear_message();
    set_cursor(0, 4);
    put_text(current_palette.message, text);
    put_text(current_palette.message, tail);
    bios_show_now();
}

void read_message_line(char* out, uint16_t size) {
    uint16_t n = 0;
    for (int c = 4; c < BIOS_COLUMNS - 1 && n + 1 < size; ++c) out[n++] = char(bios_video.cells[0][c].ch);
    while (n > 0 && out[n - 1] == ' ') --n;
    if (size > 0) out[n] = '\0';
}

void show_edit_mode(int16_t mode) {
    set_cursor(1, 64);
    // Both texts are 15 characters, so either one covers the other (columns 64..78).
    put_text(scheme_attributes().status, mode == EDIT_INSERT ? " edit: INSERT  " : " edit: REPLACE ");
}

void clear_screen_for_scheme() {
    const uint8_t attr = scheme_attributes().clear;
    screen.cur_attr = attr;
    screen.fill_attr = attr;
    current_palette.normal = attr;
    clear_screen();
}
