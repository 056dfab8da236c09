// The SELECTED FILE window: the full name of the file marked in FOUND FILES, the program list
// of up to eight viewers with its highlighted entry, adding the selected file to the list,
// deleting the highlighted entry, and Enter handing both to the viewer launch.
#include <cstring>

#include "forms/forms.h"
#include "index/index.h"
#include "index/whole.h"
#include "viewers/viewers.h"

constinit ViewerState viewer_state{};

const char extension_message[] = "PROGRAM EXTENSION MUST BE .EXE OR .COM";
const char write_path_message[] = "CAN'T WRITE PATH FILE";
const char program_too_long_message[] = "PROGRAM PATH IS TOO LONG";
const char file_too_long_message[] = "FILE NAME IS TOO LONG";

void reset_viewers() {
    viewer_state = ViewerState{};
}

namespace {

// Screen places of the window (rows and columns of the whole screen).
constexpr uint16_t NAME_ROW = 6;
constexpr uint16_t NAME_COL = 9;
constexpr uint16_t LIST_TOP = 12;
constexpr uint16_t LIST_COL = 11;
constexpr uint16_t LIST_BOTTOM = 19;  // rows blanked after a deletion: 12..19

constexpr int PROGRAM_TEXT_MAX = PROGRAM_SLOT_SIZE - 1;  // characters of a program path

// Entries in use. A count above the table (a damaged path.dir) is read as a full list so no
// slot past the table is ever touched.
uint16_t program_entries() {
    return path_header.program_count < PROGRAM_MAX ? path_header.program_count : uint16_t(PROGRAM_MAX);
}

// Entry k as a NUL-terminated text of at most 63 characters, even when its slot lost its NUL.
void copy_program(int k, char* out) {
    const char* slot = program_slot(k);
    size_t n = strnlen(slot, PROGRAM_TEXT_MAX);
    std::memcpy(out, slot, n);
    out[n] = '\0';
}

// The marked hit of the extended index: its full name when it fits the window (46 characters
// from column 24), else "--" and its last 44 characters, as FOUND FILES cuts a long directory.
constexpr size_t NAME_SHOWN = 46;
void build_whole_file_name(const IndexRecord& record) {
    char* out = viewer_state.selected_file_name;
    char tail[NAME_SHOWN + 1];
    if (whole_hit_name(record, tail, sizeof tail) <= NAME_SHOWN) {
        std::strcpy(out, tail);
        return;
    }
    std::memcpy(out, "--", 2);
    std::strcpy(out + 2, tail + 2);
}

// The marked hit, when it is one of the extended index.
const IndexRecord* whole_hit() {
    if (!whole_state.found_whole || found_list.count == 0) return nullptr;
    unsigned at = unsigned(found_list.top) + found_list.cursor;
    unsigned held = found_list.count < FOUND_MAX ? found_list.count : unsigned(FOUND_MAX);
    return at < held ? &found_list.records[at] : nullptr;
}

// The full name of the marked hit: its directory path, a backslash unless that path is the
// root "\", and the record's name. A path longer than a stored path can be (a damaged
// path.dir) is cut at 40 characters so the name always fits its buffer.
void build_selected_file_name() {
    char* out = viewer_state.selected_file_name;
    out[0] = '\0';
    if (found_list.count == 0) return;
    unsigned at = unsigned(found_list.top) + found_list.cursor;
    unsigned held = found_list.count < FOUND_MAX ? found_list.count : unsigned(FOUND_MAX);
    if (at >= held) return;  // a mark outside the held hits selects nothing
    const IndexRecord& record = found_list.records[at];
    if (whole_state.found_whole) {
        build_whole_file_name(record);
        return;
    }
    const char* path = path_string(record.path_index);
    size_t n = strnlen(path, MAX_PATH_LENGTH);
    std::memcpy(out, path, n);
    if (!(n == 1 && path[0] == '\\')) out[n++] = '\\';
    size_t name_length = strnlen(record.name, sizeof record.name);
    std::memcpy(out + n, record.name, name_length);
    out[n + name_length] = '\0';
}

// Only the last three characters count; the dot before them is not examined.
bool has_program_ending(const char* name) {
    size_t n = std::strlen(name);
    if (n < 3) return false;
    return std::memcmp(name + n - 3, "EXE", 3) == 0 || std::memcmp(name + n - 3, "COM", 3) == 0;
}

// A change of the list is made to path.dir as it is now, with the index files locked from
// reading it to writing it back, so that nothing another program saved meanwhile is lost.
// False when the files could not be locked: then nothing changes, not even the found list.
bool begin_list_change() {
    if (lock_index_files() == NOT_LOCKED) return false;
    found_list.count = 0;
    reread_path_file(PATH_DIR, false);
    return true;
}

// Writes path.dir after a change of the list; the list in memory stays changed either way.
void save_program_list() {
    if (save_path_file() != 0) {
        char line[FAILURE_TEXT_SIZE];
        failure_text(line, write_path_message, nullptr, dos_last_errno());
        show_message(line);
    }
    unlock_index_files();
}

void add_program(KeyCode key) {
    form.edit_offset = 0;
    if (!has_program_ending(viewer_state.selected_file_name)) {
        show_message(extension_message);
        return;
    }
    // A hit of the extended index enters the list by its full name, which a slot must hold.
    char whole_name[PROGRAM_SLOT_SIZE];
    const char* name = viewer_state.selected_file_name;
    if (const IndexRecord* hit = whole_hit()) {
        if (whole_hit_name(*hit, whole_name, sizeof whole_name) >= sizeof whole_name) {
            show_message(program_too_long_message);
            return;
        }
        name = whole_name;
    }
    put_char(current_palette.normal, uint8_t(key));
    if (!begin_list_change()) return;
    // The list read again may be full by now: then there is no slot to add to.
    if (program_entries() < PROGRAM_MAX) {
        char* slot = program_slot(program_entries());
        size_t n = strnlen(name, PROGRAM_TEXT_MAX);
        std::memcpy(slot, name, n);
        slot[n] = '\0';
        path_header.program_count = uint16_t(program_entries() + 1);
    }
    save_program_list();
}

void delete_program(KeyCode key) {
    put_char(current_palette.normal, uint8_t(key));
    form.edit_offset = 0;
    char highlighted[PROGRAM_SLOT_SIZE];
    copy_program(viewer_state.selected_program, highlighted);
    if (!begin_list_change()) return;
    // The entry to delete is the highlighted program, wherever the list read again holds it; one
    // that another program deleted meanwhile is gone already.
    uint16_t count = program_entries();
    uint16_t at = viewer_state.selected_program;
    char entry[PROGRAM_SLOT_SIZE] = "";
    if (at < count) copy_program(at, entry);
    for (uint16_t k = 0; k < count && std::strcmp(entry, highlighted) != 0; ++k) {
        at = k;
        copy_program(at, entry);
    }
    if (std::strcmp(entry, highlighted) != 0) at = count;
    if (at < count) {
        for (int i = at; i + 1 < count; ++i)
            std::memcpy(program_slot(i), program_slot(i + 1), PROGRAM_SLOT_SIZE);
        --count;
        path_header.program_count = count;
    }
    if (viewer_state.selected_program >= count)
        viewer_state.selected_program = count > 0 ? uint16_t(count - 1) : 0;

    // The list rows are blanked across the whole inside of the window, to its inner edge: an
    // entry runs up to 63 characters from column 11, past any narrower area, and a deleted
    // entry's tail must not stay on the screen.
    const WindowDef& w = window_table[WIN_SELECTED_FILE];
    char blanks[81];
    const int width = w.width - 1 < 80 ? w.width - 1 : 80;  // columns left + 1 .. left + width - 1
    std::memset(blanks, ' ', size_t(width));
    blanks[width] = '\0';
    for (uint16_t row = LIST_TOP; row <= LIST_BOTTOM; ++row) {
        set_cursor(row, uint16_t(w.left + 1));
        put_text(current_palette.normal, blanks);
    }
    save_program_list();
}

void move_selection(KeyCode key) {
    uint16_t count = program_entries();
    if (count == 0) return;
    uint16_t& selected = viewer_state.selected_program;
    if (key == KEY_UP) {
        selected = selected > 0 ? uint16_t(selected - 1) : uint16_t(count - 1);
    } else {
        selected = selected + 1 < count ? uint16_t(selected + 1) : 0;
    }
}

// Enter: the highlighted program on the selected file. A hit of the extended index goes to the
// viewer as its full host path, which no DOS path may be able to name; one gone from the drive
// goes as a classic hit that is gone does, by its full DOS name, never the shortened one the
// window shows. False, with nothing run and the message up, when that name is too long to hand
// over; else true with the launch's result in `result`.
bool launch_on_selected_file(KeyCode* result) {
    char program[PROGRAM_SLOT_SIZE] = "";
    if (program_entries() > 0) copy_program(viewer_state.selected_program, program);
    static char host_path[WHOLE_HOST_PATH_MAX];
    viewer_state.host_argument = nullptr;
    if (const IndexRecord* hit = whole_hit()) {
        if (whole_hit_host_path(*hit, host_path, sizeof host_path) != 0 &&
            whole_hit_name(*hit, host_path, sizeof host_path) >= sizeof host_path) {
            show_message(file_too_long_message);
            return false;
        }
        viewer_state.host_argument = host_path;
    }
    *result = launch_viewer(program, viewer_state.selected_file_name);
    viewer_state.host_argument = nullptr;
    return true;
}

}  // namespace

void draw_program_list() {
    char entry[PROGRAM_SLOT_SIZE];
    for (uint16_t i = 0; i < program_entries(); ++i) {
        set_cursor(uint16_t(LIST_TOP + i), LIST_COL);
        copy_program(i, entry);
        put_text(i == viewer_state.selected_program ? current_palette.highlight : current_palette.normal,
                 entry);
    }
}

KeyCode selected_file_handler() {
    form.current_field = 0;
    form.edit_offset = 0;
    // The list may have changed under the highlight (path.dir is loaded again before every
    // search): keep it on an entry that exists.
    uint16_t count = program_entries();
    if (viewer_state.selected_program >= count)
        viewer_state.selected_program = count > 0 ? uint16_t(count - 1) : 0;

    build_selected_file_name();
    if (found_list.count != 0) {
        set_cursor(NAME_ROW, NAME_COL);
        put_text(current_palette.normal, "Selected File: ");
        put_text(current_palette.highlight, viewer_state.selected_file_name);
    }
    draw_program_list();
    place_field_cursor();
    show_cursor();

    for (;;) {
        KeyCode key = read_key();
        clear_message();
        place_field_cursor();
        if (key == KEY_ESC || key == KEY_F3 || key == KEY_F5) return key;
        if (key == KEY_ENTER && launch_on_selected_file(&key)) return key;
        uint8_t letter = key < 256 ? to_lower(uint8_t(key)) : 0;
        if (letter == 'a' && program_entries() < PROGRAM_MAX) {
            add_program(key);
        } else if (letter == 'd' && program_entries() != 0) {
            delete_program(key);
        } else if (key == KEY_UP || key == KEY_DOWN) {
            move_selection(key);
        }
        if (key == KEY_UP || key == KEY_DOWN || letter == 'a' || letter == 'd') draw_program_list();
        place_field_cursor();
        sync_cursor();
    }
}
