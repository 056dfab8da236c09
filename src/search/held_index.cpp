// The index held in memory between searches: path.dir's image and index.dir's records, each kept
// with the identity of the file it came from and read again only when that file is no longer the
// same version (another program's rebuild, a save, a rewrite, a truncation, a file renamed over).
#include <bit>
#include <cstring>

#include "dos/dos.h"
#include "index/index.h"
#include "search/record_tests.h"
#include "search/search.h"

constinit HeldIndex held_index{};
alignas(64) constinit HeldHalf held_halves[2 * size_t(RECORD_LIMIT)]{};
constinit uint64_t held_sieve_slices[SIEVE_BITS][HELD_SIEVE_WORDS]{};

namespace {

unsigned char* staging() {
    return reinterpret_cast<unsigned char*>(found_list.records);
}

// Enters record k's sieve word into the slices. Records are entered in order from 0: the first
// of each 64 clears its word in every slice, so no bit of an earlier reading stays.
inline void enter_sieve_word(uint32_t k, uint32_t word) {
    const uint32_t w = k / 64;
    if (k % 64 == 0)
        for (int b = 0; b < SIEVE_BITS; ++b) held_sieve_slices[b][w] = 0;
    for (; word != 0; word &= word - 1)
        held_sieve_slices[std::countr_zero(word)][w] |= uint64_t(1) << (k % 64);
}

// Whether `identity` (just taken, 0 in `rc`) names the version held under `held`.
bool still_held(int16_t rc, const DosFileIdentity& identity, bool held, const DosFileIdentity& kept) {
    return rc == 0 && held && same_file_version(identity, kept);
}

}  // namespace

void reset_held_index() {
    held_index.path_held = false;
    held_index.index_held = false;
    held_index.records = 0;
    held_index.search_once = false;
    held_index.path_checked = false;
}

int16_t reload_path_file() {
    HeldIndex& h = held_index;
    // A process that searches once has nothing to gain from the image: no look at the file first.
    if (h.search_once) return load_path_file();
    DosFileIdentity identity;
    const int16_t rc = get_file_identity(PATH_DIR, &identity);
    if (still_held(rc, identity, h.path_held, h.path_identity))
        return install_path_image(h.path_image, h.path_bytes);
    h.path_held = false;
    const int16_t got = load_path_file();
    if (got < 0 || rc != 0) return got;
    // The staging area holds the bytes read, zeros after them.
    std::memcpy(h.path_image, staging(), sizeof h.path_image);
    h.path_bytes = got;
    h.path_identity = identity;
    // A file changed too lately to trust its stamps is read again by the next search.
    h.path_held = identity.settled;
    return got;
}

int16_t hold_index_file() {
    HeldIndex& h = held_index;
    DosFileIdentity identity;
    const int16_t rc = get_file_identity(INDEX_DIR, &identity);
    if (still_held(rc, identity, h.index_held, h.index_identity)) return 0;
    h.index_held = false;
    h.records = 0;
    const int16_t handle = open_file(INDEX_DIR);
    if (handle < 0) return -1;
    // Read a block of index_chunk at a time and split into the two tables, up to the most
    // records an index holds; a read that fails keeps the whole records read before it, for this
    // search only.
    uint32_t records = 0;
    bool whole = true;
    while (records < RECORD_LIMIT) {
        const int32_t got = read_file(handle, index_chunk, CHUNK_BYTES);
        if (got < 0) whole = false;
        if (got <= 0) break;
        uint32_t block = uint32_t(got) / uint32_t(sizeof(IndexRecord));
        if (block > RECORD_LIMIT - records) block = RECORD_LIMIT - records;
        for (uint32_t k = 0; k < block; ++k) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(&index_chunk[k]);
            std::memcpy(held_halves[2 * size_t(records + k)].bytes, bytes, sizeof(IndexRecord));
            enter_sieve_word(records + k, record_tests::sieve_word(bytes));
        }
        records += block;
        if (got < CHUNK_BYTES) break;  // the end of the file (a partial record is not taken)
    }
    close_file(handle);
    h.records = records;
    h.index_identity = identity;
    h.index_held = whole && rc == 0 && identity.settled;
    return 0;
}
