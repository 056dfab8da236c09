// Keyboard input of the console: keystrokes from the bios keyboard service become key codes,
// extended keys through the scan-code table; and the two ASCII case mappings.
#include "bios/bios.h"
#include "console/console.h"

// Searched from the first pair; the end pair (0, 255) is tested before each comparison.
const ScanPair scan_table[25] = {
    {0x48, KEY_UP},        {0x50, KEY_DOWN},       {0x4B, KEY_LEFT},   {0x4D, KEY_RIGHT},
    {0x47, KEY_HOME},      {0x4F, KEY_END},        {0x49, KEY_PGUP},   {0x51, KEY_PGDN},
    {0x77, KEY_CTRL_HOME}, {0x75, KEY_CTRL_END},   {0x52, KEY_INS},    {0x53, KEY_DEL},
    {0x73, KEY_CTRL_LEFT}, {0x74, KEY_CTRL_RIGHT}, {0x3B, KEY_F1},     {0x3C, KEY_F1 + 1},
    {0x3D, KEY_F3},        {0x3E, KEY_F1 + 3},     {0x3F, KEY_F5},     {0x40, KEY_F1 + 5},
    {0x41, KEY_F1 + 6},    {0x42, KEY_F1 + 7},     {0x43, KEY_F1 + 8}, {0x44, KEY_F10},
    {0x00, KEY_UNMAPPED},  // end of table
};

KeyCode read_key() {
    const Keystroke k = bios_read_key();
    if (k.ch != 0) return k.ch;
    for (const ScanPair* p = scan_table;; ++p) {
        if (p->scan == 0) return p->key;  // end pair first: Ctrl+Break (0, 0) is unmapped too
        if (p->scan == k.scan) return p->key;
    }
}

KeyCode poll_key() {
    if (!bios_key_waiting()) return 0;
    return read_key();
}

uint8_t to_lower(uint8_t ch) {
    return (ch >= 'A' && ch <= 'Z') ? static_cast<uint8_t>(ch + 32) : ch;
}

uint8_t to_upper(uint8_t ch) {
    return (ch >= 'a' && ch <= 'z') ? static_cast<uint8_t>(ch - 32) : ch;
}
