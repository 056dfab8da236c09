// Configuration: the CONFIGURATION window (colour scheme, starting path, save and rebuild).
#pragma once

#include "console/console.h"

KeyCode configuration_handler();
