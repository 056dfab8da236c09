// A scan of held records split into ranges run at once (dos/parts.h): each part notes the
// numbers of its first FOUND_MAX hits, counts all of them and, when every hit is wanted, marks
// each in a table of one bit per record; the parts are then merged in index order, so the hits,
// their order and their count are those of one pass over the records.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "dos/parts.h"
#include "search/search.h"

// The fewest records worth a part of their own: below it, waking a thread costs more than the
// part's share of the scan.
constexpr uint32_t RECORDS_PER_PART_MIN = 32768;

// What one part of a split scan found.
struct PartHits {
    uint32_t count = 0;              // hits in the part's range
    uint32_t first[FOUND_MAX] = {};  // the numbers of its first FOUND_MAX hits, ascending
};
struct SplitScan {
    // The records scanned, as halves: record k's front at fronts[k * half_stride], its back at
    // backs[k * half_stride] (two tables, or one of whole records).
    const HeldHalf* fronts = nullptr;
    const HeldHalf* backs = nullptr;
    uint32_t half_stride = 1;
    const uint32_t* sieve = nullptr;  // each record's sieve word, or null with slices
    // Or the sieve words by bit (held_sieve_slices' layout): slice b at slices + b * slice_words.
    const uint64_t* slices = nullptr;
    uint32_t slice_words = 0;
    uint32_t records = 0;
    uint64_t* marks = nullptr;  // one bit per record, bit k%64 of word k/64: null when not wanted
    int parts = 1;              // parts of the last scan
    uint32_t part_minimum = RECORDS_PER_PART_MIN;  // the fewest records a part takes (tests lower it)
    PartHits part_hits[PARTS_MAX] = {};
};
extern SplitScan split_scan;

// The range [from, to) of part `part` of `parts` over split_scan.records: every part but the last
// ends on a multiple of 64, so that each word of marks belongs to one part alone.
inline void part_range(int part, int parts, uint32_t* from, uint32_t* to) {
    const uint64_t n = split_scan.records;
    *from = part == 0 ? 0 : uint32_t(n * uint64_t(part) / uint64_t(parts)) & ~63u;
    *to = part == parts - 1 ? uint32_t(n) : uint32_t(n * uint64_t(part + 1) / uint64_t(parts)) & ~63u;
}

// Record k of the held tables put together whole.
inline IndexRecord held_record(uint32_t k) {
    IndexRecord r;
    const size_t at = size_t(k) * split_scan.half_stride;
    std::memcpy(&r, split_scan.fronts[at].bytes, HALF_RECORD);
    std::memcpy(reinterpret_cast<unsigned char*>(&r) + HALF_RECORD, split_scan.backs[at].bytes, HALF_RECORD);
    return r;
}

// The records from `base` to `end` (base a multiple of 64) whose sieve word holds every bit of
// `need`, in order, into `through`; returns how many. By slices: the needed slices ANDed a word
// at a time, the bits left taken one by one.
inline uint32_t sieve_through_slices(uint32_t base, uint32_t end, uint32_t need, uint32_t* through) {
    const uint64_t* needed[SIEVE_BITS];
    int count = 0;
    for (uint32_t bits = need; bits != 0; bits &= bits - 1)
        needed[count++] = split_scan.slices + size_t(std::countr_zero(bits)) * split_scan.slice_words;
    uint32_t n = 0;
    const uint32_t last = (end + 63) / 64;
    for (uint32_t w = base / 64; w < last; ++w) {
        uint64_t left = ~uint64_t(0);
        for (int b = 0; b < count; ++b) left &= needed[b][w];
        if (w == last - 1 && end % 64 != 0) left &= (uint64_t(1) << (end % 64)) - 1;
        for (; left != 0; left &= left - 1) through[n++] = w * 64 + uint32_t(std::countr_zero(left));
    }
    return n;
}
// The same from a word per record.
inline uint32_t sieve_through_words(uint32_t base, uint32_t end, uint32_t need, uint32_t* through) {
    const uint32_t* const sieve = split_scan.sieve;
    uint32_t n = 0;
    for (uint32_t k = base; k < end; ++k) {
        through[n] = k;
        n += (sieve[k] & need) == need ? 1 : 0;
    }
    return n;
}

// The loop of one part: every record of its range whose sieve word holds every bit of
// scan_state.sieve_need and for which is_hit(k) holds is noted. The sieve is read first, a block
// at a time, into a list of the records it lets through; the halves of those are then fetched a
// few records ahead of their tests, so that the reads of scattered records overlap.
constexpr uint32_t SIEVE_BLOCK = 4096;  // records whose words are read before their tests
constexpr uint32_t FETCH_AHEAD = 8;     // records fetched ahead of the one under test
template <typename IsHit>
[[gnu::always_inline]] inline void scan_part(int part, int parts, IsHit is_hit) {
    uint32_t from;
    uint32_t to;
    part_range(part, parts, &from, &to);
    PartHits& out = split_scan.part_hits[part];
    uint64_t* const marks = split_scan.marks;
    const uint32_t need = scan_state.sieve_need;
    const bool by_slices = split_scan.slices != nullptr;
    if (marks != nullptr)
        for (uint32_t w = from / 64; w < (to + 63) / 64; ++w) marks[w] = 0;
    uint32_t count = 0;
    uint32_t through[SIEVE_BLOCK];
    for (uint32_t base = from; base < to; base += SIEVE_BLOCK) {
        const uint32_t end = to - base < SIEVE_BLOCK ? to : base + SIEVE_BLOCK;
        const uint32_t n = by_slices ? sieve_through_slices(base, end, need, through)
                                     : sieve_through_words(base, end, need, through);
        for (uint32_t i = 0; i < n; ++i) {
            if (i + FETCH_AHEAD < n) {
                const size_t ahead = size_t(through[i + FETCH_AHEAD]) * split_scan.half_stride;
                __builtin_prefetch(split_scan.fronts[ahead].bytes);
                __builtin_prefetch(split_scan.backs[ahead].bytes);
            }
            const uint32_t k = through[i];
            if (!is_hit(k)) continue;
            if (count < uint32_t(FOUND_MAX)) out.first[count] = k;
            ++count;
            if (marks != nullptr) marks[k / 64] |= uint64_t(1) << (k % 64);
        }
    }
    out.count = count;
}

// Scans split_scan.records held records with `part_routine` (a scan_part loop) on as many parts
// as dos_parts_wanted gives and the records are worth, then merges: the first FOUND_MAX hits into
// found_list (or, with `each_hit`, every hit handed to it in index order and found_list left as
// it is; split_scan.marks must then have a bit for every record). Returns the number of hits.
uint32_t run_split_scan(PartRoutine part_routine, HitRoutine each_hit);
