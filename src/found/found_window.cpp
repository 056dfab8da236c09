// The FOUND FILES window: the header with the number of hits, the scrolling list of one line
// per hit (number, drive, directory, name, date and time) and the mark moved over it.
#include <cstring>

#include "dos/dos.h"
#include "forms/forms.h"
#include "found/found.h"
#include "index/index.h"
#include "index/whole.h"

namespace {

// The window's fixed layout on the screen.
constexpr uint16_t HEADER_ROW = 3;
constexpr uint16_t HEADER_COL = 55;
constexpr uint16_t LIST_TOP = 5;
constexpr uint16_t LIST_BOTTOM = LIST_TOP + LIST_ROWS - 1;  // 19
constexpr uint16_t LIST_LEFT = 7;
constexpr uint16_t LIST_RIGHT = 74;

constexpr int LINE_TEXT = 45;   // number, drive, path and name, padded with blanks
constexpr int SHORT_PATH = 20;  // longer paths show their last 20 characters after "--"
constexpr int COUNT_WIDTH = 5;

// The count as five characters with leading zeros blanked. The count is unsigned and may pass
// 32,767, which format_number (signed) cannot take, so the digits are written here.
void format_count(uint16_t value, char* out) {
    for (int i = COUNT_WIDTH - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value = static_cast<uint16_t>(value / 10);
    }
    out[COUNT_WIDTH] = '\0';
    for (int i = 0; i < COUNT_WIDTH - 1 && out[i] == '0'; ++i) out[i] = ' ';
}

// A count of the extended index, which may pass 99,999, in the same five characters: up to
// 99,999 as it is; then in thousands, rounded down, with a K (100K .. 9999K); from 10,000,000 in
// millions, rounded down, with an M (10M .. 4294M).
void format_whole_count(uint32_t value, char* out) {
    char unit = ' ';
    if (value > 99999 && value < 10000000) {
        value /= 1000;
        unit = 'K';
    } else if (value >= 10000000) {
        value /= 1000000;
        unit = 'M';
    }
    int digits = unit == ' ' ? COUNT_WIDTH : COUNT_WIDTH - 1;
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    if (unit != ' ') out[COUNT_WIDTH - 1] = unit;
    out[COUNT_WIDTH] = '\0';
    for (int i = 0; i < digits - 1 && out[i] == '0'; ++i) out[i] = ' ';
}

void draw_header() {
    char number[COUNT_WIDTH + 1];
    if (whole_state.found_whole)
        format_whole_count(whole_state.found_total, number);
    else
        format_count(found_list.count, number);
    set_cursor(HEADER_ROW, HEADER_COL);
    put_text(current_palette.normal, "Found ");
    put_text(current_palette.normal, found_list.count == 0 ? "No " : number);
    put_text(current_palette.normal, " Files");
}

// The highest record index the list may show, plus one.
uint16_t shown_limit() {
    return found_list.count < FOUND_MAX ? found_list.count : uint16_t(FOUND_MAX);
}

// Copies `n` bytes of `text` to `out` and returns the end.
char* append(char* out, const char* text, size_t n) {
    std::memcpy(out, text, n);
    return out + n;
}

}  // namespace

int16_t draw_found_line(uint16_t attr) {
    if (found_list.count == 0) return -1;
    unsigned i = unsigned(found_list.top) + found_list.cursor;
    if (i >= shown_limit()) return -1;  // a mark outside the list is never read
    const IndexRecord& record = found_list.records[i];

    char line[LINE_TEXT + sizeof(date_time_text)];
    char* p = line;
    format_number(int16_t(i + 1), p, 3, 1);
    p += 3;
    *p++ = ' ';
    *p++ = static_cast<char>('A' + get_current_drive());
    *p++ = ':';
    // A path_index outside the path table reads as the empty path. A hit of the extended index
    // names its directory by number: enough of its path's end to show is built from the table.
    char whole_path[SHORT_PATH + 2];
    const char* path = path_string(record.path_index);
    if (whole_state.found_whole) {
        whole_path_tail(whole_directory_of(record), whole_path, sizeof whole_path);
        path = whole_path;
    }
    size_t path_length = std::strlen(path);
    if (path_length > SHORT_PATH) {
        p = append(p, "--", 2);
        p = append(p, path + path_length - SHORT_PATH, SHORT_PATH);
    } else {
        p = append(p, path, path_length);
    }
    if (std::strcmp(path, "\\") != 0) *p++ = '\\';
    // A name that fills all 13 bytes without a NUL shows its 13 characters.
    const void* name_end = std::memchr(record.name, '\0', sizeof(record.name));
    size_t name_length =
        name_end ? size_t(static_cast<const char*>(name_end) - record.name) : sizeof(record.name);
    p = append(p, record.name, name_length);
    while (p < line + LINE_TEXT) *p++ = ' ';

    decode_date(record.date);
    decode_time(record.time);
    format_date_time();
    std::memcpy(line + LINE_TEXT, date_time_text, sizeof(date_time_text));

    set_cursor(uint16_t(LIST_TOP + found_list.cursor), LIST_LEFT);
    put_text(attr, line);
    return 0;
}

void draw_found_list() {
    scroll_up(0, LIST_TOP, LIST_LEFT, LIST_BOTTOM, LIST_RIGHT);
    uint16_t saved = found_list.cursor;
    for (unsigned i = found_list.top; i < shown_limit() && i < unsigned(found_list.top) + LIST_ROWS; ++i) {
        found_list.cursor = uint16_t(i - found_list.top);
        draw_found_line(current_palette.normal);
    }
    found_list.cursor = saved;
    draw_found_line(current_palette.highlight);
}

namespace {

void move_down() {
    int a = found_list.top + found_list.cursor;
    if (a >= int(found_list.count) - 1 || a >= FOUND_MAX - 1) return;
    if (found_list.cursor < LIST_ROWS - 1) {
        ++found_list.cursor;
    } else {
        scroll_up(1, LIST_TOP, LIST_LEFT, LIST_BOTTOM, LIST_RIGHT);
        ++found_list.top;
    }
}

void move_up() {
    if (found_list.cursor > 0) {
        --found_list.cursor;
    } else if (found_list.top > 0) {
        --found_list.top;
        scroll_down(1, LIST_TOP, LIST_LEFT, LIST_BOTTOM, LIST_RIGHT);
    }
}

void page_up() {
    if (found_list.top > LIST_ROWS) {
        found_list.top = uint16_t(found_list.top - LIST_ROWS);
    } else {
        found_list.top = 0;
        found_list.cursor = 0;
    }
    draw_found_list();
}

void page_down() {
    if (found_list.count <= LIST_ROWS) return;
    int a = found_list.top + found_list.cursor;
    if (a < int(found_list.count) - LIST_ROWS && a < FOUND_MAX - LIST_ROWS) {
        found_list.top = uint16_t(found_list.top + LIST_ROWS);
    } else {
        found_list.top = uint16_t(shown_limit() - LIST_ROWS);
        found_list.cursor = 0;
    }
    draw_found_list();
}

}  // namespace

KeyCode found_files_handler() {
    // The mark always lies on a held record: a position that no longer fits the list (it
    // was emptied or refilled meanwhile) starts again at the first line.
    if (found_list.cursor >= LIST_ROWS || unsigned(found_list.top) + found_list.cursor >= shown_limit()) {
        found_list.top = 0;
        found_list.cursor = 0;
    }
    draw_header();
    hide_cursor();
    draw_found_list();

    for (;;) {
        KeyCode key = read_key();
        if (key == KEY_ESC || key == KEY_F3 || key == KEY_F5) {
            show_cursor();
            return key;
        }
        if (key == KEY_ENTER) return KEY_F3;

        draw_found_line(current_palette.normal);
        switch (key) {
            case KEY_DOWN:
                move_down();
                break;
            case KEY_UP:
                move_up();
                break;
            case KEY_PGUP:
                page_up();
                break;
            case KEY_PGDN:
                page_down();
                break;
            default:
                break;
        }
        draw_found_line(current_palette.highlight);
    }
}
