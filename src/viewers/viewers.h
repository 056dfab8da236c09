// Selected file and viewers: the SELECTED FILE window with the program list, and launching a
// viewer program on the selected file.
#pragma once

#include <cstdint>

#include "console/console.h"
#include "dos/dos.h"

KeyCode selected_file_handler();
void draw_program_list();
KeyCode launch_viewer(const char* program_path, const char* file_name);
int16_t run_program(const char* program_path, const char* argument_text);

// The longest full name of a selected file: a 40-character path, a backslash and a name of
// up to 13 bytes (a name that fills its record field without a NUL).
constexpr int SELECTED_NAME_MAX = 54;

// The state of the SELECTED FILE window and of the last launch.
struct ViewerState {
    uint16_t selected_program = 0;                        // highlighted program list entry
    char selected_file_name[SELECTED_NAME_MAX + 1] = {};  // empty: no selected file
    char program_directory[64] = {};                      // the launched program's directory
    char saved_directory[66] = {};                        // "\" and the directory current before it
    CommandTail command_tail = {};                        // what the viewer receives
    FileControlBlock fcb1 = {};
    FileControlBlock fcb2 = {};
    ExecBlock exec_block = {};
    const char* host_argument = nullptr;  // the host path handed over in place of the file name
};
extern ViewerState viewer_state;
void reset_viewers();  // a fresh ViewerState (selected_program 0, no selected file)

// Messages of the window and the launch.
extern const char extension_message[];         // "PROGRAM EXTENSION MUST BE .EXE OR .COM"
extern const char write_path_message[];        // "CAN'T WRITE PATH FILE"
extern const char program_too_long_message[];  // "PROGRAM PATH IS TOO LONG"
extern const char file_too_long_message[];     // "FILE NAME IS TOO LONG"
// The longest host path handed to a viewer: the most one argument of a program may hold.
constexpr size_t WHOLE_HOST_PATH_MAX = 131072;
