// Terminal input bytes to PC keystrokes (scan code, character), and the code page 437 tables
// with which the terminal back end shows the virtual screen.
#include "bios/keys.h"

#include <cstring>

// ---- Code page 437 --------------------------------------------------------------------------

const uint16_t cp437_unicode[256] = {
    // 0x00..0x1F: byte 0 is a blank; the rest are the IBM glyphs of the control codes
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  //
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  //
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  //
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  //
    // 0x20..0x7F: ASCII, and the house at 0x7F
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  //
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  //
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  //
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  //
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  //
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  //
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  //
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  //
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  //
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  //
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  //
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  //
    // 0x80..0xAF: accented letters, currency, punctuation
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  //
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  //
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  //
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    // 0xB0..0xDF: shades, box drawing, blocks
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  //
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  //
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  //
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    // 0xE0..0xFF: Greek, mathematics, the no-break blank
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  //
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  //
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

// Rows of 32 bytes: 0x00, 0x20, ..., 0xE0.
const char cp437_ascii[257] =
    " *****o.o.o**mm*><|!PS_|^v><L-^v"   // 0x00: glyphs of the control codes
    " !\"#$%&'()*+,-./0123456789:;<=>?"  // 0x20
    "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"  // 0x40
    "`abcdefghijklmnopqrstuvwxyz{|}~^"   // 0x60
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPf"   // 0x80
    "aiounNao?--%%!<>::#|++++++|+++++"   // 0xA0: 0xB0 light shade is ':' (below)
    "++++-++++++++=+++++++++++++#####"   // 0xC0
    "aBGpSsutFTOd8fen=+><()/~o..vn2# ";  // 0xE0

static_assert(sizeof(cp437_ascii) == 257, "one look-alike per code page byte");
// The light shade (0xB0) fills every empty position of an input field. Its look-alike ':' is
// one that no field accepts, so an empty position never reads as a typed character; '.' would
// run the fill of FILE NAME, the dot before the extension and the extension together.

uint8_t bios_cp437_of_unicode(uint32_t cp) {
    for (int i = 128; i < 256; ++i)
        if (cp437_unicode[i] == cp) return static_cast<uint8_t>(i);
    return 0;
}

// ---- Scan codes of characters ---------------------------------------------------------------

namespace {

// US keyboard scan codes for 0x20..0x7F.
constexpr uint8_t printable_scan[96] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ' '..'/'
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // '0'..'?'
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // '@'..'O'
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // 'P'..'_'
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // '`'..'o'
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29, 0x0E,  // 'p'..DEL
};

}  // namespace

uint8_t bios_scan_of_char(uint8_t ch) {
    switch (ch) {
        case 0:
            return 0x03;  // Ctrl+2
        case 8:
            return 0x0E;  // Backspace
        case 9:
            return 0x0F;  // Tab
        case 10:
            return 0x1C;  // Ctrl+Enter
        case 13:
            return 0x1C;  // Enter
        case 27:
            return 0x01;  // Esc
        case 28:
            return 0x2B;  // Ctrl+Backslash
        case 29:
            return 0x1B;  // Ctrl+]
        case 30:
            return 0x07;  // Ctrl+6
        case 31:
            return 0x0C;  // Ctrl+-
        default:
            break;
    }
    if (ch < 32) return printable_scan['a' - 32 + ch - 1];  // Ctrl+letter
    if (ch < 128) return printable_scan[ch - 32];
    return 0;
}

// ---- Extended keys --------------------------------------------------------------------------

namespace {

// Modifier bits as the xterm parameter gives them (parameter - 1).
constexpr int MOD_SHIFT = 1, MOD_ALT = 2, MOD_CTRL = 4, MOD_META = 8;

DecodedKey key_of(int used, uint8_t scan, uint8_t ch) {
    return DecodedKey{used, true, Keystroke{scan, ch}};
}
DecodedKey nothing(int used) {
    return DecodedKey{used, false, Keystroke{0, 0}};
}
DecodedKey need_more() {
    return DecodedKey{0, false, Keystroke{0, 0}};
}

DecodedKey special(int used, uint8_t k, int mods) {
    if (k == K_NONE) return nothing(used);
    const ModifiedScans& s = special_scans[k];
    if (mods & MOD_CTRL) return key_of(used, s.ctrl, 0);
    if (mods & (MOD_ALT | MOD_META)) return key_of(used, s.alt, 0);
    if (mods & MOD_SHIFT) return key_of(used, s.shift, 0);
    return key_of(used, s.plain, 0);
}

// Modifier bits from an xterm modifier parameter (1 or absent: none).
int xterm_mods(int param) {
    return param > 1 ? param - 1 : 0;
}

// Keys of "CSI number ~" (also the rxvt finals ^ $ @); *shifted is set for the codes that
// some terminals send for Shift+F1..F8.
uint8_t tilde_key(int code, bool* shifted) {
    *shifted = false;
    switch (code) {
        case 1:
        case 7:
            return K_HOME;
        case 2:
            return K_INS;
        case 3:
            return K_DEL;
        case 4:
        case 8:
            return K_END;
        case 5:
            return K_PGUP;
        case 6:
            return K_PGDN;
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            return uint8_t(K_F1 + code - 11);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            return uint8_t(K_F6 + code - 17);
        case 23:
            return K_F11;
        case 24:
            return K_F12;
        case 25:
        case 26:
            *shifted = true;
            return uint8_t(K_F1 + code - 25);
        case 28:
        case 29:
            *shifted = true;
            return uint8_t(K_F3 + code - 28);
        case 31:
        case 32:
        case 33:
        case 34:
            *shifted = true;
            return uint8_t(K_F5 + code - 31);
        default:
            return K_NONE;
    }
}

// Keys named by a final letter: cursor keys, Home/End, F1..F4.
uint8_t letter_key(uint8_t final) {
    switch (final) {
        case 'A':
            return K_UP;
        case 'B':
            return K_DOWN;
        case 'C':
            return K_RIGHT;
        case 'D':
            return K_LEFT;
        case 'H':
            return K_HOME;
        case 'F':
            return K_END;
        case 'P':
            return K_F1;
        case 'Q':
            return K_F2;
        case 'R':
            return K_F3;
        case 'S':
            return K_F4;
        default:
            return K_NONE;
    }
}

// "ESC [ params final". `in[0..1]` is "ESC [".
DecodedKey decode_csi(const uint8_t* in, int n, bool at_end) {
    // The console of the Linux kernel: ESC [ [ A..E for F1..F5.
    if (n >= 3 && in[2] == '[') {
        if (n == 3) return at_end ? key_of(2, bios_scan_of_char('['), 0) : need_more();
        if (in[3] >= 'A' && in[3] <= 'E') return special(4, uint8_t(K_F1 + in[3] - 'A'), 0);
        return nothing(4);
    }
    int params[4] = {0, 0, 0, 0};
    int count = 0;
    int i = 2;
    for (; i < n; ++i) {
        const uint8_t b = in[i];
        if (b >= '0' && b <= '9') {
            if (count == 0) count = 1;
            if (count <= 4 && params[count - 1] < 10000)
                params[count - 1] = params[count - 1] * 10 + (b - '0');
        } else if (b == ';') {
            count = (count == 0 ? 1 : count) + 1;
        } else if (b == '$' && count > 0) {
            break;  // rxvt Shift final, which lies among the intermediate bytes
        } else if (b >= 0x20 && b <= 0x3F) {
            // other parameter and intermediate bytes: part of a sequence we do not know
        } else {
            break;
        }
    }
    if (i == n) {
        if (!at_end) return need_more();
        // Cut short: "ESC [" alone is Alt+[; anything longer is an unknown sequence.
        return n == 2 ? key_of(2, bios_scan_of_char('['), 0) : nothing(n);
    }
    const uint8_t final = in[i];
    const int used = i + 1;
    if (final < 0x40 && final != '$') return nothing(i);  // a stray control byte ends it; keep that byte
    const int p0 = params[0], mods = count >= 2 ? xterm_mods(params[1]) : 0;
    switch (final) {
        case 'Z':
            return key_of(used, SHIFT_TAB_KEY.scan, SHIFT_TAB_KEY.ch);
        case '~':
        case '^':
        case '$':
        case '@': {
            bool shifted = false;
            const uint8_t k = tilde_key(p0, &shifted);
            int m = mods | (shifted ? MOD_SHIFT : 0);
            if (final == '^') m |= MOD_CTRL;
            if (final == '$') m |= MOD_SHIFT;
            if (final == '@') m |= MOD_CTRL | MOD_SHIFT;
            return special(used, k, m);
        }
        default:
            return special(used, letter_key(final), mods);
    }
}

// "ESC O final", optionally with a modifier digit before the final. `in[0..1]` is "ESC O".
DecodedKey decode_ss3(const uint8_t* in, int n, bool at_end) {
    int i = 2;
    int mods = 0;
    if (n > i && in[i] >= '1' && in[i] <= '9') mods = xterm_mods(in[i++] - '0');
    if (n <= i) {
        if (!at_end) return need_more();
        return n == 2 ? key_of(2, bios_scan_of_char('O'), 0) : nothing(n);
    }
    const uint8_t final = in[i];
    const int used = i + 1;
    switch (final) {
        case 'a':
            return special(used, K_UP, MOD_CTRL);  // rxvt Ctrl+cursor keys
        case 'b':
            return special(used, K_DOWN, MOD_CTRL);
        case 'c':
            return special(used, K_RIGHT, MOD_CTRL);
        case 'd':
            return special(used, K_LEFT, MOD_CTRL);
        case 'M':
            return key_of(used, KEYPAD_ENTER_KEY.scan, KEYPAD_ENTER_KEY.ch);
        default:
            return special(used, letter_key(final), mods);
    }
}

// The longest sequence of the terminal description that the input starts with; sets
// *pending when the input is the unfinished start of a longer one.
const KeySequence* match_named(const KeyDecoder& d, const uint8_t* in, int n, bool* pending) {
    const KeySequence* best = nullptr;
    int best_len = 0;
    *pending = false;
    for (int i = 0; i < d.named_count; ++i) {
        const KeySequence& s = d.named[i];
        const int len = static_cast<int>(strnlen(s.seq, sizeof s.seq));
        if (len < 2 || static_cast<uint8_t>(s.seq[0]) != 0x1B) continue;
        if (n >= len) {
            if (std::memcmp(in, s.seq, len) == 0 && len > best_len) {
                best = &s;
                best_len = len;
            }
        } else if (std::memcmp(in, s.seq, n) == 0) {
            *pending = true;
        }
    }
    return best;
}

DecodedKey decode_escape(const KeyDecoder& d, const uint8_t* in, int n, bool at_end) {
    bool pending = false;
    const KeySequence* named = match_named(d, in, n, &pending);
    if (pending && !at_end) return need_more();
    if (named)
        return key_of(static_cast<int>(strnlen(named->seq, sizeof named->seq)), named->key.scan,
                      named->key.ch);
    if (n == 1) return at_end ? key_of(1, 0x01, 27) : need_more();
    const uint8_t b = in[1];
    if (b == '[') return decode_csi(in, n, at_end);
    if (b == 'O') return decode_ss3(in, n, at_end);
    if (b == 0x1B || b >= 0x80) return key_of(1, 0x01, 27);  // Esc, then the next key on its own
    return key_of(2, bios_scan_of_char(b), 0);               // Alt+key: the key's scan code, no character
}

// One character of UTF-8 (lead byte in[0] >= 0x80).
DecodedKey decode_utf8(const uint8_t* in, int n, bool at_end) {
    const uint8_t lead = in[0];
    int len = 0;
    uint32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        len = 2, cp = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF)
        len = 3, cp = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4)
        len = 4, cp = lead & 0x07;
    else
        return nothing(1);
    for (int i = 1; i < len; ++i) {
        if (i >= n) return at_end ? nothing(i) : need_more();
        if ((in[i] & 0xC0) != 0x80) return nothing(i);  // broken: drop what came so far
        cp = (cp << 6) | (in[i] & 0x3F);
    }
    const uint8_t code = bios_cp437_of_unicode(cp);
    return code ? key_of(len, 0, code) : nothing(len);
}

}  // namespace

DecodedKey bios_decode_key(const KeyDecoder& decoder, const uint8_t* in, int n, bool at_end) {
    if (n <= 0 || !in) return need_more();
    const uint8_t b = in[0];
    if (b == 0x1B) return decode_escape(decoder, in, n, at_end);
    if (b == 0x7F) return key_of(1, 0x0E, 8);  // the Backspace key of most terminals
    if (b == 0x08) return key_of(1, 0x0E, 8);  // Backspace where the terminal sends ^H
    if (b < 0x80) return key_of(1, bios_scan_of_char(b), b);
    if (decoder.utf8) return decode_utf8(in, n, at_end);
    const uint8_t code = bios_cp437_of_unicode(b);  // ISO 8859-1: the byte is the code point
    return code ? key_of(1, 0, code) : nothing(1);
}
