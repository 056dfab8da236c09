// Found files: the FOUND FILES window, a scrolling list of the hits with one marked line.
#pragma once

#include <cstdint>

#include "console/console.h"

constexpr int LIST_ROWS = 15;

KeyCode found_files_handler();
void draw_found_list();
int16_t draw_found_line(uint16_t attr);
