// Configuration: the CONFIGURATION window (colour scheme, starting path, save and rebuild).
#pragma once

#include "console/console.h"

KeyCode configuration_handler();

// The message shown after a starting path that names no directory, behind the path itself.
extern const char not_directory_message[];  // " IS NOT A DIRECTORY"
// The message after a path that is longer than a stored path once a leading backslash is added.
extern const char too_long_message[];  // " IS TOO LONG"
