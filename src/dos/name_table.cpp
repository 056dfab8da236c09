// Naming one name table: every host entry gets its 8.3 name (a valid name claims itself, the
// others get ~N aliases in byte order of their host names), and the table is sorted by those
// names. Pure work over the pool: the same directory content always gives the same names.
#include <algorithm>
#include <bit>
#include <cstring>

#include "dos/dos_internal.h"

namespace {

// The 11 bytes as two words, mixed by multiplication; the high bits are the best mixed.
uint32_t hash_form(const char form[11]) {
    uint64_t a = 0;
    std::memcpy(&a, form, 8);
    const uint8_t* f = reinterpret_cast<const uint8_t*>(form);
    uint32_t b = uint32_t(f[8]) | uint32_t(f[9]) << 8 | uint32_t(f[10]) << 16;
    uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (uint64_t(b) * 0xC2B2AE3D27D4EB4Full);
    return uint32_t(h >> 32);
}

// Whether two 11-char forms are equal, compared as a word and three bytes.
bool same_form(const char a[11], const char b[11]) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    return x == y && a[8] == b[8] && a[9] == b[9] && a[10] == b[10];
}

// Sort keys: the first bytes of a text as one big-endian number, so most comparisons of host
// names or 11-char forms are one integer comparison.
uint64_t prefix_key(const char* text, size_t length) {
    uint64_t key = 0;
    for (size_t i = 0; i < 8; ++i) key = key << 8 | (i < length ? uint8_t(text[i]) : 0u);
    return key;
}
uint64_t big_endian_word(const char* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, 8);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
}

struct SortKey {
    uint64_t high;
    uint32_t low;
    uint32_t index;  // of the entry in its table
};

// The 11-char form as one 128-bit number that orders like its bytes, with the entry's index in
// the low bits below it (forms are distinct, so the index never decides): sorting these is one
// integer comparison per step.
__extension__ typedef unsigned __int128 FormKey;

// The scratch of one naming of the pool's full size. The aliases are given (sort keys, the set
// of taken names) before the table is sorted (form keys, the order), so each pair shares its
// memory with the other: a table of the pool's full size then needs 24 bytes an entry of
// scratch, not 40.
static_assert(sizeof(SortKey) == NAMING_KEY_BYTES && sizeof(FormKey) == NAMING_KEY_BYTES);
alignas(16) unsigned char pool_keys[NAME_POOL_ENTRIES * NAMING_KEY_BYTES];
uint32_t pool_sets[2 * NAME_POOL_ENTRIES];

// Puts the table's entries in the order given by `order` (entry order[k] goes to place k),
// following each cycle of the permutation in place.
void apply_order(NameEntry* entries, uint32_t* order, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (order[i] == i) continue;
        NameEntry held = entries[i];
        uint32_t j = i;
        for (;;) {
            uint32_t from = order[j];
            order[j] = j;
            if (from == i) {
                entries[j] = held;
                break;
            }
            entries[j] = entries[from];
            j = from;
        }
    }
}

}  // namespace

// Valid names claim themselves (of a set of case twins the first in byte order of the host names
// wins), then the others get aliases in byte order of their host names, so the same content
// always gives the same names whatever order the host lists it in.
bool dos_name_table(NameEntry* entries, const char* arena, uint32_t n, const NamingScratch& scratch) {
    uint32_t size = 16;
    while (size < 2 * n) size *= 2;
    uint32_t* taken_names = scratch.sets;
    std::memset(taken_names, 0, size * sizeof(uint32_t));
    // Returns the set position of `form`: its holder, or the empty place where it would go.
    auto place = [&](const char form[11]) {
        uint32_t at = hash_form(form) & (size - 1);
        while (taken_names[at] != 0 && !same_form(entries[taken_names[at] - 1].form, form))
            at = (at + 1) & (size - 1);
        return at;
    };
    bool twins = false;
    for (uint32_t i = 0; i < n; ++i) {
        NameEntry& e = entries[i];
        e.flags |= ENTRY_WAITING;
        if (!dos_host_name_83(arena + e.host, e.host_length, e.form, e.name)) continue;
        uint32_t at = place(e.form);
        uint32_t holder = taken_names[at];
        if (holder == 0) {
            taken_names[at] = i + 1;
            e.flags &= uint8_t(~ENTRY_WAITING);
        } else {
            twins = true;
            if (std::strcmp(arena + e.host, arena + entries[holder - 1].host) < 0) {
                entries[holder - 1].flags |=
                    ENTRY_WAITING;  // a twin earlier in byte order takes the name over
                taken_names[at] = i + 1;
                e.flags &= uint8_t(~ENTRY_WAITING);
            }
        }
    }
    // The entries still waiting for an alias, in byte order of their host names.
    SortKey* sort_keys = reinterpret_cast<SortKey*>(scratch.keys);
    uint32_t waiting = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (entries[i].flags & ENTRY_WAITING)
            sort_keys[waiting++] = {prefix_key(arena + entries[i].host, entries[i].host_length), 0, i};
    std::sort(sort_keys, sort_keys + waiting, [&](const SortKey& a, const SortKey& b) {
        if (a.high != b.high) return a.high < b.high;
        return std::strcmp(arena + entries[a.index].host, arena + entries[b.index].host) < 0;
    });
    // The smallest free ~N of a base and extension only grows while one table is named, so the
    // search for the next alias of the same material starts after the last one given.
    char last_base[6] = {};
    char last_ext[3] = {};
    int last_base_length = -1;
    int last_ext_length = -1;
    uint32_t last_n = 0;
    for (uint32_t k = 0; k < waiting; ++k) {
        uint32_t i = sort_keys[k].index;
        NameEntry& e = entries[i];
        char base[6];
        char ext[3];
        int base_length;
        int ext_length;
        dos_alias_parts(arena + e.host, e.host_length, base, &base_length, ext, &ext_length);
        bool same = base_length == last_base_length && ext_length == last_ext_length &&
                    std::memcmp(base, last_base, size_t(base_length)) == 0 &&
                    std::memcmp(ext, last_ext, size_t(ext_length)) == 0;
        uint32_t number = same ? last_n + 1 : 1;
        for (;; ++number) {
            dos_make_alias(base, base_length, ext, ext_length, number, e.form);
            uint32_t at = place(e.form);
            if (taken_names[at] == 0) {
                taken_names[at] = i + 1;
                break;
            }
        }
        dos_format_83(e.form, e.name);  // valid names got their text while being checked
        e.flags &= uint8_t(~ENTRY_WAITING);
        std::memcpy(last_base, base, sizeof base);
        std::memcpy(last_ext, ext, sizeof ext);
        last_base_length = base_length;
        last_ext_length = ext_length;
        last_n = number;
    }
    // Every form is now distinct: sort by the 11-char form.
    FormKey* form_keys = reinterpret_cast<FormKey*>(scratch.keys);
    uint32_t* sorted_order = scratch.sets;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* f = reinterpret_cast<const uint8_t*>(entries[i].form);
        uint64_t low = uint64_t(f[8]) << 56 | uint64_t(f[9]) << 48 | uint64_t(f[10]) << 40 | i;
        form_keys[i] = FormKey(big_endian_word(entries[i].form)) << 64 | low;
    }
    std::sort(form_keys, form_keys + n);
    for (uint32_t k = 0; k < n; ++k) sorted_order[k] = uint32_t(form_keys[k]);
    apply_order(entries, sorted_order, n);
    return twins;
}

void dos_name_entries(Snapshot& s) {
    const NamingScratch scratch = {pool_keys, pool_sets};
    s.twins = dos_name_table(name_pool + s.first, name_arena + s.arena_first, s.count, scratch);
}
