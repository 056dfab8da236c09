// The tests of one index record against the prepared criteria (scan_state's range keys and
// pattern words), inline so that the scans' loops, classic and whole-tree, compile them into
// themselves: the name patterns a word at a time, the date and time ranges as packed keys.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "index/files.h"
#include "search/search.h"

namespace record_tests {

constexpr uint8_t ATTR_PASSED_OVER = ATTR_DIRECTORY | 0x40;

// The name's length and the position of its first dot (-1 for none), found a word at a time:
// the 13 name bytes are read as bytes 0..7 and 8..12, with three zero bytes above the last, so
// a name that fills all 13 bytes without a NUL ends at its 13th.
struct NameSplit {
    int length;
    int dot;
    uint64_t low;   // name bytes 0..7
    uint64_t high;  // name bytes 8..12, zero above
};

constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Full;
constexpr uint64_t EVERY_BYTE = 0x0101010101010101ull;

// 0x80 in every byte of v that is zero and 0 in every other; exact, as no carry crosses a byte.
inline uint64_t zero_bytes(uint64_t v) {
    return ~(((v & LOW7) + LOW7) | v | LOW7);
}
// The index of the lowest byte marked in a non-zero mask.
inline int first_marked(uint64_t mask) {
    return std::countr_zero(mask) >> 3;
}
// A mask of zero_bytes as one bit per byte: bit j for byte j.
inline uint32_t marked_bits(uint64_t mask) {
    return uint32_t(((mask >> 7) * 0x0102040810204080ull) >> 56);
}

// The 13 name bytes as the two words of a NameSplit; length and dot not yet found.
inline NameSplit load_name(const char* name) {
    static_assert(sizeof(IndexRecord::name) == 13);
    NameSplit split{0, -1, 0, 0};
    std::memcpy(&split.low, name, 8);
    // Bytes 5..12 in one read, shifted down to leave 8..12 with zeros above: one load, and
    // nothing read outside the name.
    std::memcpy(&split.high, name + 5, 8);
    split.high >>= 24;
    return split;
}

// Finds the length and the first dot of a loaded name.
inline void measure_name(NameSplit& split) {
    const uint64_t low = split.low;
    const uint64_t high = split.high;
    uint64_t ends_low = zero_bytes(low);
    int length = ends_low ? first_marked(ends_low) : 8 + first_marked(zero_bytes(high));
    uint64_t dots_low = zero_bytes(low ^ ('.' * EVERY_BYTE));
    uint64_t dots_high = zero_bytes(high ^ ('.' * EVERY_BYTE));
    int dot = dots_low ? first_marked(dots_low) : dots_high ? 8 + first_marked(dots_high) : -1;
    split.length = length;
    split.dot = dot < length ? dot : -1;
}

// The positions 0..15 of the loaded name (13..15 always zero bytes) that hold the character
// repeated in every byte of `c`, one bit each.
inline uint32_t positions_of(const NameSplit& split, uint64_t c) {
    return marked_bits(zero_bytes(split.low ^ c)) | marked_bits(zero_bytes(split.high ^ c)) << 8;
}

// False when pattern `part` cannot fit anywhere in the name, whatever its parts: a quick look
// that lets most names go before they are split. A contains-pattern needs its last compared
// character somewhere in the name (the last, as names that share a beginning are the usual
// case); an exact FILE NAME needs its characters at the very start. True says nothing.
inline bool may_fit(int part, const NameSplit& split) {
    if (scan_state.pattern_length[part] == 0 || scan_state.pattern_mask[part] == 0) return true;
    if (scan_state.pattern_exact[part])
        return part != 0 || ((split.low ^ scan_state.pattern_bytes[0]) & scan_state.pattern_mask[0]) == 0;
    const uint64_t c = scan_state.probe_bytes[part][1];
    return (zero_bytes(split.low ^ c) | zero_bytes(split.high ^ c)) != 0;
}

// The `width` (1..8) name bytes from `at` (0..12) as one word, lowest byte first.
inline uint64_t name_window(const NameSplit& name, int at) {
    if (at == 0) return name.low;
    if (at < 8) return name.low >> (8 * at) | name.high << (64 - 8 * at);
    return name.high >> (8 * (at - 8));
}

// Tests the name part of `length` characters from `start` (a length of -1 stands for a part
// the name does not have) against pattern `part`. The pattern's characters and the mask of those
// compared are one word each (set up by scan_index), so every start position is one compare; a
// contains-pattern first finds, all positions at once, where its first and its last compared
// character occur, and compares only the starts those leave (in order, so the first fit is the
// same).
inline bool part_fits(int part, const NameSplit& split, int start, int length) {
    const int l = scan_state.pattern_length[part];
    if (l == 0) return true;
    if (l > length) return false;
    const uint64_t want = scan_state.pattern_bytes[part];
    const uint64_t mask = scan_state.pattern_mask[part];
    if (scan_state.pattern_exact[part])
        return length == l && ((name_window(split, start) ^ want) & mask) == 0;
    // A pattern of nothing but '?' fits every part as long as itself.
    if (mask == 0) return true;
    // Starts from the part's first character to its length - l, taken where both the first and
    // the last compared character of the pattern (at probe_at[part][0] and [1] in it) occur in
    // the name; those left are compared whole.
    const uint64_t c0 = scan_state.probe_bytes[part][0];
    const uint64_t c1 = scan_state.probe_bytes[part][1];
    const int p0 = scan_state.probe_at[part][0];
    const int p1 = scan_state.probe_at[part][1];
    if (start + length <= 8) {
        // The whole part lies in the name's first word: the marks stay one per byte there.
        const uint64_t both = (zero_bytes(split.low ^ c0) >> (8 * (start + p0))) &
                              (zero_bytes(split.low ^ c1) >> (8 * (start + p1)));
        for (uint64_t marks = both & (~0ull >> (64 - 8 * (length - l + 1))); marks != 0; marks &= marks - 1) {
            const int i = start + first_marked(marks);
            if (((name_window(split, i) ^ want) & mask) == 0) return true;
        }
        return false;
    }
    const uint32_t seen0 = positions_of(split, c0);
    const uint32_t seen1 = positions_of(split, c1);
    const uint32_t span = (2u << (length - l)) - 1u;  // length - l <= 12
    uint32_t starts = (seen0 >> (start + p0)) & (seen1 >> (start + p1)) & span;
    for (; starts != 0; starts &= starts - 1) {
        const int i = start + std::countr_zero(starts);
        if (((name_window(split, i) ^ want) & mask) == 0) return true;
    }
    return false;
}

// The name test itself, inlined into the scans' loops (match_name, its entry in match_tests, is
// a call of it): 0 when the name fits both name patterns of scan_state, else -1.
[[gnu::always_inline]] inline int16_t name_test(const char* name) {
    if (scan_state.pattern_length[0] == 0 && scan_state.pattern_length[1] == 0) return 0;

    NameSplit split = load_name(name);
    if (!may_fit(0, split) || !may_fit(1, split)) return -1;
    // A name that fills all 13 bytes without a NUL is read as its 13 characters.
    measure_name(split);
    const int length = split.length;
    const int base_length = split.dot < 0 ? length : split.dot;
    const int ext_length = split.dot < 0 ? -1 : length - split.dot - 1;
    const int ext_start = split.dot < 0 ? length : split.dot + 1;

    if (!part_fits(1, split, ext_start, ext_length)) return -1;
    if (!part_fits(0, split, 0, base_length)) return -1;
    return 0;
}

// A packed date orders like (year, month, day) compared field by field, because the month
// (4 bits) and the day (5 bits) never overflow into the field above; the range ends of
// scan_state are keys in the same order (prepare_match_keys), both ends inclusive. The time of
// day without its seconds alike: the hour (5 bits) and the minute (6 bits).
inline bool date_in_range(const IndexRecord& r) {
    const int32_t key = r.date;
    return key >= scan_state.first_date && key <= scan_state.last_date;
}
inline bool time_in_range(const IndexRecord& r) {
    const int32_t key = r.time >> 5;
    return key >= scan_state.first_time && key <= scan_state.last_time;
}

// ---- The sieve ----------------------------------------------------------------------------------
// A word per record that a scan reads before anything else: a bit for each character its name
// holds, by character class, and SIEVE_TAKEN when the record is not passed over (not a directory,
// not marked 0x40). The criteria need the bit of every character their name patterns compare, as a
// name that fits a pattern holds each of them; a record whose word lacks a needed bit cannot be a
// hit. Classes shared by several characters only let more records through to the tests.
constexpr uint32_t SIEVE_TAKEN = 1u << 31;

// The class bit of a character: the digits 0..9 bits 0..9, the letters and every other character
// spread over bits 10..30 (A..U each a bit of its own).
constexpr uint32_t character_bit(uint8_t c) {
    if (c >= '0' && c <= '9') return 1u << (c - '0');
    if (c >= 'A' && c <= 'Z') return 1u << (10 + (c - 'A') % 21);
    return 1u << (10 + c % 21);
}

// The sieve word of a record from its front half (its 13 name bytes and its attribute): the
// characters before the name's first NUL, all 13 when it has none.
inline uint32_t sieve_word(const unsigned char* front) {
    uint32_t word = (front[13] & ATTR_PASSED_OVER) != 0 ? 0 : SIEVE_TAKEN;
    for (int i = 0; i < 13 && front[i] != 0; ++i) word |= character_bit(front[i]);
    return word;
}

}  // namespace record_tests
