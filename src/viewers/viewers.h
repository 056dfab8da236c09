// Selected file and viewers: the SELECTED FILE window with the program list, and launching a
// viewer program on the selected file.
#pragma once

#include <cstdint>

#include "console/console.h"

KeyCode selected_file_handler();
void draw_program_list();
KeyCode launch_viewer(const char* program_path, const char* file_name);
int16_t run_program(const char* program_path, const char* argument_text);
