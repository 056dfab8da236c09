// Search: the FIND FILES window, turning its fields into search criteria, and scanning the
// index with a chain of match tests.
#pragma once

#include <cstdint>

#include "console/console.h"

KeyCode find_files_handler();
void show_last_index();
// The number of matches, 0 when no directory matches PATH, -1 when index.dir cannot be opened.
int16_t search_index();
