// Terminal input to PC keystrokes, and code page 437 to what a terminal can show. Pure
// functions over their arguments, so tests and fuzzers drive them without a terminal; the
// terminal back end (terminal.cpp) feeds them the bytes it reads.
#pragma once

#include <cstdint>

#include "bios/bios.h"

// The PC scan code of the key that types ASCII character `ch` on a US keyboard (letters in
// either case, digits, punctuation, blank, and the control characters of Ctrl+letter);
// 0 for anything else.
uint8_t bios_scan_of_char(uint8_t ch);

// One key sequence that the terminal description names (cursor keys, function keys, ...).
struct KeySequence {
    char seq[24];  // NUL-terminated bytes the terminal sends
    Keystroke key;
};

// What the decoder knows about the terminal.
struct KeyDecoder {
    const KeySequence* named = nullptr;  // sequences from the terminal description, may be empty
    int named_count = 0;
    bool utf8 = true;  // input is UTF-8; otherwise single bytes of ISO 8859-1
};

struct DecodedKey {
    int used;       // bytes consumed from the input; 0: an unfinished sequence, wait for more
    bool has_key;   // false: the bytes were consumed but give no keystroke (unknown sequence)
    Keystroke key;  // valid when has_key
};

// Decodes the first keystroke in in[0..n). `at_end` says that no more bytes are coming soon
// (the Esc delay has passed): an unfinished sequence is then taken as far as it goes, so Esc
// alone is Esc and Esc followed by a letter is Alt+letter. With at_end false an unfinished
// sequence returns used 0. With n > 0 and at_end true, used is always at least 1.
DecodedKey bios_decode_key(const KeyDecoder& decoder, const uint8_t* in, int n, bool at_end);

// Code page 437 as Unicode (the IBM graphics set; byte 0 shows as a blank).
extern const uint16_t cp437_unicode[256];
// Code page 437 as plain ASCII look-alikes, for terminals that are not UTF-8.
extern const char cp437_ascii[257];
// The code page 437 byte (128..255) for a Unicode character typed by the user; 0 when none.
uint8_t bios_cp437_of_unicode(uint32_t cp);

// The key sequences that the terminal description `term` names (cursor keys, Home/End,
// PgUp/PgDn, Ins/Del, function keys, and the Ctrl combinations where it has them), as used by
// the terminal back end. Returns how many were stored in out[0..max), -1 when the terminal
// type is unknown.
int bios_terminfo_keys(const char* term, KeySequence* out, int max);
