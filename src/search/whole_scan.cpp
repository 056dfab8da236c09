// The search of the whole-tree index: the PATH criterion applied to its directory table, then
// every record of wholeidx.dir, as held in memory (read again whenever the file changed), run
// through the name, date, time and directory tests of the classic scan, split into ranges run at
// once (a process that searches once reads it a block at a time instead); the first 512 hits are
// held, all are counted.
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"
#include "index/index.h"
#include "index/whole.h"
#include "search/record_tests.h"
#include "search/search.h"
#include "search/split_scan.h"

namespace {

using namespace record_tests;
// Enough of a directory's path to hold any occurrence of the criterion (41 characters) that does
// not lie wholly within its parent's path: the criterion, a backslash and a 12-character name.
constexpr size_t TAIL_ROOM = 64;
static_assert(TAIL_ROOM > 41 + 1 + 12);

// 1 for each directory the PATH criterion selects, by directory number; grows with the table.
struct WholeSelection {
    uint8_t* selected = nullptr;
    uint32_t room = 0;
    uint32_t count = 0;  // directories selected
};
WholeSelection selection{};

bool occurs_at_backslash(const char* path, size_t n, const char* criterion, size_t length) {
    for (size_t k = 0; k + length <= n; ++k)
        if (path[k] == '\\' && std::memcmp(path + k, criterion, length) == 0) return true;
    return false;
}

// A directory is selected when its parent is (its parent's path begins its own) or the
// criterion occurs in the last part of its own path.
bool select_directories() {
    const uint32_t n = whole_state.directory_count;
    if (n > selection.room) {
        void* grown = std::realloc(selection.selected, n);
        if (grown == nullptr) return false;
        selection.selected = static_cast<uint8_t*>(grown);
        selection.room = n;
    }
    const size_t length = std::strlen(work_path);
    selection.count = 0;
    char tail[TAIL_ROOM];
    for (uint32_t d = 0; d < n; ++d) {
        bool on = d > 0 && selection.selected[whole_state.directories[d].parent];
        if (!on) {
            size_t shown = whole_path_tail(d, tail, sizeof tail);
            on = occurs_at_backslash(tail, shown < sizeof tail ? shown : sizeof tail - 1, work_path, length);
        }
        selection.selected[d] = on ? 1 : 0;
        selection.count += on ? 1 : 0;
    }
    return true;
}

// Whether record `r` is a hit: taken (not a directory, not marked 0x40), its name fitting the
// patterns (the test most records fail, so first), its date and time in their ranges, its
// directory one the PATH criterion selected.
inline bool whole_hit(const IndexRecord& r, uint32_t directories, const uint8_t* selected) {
    if ((r.attribute & ATTR_PASSED_OVER) != 0) return false;
    if (name_test(r.name) != 0) return false;
    if (!date_in_range(r) || !time_in_range(r)) return false;
    const uint32_t d = whole_directory_of(r);
    return d < directories && selected[d] != 0;
}

// One part of the scan of the held records.
[[gnu::flatten]] void scan_whole_part(int part, int parts) {
    const uint32_t directories = whole_state.directory_count;
    const uint8_t* selected = selection.selected;
    scan_part(part, parts, [directories, selected](uint32_t k) {
        return whole_hit(held_record(k), directories, selected);
    });
}

// A process that searches once (a search from the shell) gains nothing from holding the records,
// and would pay for the pages of the tables: they are read a block of index_chunk at a time,
// tested on this thread in index order and held nowhere. Returns the hits, or -1 when the records
// file cannot be opened or its header read.
int64_t stream_whole_records(HitRoutine each_hit) {
    const int16_t handle = open_file(WHOLE_INDEX);
    WholeHeader header;
    if (handle < 0 || read_file(handle, &header, sizeof header) != int32_t(sizeof header)) {
        if (handle >= 0) close_file(handle);
        return -1;
    }
    const uint32_t directories = whole_state.directory_count;
    const uint8_t* selected = selection.selected;
    uint32_t total = 0;
    uint32_t left = whole_state.record_count;
    while (left > 0) {
        const int32_t got = read_file(handle, index_chunk, CHUNK_BYTES);
        uint32_t available = got > 0 ? uint32_t(got) / sizeof(IndexRecord) : 0;
        if (available == 0) break;  // the file ended early: nothing past it is tested
        if (available > left) available = left;
        for (uint32_t i = 0; i < available; ++i) {
            const IndexRecord& r = index_chunk[i];
            if (!whole_hit(r, directories, selected)) continue;
            if (each_hit != nullptr)
                each_hit(r);
            else if (total < uint32_t(FOUND_MAX))
                found_list.records[total] = r;
            ++total;
        }
        left -= available;
    }
    close_file(handle);
    return total;
}

const char* load_problem(WholeLoad rc) {
    return rc == WholeLoad::stale ? "Whole index out of date, I rebuilds it" : "Can't read whole index file";
}

}  // namespace

bool choose_whole_search() {
    whole_state.found_whole = false;
    whole_state.found_total = 0;
    return refresh_whole_tree_mode();
}

int16_t scan_whole_index(HitRoutine each_hit) {
    // The readers' lock, as the classic scan takes it: the pair and the extended files read are
    // one generation.
    if (lock_index_files_shared() == NOT_LOCKED) {
        scan_state.locked_out = true;
        return NOT_LOCKED;
    }
    if (!held_index.path_checked) reload_path_file();
    WholeLoad loaded = load_whole_index();
    if (loaded != WholeLoad::ok) {
        found_list.count = 0;
        show_message(load_problem(loaded));
        unlock_index_files();
        return -1;
    }
    if (!select_directories() || selection.count == 0) {
        show_message(work_path);
        put_text(current_palette.message, " IS NOT A DIRECTORY");
        found_list.count = 0;
        unlock_index_files();
        return 0;
    }
    scan_state = ScanState{};
    prepare_match_keys();
    int64_t total = 0;
    WholeLoad held = WholeLoad::ok;
    if (held_index.search_once) {
        total = stream_whole_records(each_hit);
        if (total < 0) held = WholeLoad::damaged;
    } else {
        held = hold_whole_index();
        split_scan.fronts = held_whole.fronts;
        split_scan.backs = held_whole.backs;
        split_scan.half_stride = 1;
        split_scan.sieve = held_whole.sieve;
        split_scan.slices = nullptr;
        split_scan.records = held_whole.records;
        split_scan.marks = each_hit != nullptr ? held_whole.marks : nullptr;
        if (held == WholeLoad::ok) total = run_split_scan(scan_whole_part, each_hit);
    }
    if (held != WholeLoad::ok) {
        found_list.count = 0;
        show_message(load_problem(held == WholeLoad::stale ? held : WholeLoad::damaged));
        unlock_index_files();
        return -1;
    }
    whole_state.found_whole = true;
    whole_state.found_total = uint32_t(total);
    found_list.count = total < 0xFFFF ? uint16_t(total) : uint16_t(0xFFFF);
    unlock_index_files();
    return int16_t(total);
}
