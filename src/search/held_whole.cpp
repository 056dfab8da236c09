// The whole-tree records held in memory between searches: wholeidx.dir read into two growing
// tables of halves, kept with the file's identity and header, read again only when the file is no
// longer the same version (a rebuild, another program's rewrite, a truncation, a file renamed over).
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"
#include "index/whole.h"
#include "search/record_tests.h"
#include "search/search.h"

constinit HeldWhole held_whole{};

namespace {

// The records are read this many at a time, the most one read asks for.
constexpr uint32_t READ_RECORDS = 65535 / sizeof(IndexRecord);
IndexRecord staging[READ_RECORDS];

// Room for `records` records in the tables and their marks. False when they cannot grow (the
// tables held before are given back then).
bool make_room(uint32_t records) {
    HeldWhole& h = held_whole;
    if (records <= h.room && h.fronts != nullptr) return true;
    reset_held_whole();
    const size_t n = records == 0 ? 1 : records;
    h.fronts = static_cast<HeldHalf*>(std::malloc(n * sizeof(HeldHalf)));
    h.backs = static_cast<HeldHalf*>(std::malloc(n * sizeof(HeldHalf)));
    h.sieve = static_cast<uint32_t*>(std::malloc(n * sizeof(uint32_t)));
    h.marks = static_cast<uint64_t*>(std::malloc((n + 63) / 64 * sizeof(uint64_t)));
    if (h.fronts == nullptr || h.backs == nullptr || h.sieve == nullptr || h.marks == nullptr) {
        reset_held_whole();
        return false;
    }
    h.room = uint32_t(n);
    return true;
}

}  // namespace

void reset_held_whole() {
    HeldWhole& h = held_whole;
    std::free(h.fronts);
    std::free(h.backs);
    std::free(h.sieve);
    std::free(h.marks);
    h = HeldWhole{};
}

WholeLoad hold_whole_index() {
    HeldWhole& h = held_whole;
    DosFileIdentity identity;
    const int16_t rc = get_file_identity(WHOLE_INDEX, &identity);
    // The version held: its header is checked again against the directory table, which may have
    // been loaded from another directory file since.
    if (rc == 0 && h.held && same_file_version(identity, h.identity))
        return check_whole_records_header(h.header, h.length);
    h.held = false;
    h.records = 0;
    const int16_t handle = open_file(WHOLE_INDEX);
    if (handle < 0) return WholeLoad::missing;
    WholeHeader header{};
    const int32_t got = read_file(handle, &header, sizeof header);
    const int64_t length = dos_file_length(handle);
    WholeLoad checked =
        got == int32_t(sizeof header) ? check_whole_records_header(header, length) : WholeLoad::damaged;
    if (checked == WholeLoad::ok && !make_room(whole_state.record_count)) checked = WholeLoad::damaged;
    if (checked != WholeLoad::ok) {
        close_file(handle);
        return checked;
    }
    // Read to the count of the directory table or the file's end, whichever comes first: nothing
    // past the end is taken, nor a partial record; a read that fails keeps what came before it, for
    // this search only.
    const uint32_t wanted = whole_state.record_count;
    uint32_t records = 0;
    bool whole = true;
    while (records < wanted) {
        uint32_t ask = wanted - records < READ_RECORDS ? wanted - records : READ_RECORDS;
        const int32_t n = read_file(handle, staging, uint16_t(ask * sizeof(IndexRecord)));
        if (n < 0) whole = false;
        if (n <= 0) break;
        const uint32_t block = uint32_t(n) / uint32_t(sizeof(IndexRecord));
        for (uint32_t k = 0; k < block; ++k) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(&staging[k]);
            std::memcpy(h.fronts[records + k].bytes, bytes, HALF_RECORD);
            std::memcpy(h.backs[records + k].bytes, bytes + HALF_RECORD, HALF_RECORD);
            h.sieve[records + k] = record_tests::sieve_word(bytes);
        }
        records += block;
        if (uint32_t(n) < ask * sizeof(IndexRecord)) break;  // the end of the file
    }
    close_file(handle);
    h.records = records;
    h.header = header;
    h.length = length;
    h.identity = identity;
    h.held = whole && rc == 0 && identity.settled && records == wanted;
    return WholeLoad::ok;
}
