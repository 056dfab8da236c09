// Viewer launch: runs the highlighted program of the program list on the selected file with the
// program's own directory current, puts the previous directory back, and rebuilds the four
// window frames and the help line so the window cycle can reopen FOUND FILES on top. A viewer
// that failed is named on the message line with how it ended.
#include <cstring>

#include "forms/forms.h"
#include "index/files.h"
#include "shell/shell.h"
#include "viewers/viewers.h"

namespace {

// The size of the memory block kept while a viewer runs, in 16-byte paragraphs: code, data
// with the fixed tables and the stack. The host layer keeps its memory anyway and only
// acknowledges the request, so the request is made with a fixed size every time.
constexpr uint16_t RESIDENT_PARAGRAPHS = 0x1000;

// The longest text the command tail carries: 126 characters and the carriage return leave no
// room for the NUL that ends the text for the file-name parser, so one less.
constexpr size_t TAIL_TEXT_MAX = sizeof(CommandTail::text) - 2;

// The program path cut before its last backslash; "\" for a program in the root. A path
// without any backslash (never stored by the program list, which holds full names) gives the
// empty directory, which cannot be made current.
void derive_program_directory(const char* program_path) {
    char* out = viewer_state.program_directory;
    const char* last = std::strrchr(program_path, '\\');
    size_t n = last == nullptr ? 0 : size_t(last - program_path);
    if (last == program_path) n = 1;  // keep the root's own backslash
    if (n > sizeof viewer_state.program_directory - 1) n = sizeof viewer_state.program_directory - 1;
    std::memcpy(out, program_path, n);
    out[n] = '\0';
}

void remember_directory() {
    char current[64] = "";
    if (get_current_directory(0, current) != 0) current[0] = '\0';
    current[sizeof current - 1] = '\0';
    viewer_state.saved_directory[0] = '\\';
    std::strcpy(viewer_state.saved_directory + 1, current);
}

// Blanks the screen in the scheme's clear attribute; the palette of the window opened last
// stays as it is.
void clear_for_return() {
    uint8_t attr = scheme_attributes().clear;
    screen.cur_attr = attr;
    set_fill_attribute(attr);
    clear_screen();
}

// The frames of all four windows (background, box and title), then the help line.
void draw_frames() {
    for (int16_t w = 0; w < WINDOW_COUNT; ++w) {
        form.current_window = w;
        open_window(0);
    }
    show_help_line();
}

// "\UTIL\VIEW.COM ENDED WITH STATUS 3" or "... ENDED BY SIGNAL 9", from a return code other than 0.
void show_how_it_ended(const char* program, uint16_t return_code) {
    char tail[32];
    const char* how = (return_code >> 8) == 0 ? " ENDED WITH STATUS " : " ENDED BY SIGNAL ";
    const size_t n = std::strlen(how);
    std::memcpy(tail, how, n);
    char number[4];
    format_number(int16_t(return_code & 0xFF), number, 3, 1);
    const char* digits = number;
    while (*digits == ' ') ++digits;
    std::strcpy(tail + n, *digits != '\0' ? digits : "0");
    show_message_with(program, tail);
}

// The host argument as the viewer receives it: one that begins with '-' (never a host path,
// which is absolute) gets "./" before it, so that it is read as a file's name, not an option.
const char* viewer_host_argument(const char* given) {
    static char safe[WHOLE_HOST_PATH_MAX + 2];
    if (given == nullptr || given[0] != '-') return given;
    std::memcpy(safe, "./", 2);
    std::memcpy(safe + 2, given, strnlen(given, WHOLE_HOST_PATH_MAX - 1) + 1);
    safe[sizeof safe - 1] = '\0';
    return safe;
}

}  // namespace

int16_t run_program(const char* program_path, const char* argument_text) {
    CommandTail& tail = viewer_state.command_tail;
    tail = CommandTail{};
    // A name that begins with '-' would reach the viewer as an option: it goes with ".\" before
    // it, the same entry for the drive (which drops ".") and never an option where it names none.
    size_t n = 0;
    if (argument_text[0] == '-') {
        std::memcpy(tail.text, ".\\", 2);
        n = 2;
    }
    const size_t text = strnlen(argument_text, TAIL_TEXT_MAX - n);
    std::memcpy(tail.text + n, argument_text, text);
    n += text;
    tail.text[n] = '\r';
    tail.count = uint8_t(n);

    viewer_state.fcb1 = FileControlBlock{};
    viewer_state.fcb2 = FileControlBlock{};
    const char* rest = parse_file_name(tail.text, &viewer_state.fcb1);
    parse_file_name(rest, &viewer_state.fcb2);

    viewer_state.exec_block = ExecBlock{nullptr, &tail, &viewer_state.fcb1, &viewer_state.fcb2};
    viewer_state.exec_block.host_argument = viewer_host_argument(viewer_state.host_argument);

    if (resize_memory(RESIDENT_PARAGRAPHS) != 0) return -1;
    // The host runs the viewer as a separate process and waits for it, so nothing of this
    // program's own state is lost across the request.
    if (exec_program(program_path, &viewer_state.exec_block) != 0) return -1;
    return int16_t(get_return_code());
}

KeyCode launch_viewer(const char* program_path, const char* file_name) {
    char program[PROGRAM_SLOT_SIZE];
    size_t n = strnlen(program_path, sizeof program - 1);
    std::memcpy(program, program_path, n);
    program[n] = '\0';

    remember_directory();
    derive_program_directory(program);

    bool failed = false;
    int16_t ended = 0;  // the viewer's return code
    if (viewer_state.program_directory[0] == '\0' || change_directory(viewer_state.program_directory) != 0) {
        show_message("CAN'T FIND PATH");
        failed = true;
    } else {
        ended = run_program(program, file_name);
        if (ended == -1) failed = true;
        clear_for_return();
    }

    if (change_directory(viewer_state.saved_directory) != 0) show_message("CAN'T RETURN TO PATH");

    int16_t window = form.current_window;
    draw_frames();
    if (failed) {
        show_message("CAN'T EXECUTE ");
        put_text(current_palette.message, program);
    } else if (ended != 0) {
        show_how_it_ended(program, uint16_t(ended));
    }
    form.current_window = window;
    return KEY_F5;
}
