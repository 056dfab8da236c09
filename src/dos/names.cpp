// The pure name routines of the DOS layer: legal characters, the 11-character form of 8.3 names
// and patterns, aliases for host names, DOS path splitting and the old file-name parser. Nothing
// here touches the host.
#include <cstring>

#include "dos/dos_internal.h"

namespace {

uint8_t upper(uint8_t c) {
    return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c;
}

// Where the old file-name parser stops a name: blanks, controls and the punctuation DOS reserves.
bool ends_fcb_name(uint8_t c) {
    if (c <= ' ') return true;  // NUL, CR, tab, blank and the other controls
    return std::strchr("\\/.\"[]|<>:;,=+", c) != nullptr;
}

// Leading separators the old parser skips.
bool leading_separator(uint8_t c) {
    return c == ' ' || c == '\t' || c == ';' || c == ',' || c == '=' || c == '+';
}

}  // namespace

namespace {

// The characters of 8.3 names, one flag per byte value (looked up for every character of every
// host name a directory read names).
struct LegalChars {
    bool legal[256] = {};
    constexpr LegalChars() {
        for (int c = 'A'; c <= 'Z'; ++c) legal[c] = true;
        for (int c = '0'; c <= '9'; ++c) legal[c] = true;
        for (const char* p = "!#$%&'()-@^_`{}~"; *p != '\0'; ++p) legal[uint8_t(*p)] = true;
    }
};
constexpr LegalChars legal_chars;

}  // namespace

bool dos_legal_char(uint8_t c) {
    return legal_chars.legal[c];
}

int dos_name_to_11(const char* name, size_t length, char out[11], bool wildcards) {
    std::memset(out, ' ', 11);
    if (wildcards && ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.'))) {
        std::memcpy(out, name, length);
        return 0;
    }
    size_t i = 0;
    // first the base (8 characters), then the extension (3)
    for (int part = 0; part < 2; ++part) {
        int width = part == 0 ? 8 : 3;
        char* field = out + (part == 0 ? 0 : 8);
        int used = 0;
        bool starred = false;
        while (i < length && name[i] != '.') {
            uint8_t c = upper(uint8_t(name[i]));
            if (wildcards && c == '*') {
                while (used < width) field[used++] = '?';
                starred = true;
                ++i;
                continue;
            }
            if (used >= width) {
                if (starred && (c == '?' || dos_legal_char(c))) {
                    ++i;  // "*abc": characters after the star are absorbed by it
                    continue;
                }
                return -1;
            }
            if (!(dos_legal_char(c) || (wildcards && c == '?'))) return -1;
            field[used++] = char(c);
            ++i;
        }
        if (part == 0 && used == 0) return -1;  // no base: ".txt" or an empty name
        if (i < length) {
            if (part == 1) return -1;  // a second dot
            ++i;                       // the dot between base and extension
        }
    }
    return 0;
}

namespace {

// Each byte as it stands in an 8.3 name (lower case folded to capitals), or 0 for a byte no 8.3
// name holds: the dot, blanks, controls, reserved punctuation and bytes 128 and up. One look-up
// per character both checks and folds it.
struct FoldedChars {
    uint8_t to[256] = {};
    constexpr FoldedChars() {
        for (int c = 0; c < 256; ++c) {
            uint8_t u = (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : uint8_t(c);
            to[c] = legal_chars.legal[u] ? u : 0;
        }
    }
};
constexpr FoldedChars folded_chars;

}  // namespace

// The form and the text are built in registers and stored a word at a time, the widths naming
// reads the form back in.
bool dos_host_name_83(const char* host, size_t length, char form[11], char name[13]) {
    if (length == 0 || length > 12 || host[length - 1] == '.') return false;  // "abc." is not "ABC"
    uint64_t base = 0;  // the base's characters, the first in the lowest byte
    size_t i = 0;
    for (; i < length; ++i) {
        uint8_t c = folded_chars.to[uint8_t(host[i])];
        if (c == 0) break;
        if (i == 8) return false;  // a ninth character of the base
        base |= uint64_t(c) << (8 * i);
    }
    if (i == 0) return false;  // ".txt"
    size_t base_length = i;
    uint64_t ext = 0;  // the extension's characters, likewise
    size_t ext_length = 0;
    if (i < length) {
        if (host[i] != '.') return false;
        for (++i; i < length; ++i) {
            uint8_t c = folded_chars.to[uint8_t(host[i])];  // a second dot folds to 0 as well
            if (c == 0 || ext_length == 3) return false;
            ext |= uint64_t(c) << (8 * ext_length++);
        }
    }
    // The form: both parts padded with blanks.
    constexpr uint64_t BLANKS = 0x2020202020202020ull;
    auto low_bytes = [](size_t count) {
        return count >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * count)) - 1;
    };
    uint64_t form_low = base | (BLANKS & ~low_bytes(base_length));
    uint64_t form_high = ext | (BLANKS & ~low_bytes(ext_length));
    std::memcpy(form, &form_low, 8);
    form[8] = char(form_high);
    form[9] = char(form_high >> 8);
    form[10] = char(form_high >> 16);
    // The text of a valid name is the host name in capitals: "NAME.EXT", or "NAME" alone, the
    // dot and extension right after the base, zero after it all.
    uint64_t text_low = base;
    uint64_t text_high = 0;
    if (i > base_length) {
        uint64_t dot_ext = '.' | ext << 8;  // at most four bytes
        size_t shift = 8 * base_length;     // 8..64
        if (shift < 64) {
            text_low |= dot_ext << shift;
            text_high = dot_ext >> (64 - shift);
        } else {
            text_high = dot_ext;
        }
    }
    uint32_t high4 = uint32_t(text_high);
    std::memcpy(name, &text_low, 8);
    std::memcpy(name + 8, &high4, 4);
    name[12] = '\0';
    return true;
}

bool dos_host_name_is_83(const char* host, size_t length, char out[11]) {
    char name[13];
    return dos_host_name_83(host, length, out, name);
}

void dos_alias_parts(const char* host, size_t length, char base[6], int* base_length, char ext[3],
                     int* ext_length) {
    size_t last_dot = length;
    for (size_t i = 0; i < length; ++i)
        if (host[i] == '.') last_dot = i;
    // One character of the alias material: blanks and dots vanish, forbidden characters and
    // bytes 128 and up become '_'.
    auto take = [](uint8_t c, char* into, int* used, int width) {
        if (c == ' ' || c == '.' || *used >= width) return;
        c = upper(c);
        into[(*used)++] = (c < 128 && dos_legal_char(c)) ? char(c) : '_';
    };
    *base_length = 0;
    *ext_length = 0;
    for (size_t i = 0; i < last_dot; ++i) take(uint8_t(host[i]), base, base_length, 6);
    for (size_t i = last_dot + 1; i < length; ++i) take(uint8_t(host[i]), ext, ext_length, 3);
}

void dos_make_alias(const char base[6], int base_length, const char ext[3], int ext_length, uint32_t n,
                    char out[11]) {
    char digits[12];
    int count = 0;
    do {
        digits[count++] = char('0' + n % 10);
        n /= 10;
    } while (n != 0);
    // The tail "~N" and the base share eight characters: ~10 and up leave the base one fewer.
    int keep = 8 - 1 - count;
    if (keep < 0) keep = 0;
    if (keep > base_length) keep = base_length;
    std::memset(out, ' ', 11);
    std::memcpy(out, base, size_t(keep));
    int at = keep;
    out[at++] = '~';
    while (count > 0 && at < 8) out[at++] = digits[--count];
    std::memcpy(out + 8, ext, size_t(ext_length));
}

void dos_format_83(const char form[11], char out[13]) {
    std::memset(out, 0, 13);
    int at = 0;
    for (int i = 0; i < 8 && form[i] != ' '; ++i) out[at++] = form[i];
    if (form[8] != ' ') {
        out[at++] = '.';
        for (int i = 8; i < 11 && form[i] != ' '; ++i) out[at++] = form[i];
    }
}

namespace {

// Bytes 0..7 and 3..10 of an 11-character form, the two words that cover it.
struct FormWords {
    uint64_t low;
    uint64_t high;
};
FormWords form_words(const char form[11]) {
    FormWords w;
    std::memcpy(&w.low, form, 8);
    std::memcpy(&w.high, form + 3, 8);
    return w;
}

// 0x80 in each byte of v that is zero, 0 in every other (no carry crosses a byte).
uint64_t zero_bytes(uint64_t v) {
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((v & low7) + low7) | v | low7);
}

// True when every byte of `name` equals that of `pattern` or the pattern's byte is '?'.
bool word_fits(uint64_t pattern, uint64_t name) {
    uint64_t wild = (zero_bytes(pattern ^ 0x3F3F3F3F3F3F3F3Full) >> 7) * 0xFF;  // 0xFF where '?'
    return ((pattern ^ name) & ~wild) == 0;
}

}  // namespace

// Runs for every entry a directory search passes over, so it compares a word at a time.
bool dos_match_11(const char pattern[11], const char name[11]) {
    FormWords p = form_words(pattern);
    FormWords n = form_words(name);
    return word_fits(p.low, n.low) && word_fits(p.high, n.high);
}

int dos_parse_path(const char* text, DosPath* out) {
    *out = DosPath{};
    if (text == nullptr) return -1;
    size_t length = strnlen(text, PATH_TEXT_MAX + 1);
    if (length > size_t(PATH_TEXT_MAX)) return -1;
    size_t i = 0;
    if (length >= 2 && text[1] == ':') {
        if (upper(uint8_t(text[0])) != 'C') return -1;  // the only drive is C:
        i = 2;
    }
    if (i < length && (text[i] == '\\' || text[i] == '/')) out->absolute = true;
    out->trailing_separator = (length > 0 && (text[length - 1] == '\\' || text[length - 1] == '/'));
    while (i < length) {
        while (i < length && (text[i] == '\\' || text[i] == '/')) ++i;
        size_t start = i;
        while (i < length && text[i] != '\\' && text[i] != '/') ++i;
        size_t n = i - start;
        if (n == 0) continue;
        if (n > 12 || out->count >= PATH_COMPONENTS) return -1;
        std::memcpy(out->component[out->count], text + start, n);
        out->component[out->count][n] = '\0';
        ++out->count;
    }
    return 0;
}

const char* parse_file_name(const char* text, FileControlBlock* fcb) {
    const char* p = text;
    while (leading_separator(uint8_t(*p))) ++p;
    fcb->drive = 0;
    std::memset(fcb->name, ' ', sizeof fcb->name);
    std::memset(fcb->extension, ' ', sizeof fcb->extension);
    uint8_t letter = upper(uint8_t(p[0]));
    if (letter >= 'A' && letter <= 'Z' && p[1] == ':') {  // p[0] is a letter, so p[1] exists
        fcb->drive = uint8_t(letter - 'A' + 1);
        p += 2;
    }
    // Name, then extension after a dot; characters past a part's width are passed over.
    auto fill = [&p](char* field, int width) {
        int used = 0;
        while (!ends_fcb_name(uint8_t(*p))) {
            uint8_t c = upper(uint8_t(*p));
            if (c == '*') {
                while (used < width) field[used++] = '?';
            } else if (used < width) {
                field[used++] = char(c);
            }
            ++p;
        }
    };
    fill(fcb->name, 8);
    if (*p == '.') {
        ++p;
        fill(fcb->extension, 3);
    }
    return p;
}
