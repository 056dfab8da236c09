// Terminal input to PC keystrokes, with the key sequences of real terminal descriptions, and
// the code page 437 tables the terminal is drawn with.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bios/keys.h"

namespace {

// One decoding step has three outcomes. With used at 0 the bytes may still be the start of
// something longer and must be kept; with used above 0 and has_key set, key holds a keystroke;
// with used above 0 and has_key clear, the bytes are consumed without giving a key.
struct Decoded {
    int used;
    bool has_key;
    Keystroke key;
};

// The length is passed explicitly, so a test can offer a sequence cut at any byte. Setting at_end
// says that nothing more is coming, which stands for the Esc delay having passed and forces a
// decision on an ambiguous start.
Decoded decode(const KeyDecoder& d, const std::string& bytes, bool at_end) {
    const DecodedKey k = bios_decode_key(d, reinterpret_cast<const uint8_t*>(bytes.data()),
                                         static_cast<int>(bytes.size()), at_end);
    return Decoded{k.used, k.has_key, k.key};
}

// Makes a sequence readable in failure messages: Esc [ A comes out as \x1B[A. A blank lies below
// 0x21 and is escaped too, so it stays visible. Going through unsigned char matters, because a
// signed 0xC3 would be widened and printed as FFFFFFC3.
std::string hex(const std::string& bytes) {
    std::string out;
    char buf[8];
    for (unsigned char b : bytes) {
        std::snprintf(buf, sizeof buf, b >= 0x21 && b < 0x7F ? "%c" : "\\x%02X", b);
        out += buf;
    }
    return out;
}

// These are bits, so BOTH is XTERM | SCREEN and one table row can serve both terminals.
enum : unsigned { XTERM = 1, SCREEN = 2, BOTH = 3 };

// One row of the table that is run once per terminal. The same label may occur with different
// bytes, as Home does, so messages give the terminal and the bytes as well.
struct KeyCase {
    const char* what;
    unsigned terms;
    // A literal must be split where a hex digit follows an escape: "\x1bF" would be read as a
    // single number, which is why Alt+F is written in two pieces.
    std::string bytes;
    // ch is 0 for keys without a character, such as the arrows, and scan is 0 for characters that
    // come with no scan code, such as e acute with 130.
    uint8_t scan, ch;
    bool needs_delay;  // only decided once the Esc delay has passed
};

// Sequences as each terminal sends them: its description's keys, and the raw forms its
// cursor keys take outside keypad-transmit mode and with modifiers (which the screen
// description does not name).
const KeyCase key_cases[] = {
    {"Up", BOTH, "\x1bOA", 0x48, 0, false},
    {"Up (normal mode)", BOTH, "\x1b[A", 0x48, 0, false},
    {"Down", BOTH, "\x1bOB", 0x50, 0, false},
    {"Down (normal mode)", BOTH, "\x1b[B", 0x50, 0, false},
    {"Left", BOTH, "\x1bOD", 0x4B, 0, false},
    {"Left (normal mode)", BOTH, "\x1b[D", 0x4B, 0, false},
    {"Right", BOTH, "\x1bOC", 0x4D, 0, false},
    {"Right (normal mode)", BOTH, "\x1b[C", 0x4D, 0, false},
    {"Home", XTERM, "\x1bOH", 0x47, 0, false},
    {"Home (normal mode)", XTERM, "\x1b[H", 0x47, 0, false},
    {"Home", SCREEN, "\x1b[1~", 0x47, 0, false},
    {"End", XTERM, "\x1bOF", 0x4F, 0, false},
    {"End (normal mode)", XTERM, "\x1b[F", 0x4F, 0, false},
    {"End", SCREEN, "\x1b[4~", 0x4F, 0, false},
    {"PgUp", BOTH, "\x1b[5~", 0x49, 0, false},
    {"PgDn", BOTH, "\x1b[6~", 0x51, 0, false},
    {"Ins", BOTH, "\x1b[2~", 0x52, 0, false},
    {"Del", BOTH, "\x1b[3~", 0x53, 0, false},
    {"Ctrl+Home", BOTH, "\x1b[1;5H", 0x77, 0, false},
    {"Ctrl+End", BOTH, "\x1b[1;5F", 0x75, 0, false},
    {"Ctrl+Left", BOTH, "\x1b[1;5D", 0x73, 0, false},
    {"Ctrl+Right", BOTH, "\x1b[1;5C", 0x74, 0, false},
    {"Ctrl+Left (rxvt)", BOTH, "\x1bOd", 0x73, 0, false},
    {"F1", BOTH, "\x1bOP", 0x3B, 0, false},
    {"F2", BOTH, "\x1bOQ", 0x3C, 0, false},
    {"F3", BOTH, "\x1bOR", 0x3D, 0, false},
    {"F4", BOTH, "\x1bOS", 0x3E, 0, false},
    {"F1 (vt220)", BOTH, "\x1b[11~", 0x3B, 0, false},
    {"F3 (linux console)", BOTH, "\x1b[[C", 0x3D, 0, false},
    {"F5", BOTH, "\x1b[15~", 0x3F, 0, false},
    {"F6", BOTH, "\x1b[17~", 0x40, 0, false},
    {"F7", BOTH, "\x1b[18~", 0x41, 0, false},
    {"F8", BOTH, "\x1b[19~", 0x42, 0, false},
    {"F9", BOTH, "\x1b[20~", 0x43, 0, false},
    {"F10", BOTH, "\x1b[21~", 0x44, 0, false},
    {"F11", BOTH, "\x1b[23~", 0x85, 0, false},
    {"F12", BOTH, "\x1b[24~", 0x86, 0, false},
    {"Shift+F1", BOTH, "\x1b[1;2P", 0x54, 0, false},
    {"Shift+F5", BOTH, "\x1b[15;2~", 0x58, 0, false},
    {"Ctrl+F3", BOTH, "\x1b[1;5R", 0x60, 0, false},
    {"Alt+Up", BOTH, "\x1b[1;3A", 0x98, 0, false},
    {"Shift+Tab", BOTH, "\x1b[Z", 0x0F, 0, false},
    {"Esc alone", BOTH, "\x1b", 0x01, 27, true},
    {"Alt+x", BOTH, "\x1bx", 0x2D, 0, false},
    {"Alt+F", BOTH,
     "\x1b"
     "F",
     0x21, 0, false},
    {"Alt+O", BOTH, "\x1bO", 0x18, 0, true},
    {"Alt+[", BOTH, "\x1b[", 0x1A, 0, true},
    {"Backspace", BOTH, "\x7f", 0x0E, 8, false},
    {"Backspace as ^H", BOTH, "\x08", 0x0E, 8, false},
    {"Enter", BOTH, "\r", 0x1C, 13, false},
    {"Tab", BOTH, "\t", 0x0F, 9, false},
    {"Ctrl+C is a key", BOTH, "\x03", 0x2E, 3, false},
    {"Ctrl+A", BOTH, "\x01", 0x1E, 1, false},
    {"Ctrl+Z", BOTH, "\x1a", 0x2C, 26, false},
    {"Ctrl+]", BOTH, "\x1d", 0x1B, 29, false},
    {"a", BOTH, "a", 0x1E, 'a', false},
    {"A", BOTH, "A", 0x1E, 'A', false},
    {"blank", BOTH, " ", 0x39, ' ', false},
    {"9", BOTH, "9", 0x0A, '9', false},
    {"?", BOTH, "?", 0x35, '?', false},
    {"e acute", BOTH, "\xc3\xa9", 0, 130, false},
    {"A umlaut", BOTH, "\xc3\x84", 0, 142, false},
    {"pound sign", BOTH, "\xc2\xa3", 0, 156, false},
    {"light shade", BOTH, "\xe2\x96\x91", 0, 176, false},
};

// Runs each row that applies to the terminal through four checks: cut short, whole before the
// delay, whole after it, and followed by another key. For Ctrl+Left, six bytes long, the cuts of 1
// to 5 bytes must all report 0 used and the whole must report 6.
void check_cases(const char* term) {
    const unsigned mask = std::strcmp(term, "screen") == 0 ? SCREEN : XTERM;
    KeySequence named[64];
    const int count = bios_terminfo_keys(term, named, 64);
    // An unknown terminal gives -1, which fails here too. ASSERT leaves only this helper, before
    // the count can reach the decoder.
    ASSERT_GT(count, 10) << "terminal description " << term << " not found";
    KeyDecoder d;
    // The decoder is given a pointer to the local array, so the array has to outlive its use.
    d.named = named;
    d.named_count = count;
    for (const KeyCase& c : key_cases) {
        if (!(c.terms & mask)) continue;
        const std::string where = std::string(term) + ": " + c.what + " " + hex(c.bytes);
        // Before the delay, every proper start of the sequence waits for more.
        for (size_t k = 1; k < c.bytes.size(); ++k)
            EXPECT_EQ(decode(d, c.bytes.substr(0, k), false).used, 0) << where << " cut after " << k;
        const Decoded early = decode(d, c.bytes, false);
        // Esc, Esc O and Esc [ are complete keys but also begin longer sequences, so before the
        // delay they must be held back: Esc O could still become Up as Esc O A.
        if (c.needs_delay) {
            EXPECT_EQ(early.used, 0) << where << " decided before the delay";
        } else {
            EXPECT_EQ(early.used, int(c.bytes.size())) << where;
        }
        const Decoded got = decode(d, c.bytes, true);
        EXPECT_EQ(got.used, int(c.bytes.size())) << where;
        EXPECT_TRUE(got.has_key) << where;
        EXPECT_EQ(got.key.scan, c.scan) << where;
        EXPECT_EQ(got.key.ch, c.ch) << where;
        // Followed by another key, the sequence still ends where it should.
        const Decoded first = decode(d, c.bytes + "\x1b[A", false);
        // Rows that need the delay are left out, because the bytes that follow help decide what
        // they mean.
        if (!c.needs_delay) {
            EXPECT_EQ(first.used, int(c.bytes.size())) << where << " followed by Up";
        }
    }
}

TEST(KeyDecodeTest, EveryKeyWithXterm256color) {
    check_cases("xterm-256color");
}

TEST(KeyDecodeTest, EveryKeyWithScreen) {
    // The screen description names no Ctrl+cursor keys; they still come from their raw form.
    KeySequence named[64];
    const int count = bios_terminfo_keys("screen", named, 64);
    // Shows that Ctrl+Left is absent from the named keys, so its row in check_cases can pass only
    // through the raw form.
    for (int i = 0; i < count; ++i) EXPECT_NE(std::string(named[i].seq), "\x1b[1;5D");
    check_cases("screen");
}

TEST(KeyDecodeTest, UnknownTerminalTypeIsReported) {
    KeySequence named[4];
    EXPECT_EQ(bios_terminfo_keys("no-such-terminal-type", named, 4), -1);
}

// The table is built by hand, so the result depends on no installed terminal description.
TEST(KeyDecodeTest, NamedSequencesTakePrecedence) {
    // A terminal whose description gives F11 an unusual sequence and a prefix of it another key.
    KeySequence named[2] = {{"\x1b[99~", {0x85, 0}}, {"\x1bOx", {0x3B, 0}}};
    KeyDecoder d;
    d.named = named;
    d.named_count = 2;
    Decoded k = decode(d, "\x1b[99~", false);
    EXPECT_EQ(k.used, 5);
    EXPECT_EQ(k.key.scan, 0x85);
    k = decode(d, "\x1bOx", false);
    EXPECT_EQ(k.used, 3);
    EXPECT_EQ(k.key.scan, 0x3B);
}

// Decoding with at_end set makes even unfinished input come to a decision. It must still consume
// something, or a caller looping over its input would stand still on it.
TEST(KeyDecodeTest, InputThatGivesNoKey) {
    KeyDecoder d;
    struct Case {
        const char* what;
        std::string bytes;
        // Broken input gives up as little as possible: for 0xC3 followed by x only one byte goes,
        // and the x is left to be decoded as a key.
        int used;
    } cases[] = {
        {"focus report", "\x1b[I", 3},
        {"bracketed paste start", "\x1b[200~", 6},
        {"unknown SS3 final", "\x1bOz", 3},
        {"character without a code page 437 form", "\xe2\x82\xac", 3},  // euro sign
        // U+25B2 is code page 437 byte 30, which would read as the Up key: not taken.
        {"glyph of a control code", "\xe2\x96\xb2", 3},
        {"stray continuation byte", "\x80", 1},
        {"overlong lead byte", "\xc0\xaf", 1},
        {"broken UTF-8 keeps the next byte", "\xc3x", 1},
        {"unfinished CSI cut short", "\x1b[1;5", 5},
    };
    for (const Case& c : cases) {
        const Decoded k = decode(d, c.bytes, true);
        EXPECT_FALSE(k.has_key) << c.what;
        EXPECT_EQ(k.used, c.used) << c.what;
    }
}

// Decodes keys back to back with no delay at all. The lone Esc is settled by the Esc that follows
// it, and the position runs 0, 1, 7, 9, 10, 14, 15.
TEST(KeyDecodeTest, StreamOfKeys) {
    KeyDecoder d;
    const std::string input = "x\x1b[1;5D\xc3\xa9\x1b\x1b[6~\r";
    const Keystroke expected[] = {{0x2D, 'x'}, {0x73, 0}, {0, 130}, {0x01, 27}, {0x51, 0}, {0x1C, 13}};
    size_t pos = 0;
    for (const Keystroke& e : expected) {
        const Decoded k = decode(d, input.substr(pos), false);
        // Stops the test at once, since with nothing consumed each later comparison would look at
        // the wrong key.
        ASSERT_GT(k.used, 0) << "at " << pos;
        ASSERT_TRUE(k.has_key) << "at " << pos;
        EXPECT_EQ(k.key.scan, e.scan) << "at " << pos;
        EXPECT_EQ(k.key.ch, e.ch) << "at " << pos;
        pos += size_t(k.used);
    }
    // Nothing may be left over once the last expected key is read.
    EXPECT_EQ(pos, input.size());
}

TEST(KeyDecodeTest, Latin1InputOutsideUtf8) {
    KeyDecoder d;
    // In UTF-8 the byte 0xE9 would open a three-byte character and wait for more; with utf8 off it
    // is e acute by itself, byte 130 in code page 437.
    d.utf8 = false;
    const Decoded k = decode(d, "\xe9", false);
    EXPECT_EQ(k.used, 1);
    EXPECT_TRUE(k.has_key);
    EXPECT_EQ(k.key.ch, 130);
    EXPECT_FALSE(decode(d, "\x9b", false).has_key);  // a C1 control has no character
}

TEST(CodePageTest, GraphicsTableAndItsInverse) {
    struct Case {
        uint8_t byte;
        uint16_t unicode;
        char ascii;
    } cases[] = {
        {0, 0x20, ' '},     {176, 0x2591, ':'}, {218, 0x250C, '+'}, {196, 0x2500, '-'}, {191, 0x2510, '+'},
        {179, 0x2502, '|'}, {192, 0x2514, '+'}, {217, 0x2518, '+'}, {'A', 'A', 'A'},    {130, 0x00E9, 'e'},
        {205, 0x2550, '='}, {219, 0x2588, '#'}, {224, 0x03B1, 'a'}, {255, 0x00A0, ' '}, {1, 0x263A, '*'},
    };
    for (const Case& c : cases) {
        // The byte is converted to int for the message, as a uint8_t would be printed as a
        // character.
        EXPECT_EQ(cp437_unicode[c.byte], c.unicode) << int(c.byte);
        EXPECT_EQ(cp437_ascii[c.byte], c.ascii) << int(c.byte);
    }
    // Printable ASCII must map to itself; 127 is outside the range checked.
    for (int b = 32; b < 127; ++b) EXPECT_EQ(cp437_unicode[b], b) << b;
    // Covers the control codes as well, so drawing with the look-alikes cannot send a control
    // character to the terminal.
    for (int b = 0; b < 256; ++b) {
        const unsigned char a = static_cast<unsigned char>(cp437_ascii[b]);
        EXPECT_TRUE(a >= 32 && a < 127) << "look-alike of " << b << " is not plain ASCII";
    }
    // Each upper byte has its own character, so typing it gives the byte back.
    for (int b = 128; b < 256; ++b) EXPECT_EQ(bios_cp437_of_unicode(cp437_unicode[b]), b) << b;
}

}  // namespace
