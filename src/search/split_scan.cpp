// The split scan's running and merging: the parts chosen for the records, run on the waiting
// threads, then their hits taken in index order, part after part.
#include "search/split_scan.h"

#include <bit>

#include "dos/dos.h"
#include "index/files.h"

constinit SplitScan split_scan{};

uint32_t run_split_scan(PartRoutine part_routine, HitRoutine each_hit) {
    int parts = dos_parts_wanted();
    const uint32_t minimum = split_scan.part_minimum < 64 ? 64 : split_scan.part_minimum;
    const uint32_t worth = split_scan.records / minimum;
    if (uint32_t(parts) > worth) parts = worth < 1 ? 1 : int(worth);
    split_scan.parts = parts;
    dos_run_parts(parts, part_routine);

    uint32_t total = 0;
    uint32_t listed = 0;
    for (int p = 0; p < parts; ++p) {
        const PartHits& hits = split_scan.part_hits[p];
        total += hits.count;
        if (each_hit != nullptr) continue;
        for (uint32_t i = 0; i < hits.count && i < uint32_t(FOUND_MAX) && listed < uint32_t(FOUND_MAX); ++i)
            found_list.records[listed++] = held_record(hits.first[i]);
    }
    if (each_hit != nullptr) {
        const uint64_t* marks = split_scan.marks;
        const uint32_t words = (split_scan.records + 63) / 64;
        for (uint32_t w = 0; w < words; ++w)
            for (uint64_t bits = marks[w]; bits != 0; bits &= bits - 1)
                each_hit(held_record(w * 64 + uint32_t(std::countr_zero(bits))));
    }
    return total;
}
