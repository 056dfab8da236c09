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

// The extended keys of the PC keyboard, and the scan code of each plain and with Shift, Ctrl or
// Alt. The decoder of escape sequences and the terminal's table of named keys both take their
// scan codes from here.
enum SpecialKey : uint8_t {
    K_UP,
    K_DOWN,
    K_LEFT,
    K_RIGHT,
    K_HOME,
    K_END,
    K_PGUP,
    K_PGDN,
    K_INS,
    K_DEL,
    K_F1,
    K_F2,
    K_F3,
    K_F4,
    K_F5,
    K_F6,
    K_F7,
    K_F8,
    K_F9,
    K_F10,
    K_F11,
    K_F12,
    K_COUNT,
    K_NONE = 0xFF,
};

struct ModifiedScans {
    uint8_t plain, shift, ctrl, alt;
};
inline constexpr ModifiedScans special_scans[K_COUNT] = {
    {0x48, 0x48, 0x8D, 0x98},  // Up
    {0x50, 0x50, 0x91, 0xA0},  // Down
    {0x4B, 0x4B, 0x73, 0x9B},  // Left
    {0x4D, 0x4D, 0x74, 0x9D},  // Right
    {0x47, 0x47, 0x77, 0x97},  // Home
    {0x4F, 0x4F, 0x75, 0x9F},  // End
    {0x49, 0x49, 0x84, 0x99},  // PgUp
    {0x51, 0x51, 0x76, 0xA1},  // PgDn
    {0x52, 0x52, 0x92, 0xA2},  // Ins
    {0x53, 0x53, 0x93, 0xA3},  // Del
    {0x3B, 0x54, 0x5E, 0x68},  // F1
    {0x3C, 0x55, 0x5F, 0x69},  // F2
    {0x3D, 0x56, 0x60, 0x6A},  // F3
    {0x3E, 0x57, 0x61, 0x6B},  // F4
    {0x3F, 0x58, 0x62, 0x6C},  // F5
    {0x40, 0x59, 0x63, 0x6D},  // F6
    {0x41, 0x5A, 0x64, 0x6E},  // F7
    {0x42, 0x5B, 0x65, 0x6F},  // F8
    {0x43, 0x5C, 0x66, 0x70},  // F9
    {0x44, 0x5D, 0x67, 0x71},  // F10
    {0x85, 0x87, 0x89, 0x8B},  // F11
    {0x86, 0x88, 0x8A, 0x8C},  // F12
};
// Two keys outside that table that terminals send as sequences of their own.
inline constexpr Keystroke SHIFT_TAB_KEY = {0x0F, 0};
inline constexpr Keystroke KEYPAD_ENTER_KEY = {0x1C, 13};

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
