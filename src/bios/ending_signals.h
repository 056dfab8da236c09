// The signals that end the process and after which the terminal is reset: one list shared by
// the terminal back end and the rollback of src/dos, so the two always handle the same ones.
// For src/bios and src/dos only (it includes a host header).
#pragma once

#include <signal.h>

#include <iterator>

inline constexpr int ending_signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE};
inline constexpr int ENDING_SIGNAL_COUNT = static_cast<int>(std::size(ending_signals));
