// The terminal back end's signals: those that end the process give the terminal back before
// their default action; a stop (SIGTSTP, or the suspend key) gives it back and stops; SIGCONT
// is noted, so that the next paint takes the terminal over again and repaints it whole. The
// handlers only write bytes prepared beforehand, set the terminal's mode and set flags.
// For src/bios only (it includes a host header).
#pragma once

#include <stddef.h>
#include <termios.h>

// Installed when the terminal is opened. `shell_mode` is the terminal mode to give back
// (nullptr where none could be read: then the handlers leave the terminal alone).
void signals_install(const termios* shell_mode);
void signals_remove();
// The bytes that give the terminal back: attributes off, cursor shown, out of the full-screen
// mode. Copied with the handlers held off, so that none reads half of it.
void signals_set_reset(const char* bytes, size_t n);

// The terminal is given to a child program (true) or taken back (false). While a child has
// it, a stop stops this program with the child but leaves the terminal to the child.
void signals_hand_over(bool to_child);

// A stop that comes while a paint is sent waits for its end, so that no part of the paint
// reaches the screen given back to the shell; release carries out one that waited.
void signals_hold_stops();
void signals_release_stops();

// The suspend key: stops the process group as the terminal's own suspend character would.
// Nothing happens where stops are not handled (whoever started the program ignored them).
void signals_stop_from_keyboard();

// True once after each SIGCONT: the program went on after a stop (or was told to repaint).
bool signals_take_continued();
bool signals_continued_pending();
