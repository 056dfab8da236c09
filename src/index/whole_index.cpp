// The whole-tree index as the rest of the program reads it: the mode and its marker file, the
// link to the classic pair, loading and checking the extended files, and the DOS paths of its
// directories built from the directory table when they are shown or handed to a viewer.
#include "index/whole.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "index/index.h"

constinit WholeState whole_state{};

namespace {

constexpr uint32_t FNV_BASIS = 2166136261u;
constexpr uint32_t FNV_PRIME = 16777619u;

uint32_t fnv(uint32_t sum, const void* data, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) sum = (sum ^ p[i]) * FNV_PRIME;
    return sum;
}

// Makes room for `count` directories in whole_state's table. False when memory runs out.
bool reserve_directories(uint32_t count) {
    if (count <= whole_state.directory_room) return true;
    uint32_t room = whole_state.directory_room < 1024 ? 1024 : whole_state.directory_room;
    while (room < count) room = room > 0x7FFFFFFFu ? count : room * 2;
    void* grown = std::realloc(whole_state.directories, size_t(room) * sizeof(WholeDirectory));
    if (grown == nullptr) return false;
    whole_state.directories = static_cast<WholeDirectory*>(grown);
    whole_state.directory_room = room;
    return true;
}

size_t name_length(const WholeDirectory& d) {
    return strnlen(d.name, sizeof d.name);
}

bool header_is(const WholeHeader& h, const char* magic) {
    return std::memcmp(h.magic, magic, sizeof h.magic) == 0 && h.version == WHOLE_VERSION &&
           h.header_size == sizeof(WholeHeader);
}

// A directory's name: 1 to 12 characters, none a NUL inside, a backslash or a blank-or-control
// character, NUL-padded after.
bool sound_name(const WholeDirectory& d) {
    size_t n = name_length(d);
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i)
        if (uint8_t(d.name[i]) <= ' ' || d.name[i] == '\\') return false;
    for (size_t i = n; i < sizeof d.name; ++i)
        if (d.name[i] != '\0') return false;
    return true;
}

}  // namespace

uint32_t whole_directory_of(const IndexRecord& record) {
    uint32_t d;
    std::memcpy(&d, record.reserved, 4);
    return d;
}

void set_whole_directory(IndexRecord& record, uint32_t directory) {
    std::memcpy(record.reserved, &directory, 4);
    std::memset(record.reserved + 4, 0, sizeof record.reserved - 4);
    record.path_index = directory < 0xFFFF ? uint16_t(directory) : uint16_t(0xFFFF);
}

uint32_t classic_pair_check() {
    uint32_t sum = FNV_BASIS;
    const uint16_t words[4] = {path_header.path_count, path_header.record_count, path_header.text_used,
                               path_header.chunk_fill};
    sum = fnv(sum, words, sizeof words);
    unsigned paths =
        path_header.path_count < PATH_MAX_COUNT ? path_header.path_count + 1u : unsigned(PATH_MAX_COUNT);
    sum = fnv(sum, path_table.offsets, paths * sizeof(uint16_t));
    unsigned text =
        path_header.text_used < PATH_TEXT_LIMIT ? path_header.text_used : unsigned(PATH_TEXT_LIMIT);
    return fnv(sum, path_table.path_text, text);
}

void reset_whole_state() {
    std::free(whole_state.directories);
    whole_state = WholeState{};
}

bool refresh_whole_tree_mode() {
    whole_state.on = file_exists(WHOLE_MARK);
    return whole_state.on;
}

int16_t set_whole_tree_mode(bool on, int* error) {
    if (error != nullptr) *error = 0;
    // Without the lock another program may be rebuilding: the mode stays as it is.
    if (lock_index_files() == NOT_LOCKED) return NOT_LOCKED;
    int16_t rc = 0;
    int cause = 0;
    if (on) {
        if (!file_exists(WHOLE_MARK)) {
            int16_t handle = create_file(WHOLE_MARK);
            if (handle < 0 || close_file(handle) != 0) {
                rc = -1;
                cause = dos_last_errno();
            }
        }
    } else {
        // The mode is off once whole.dir is gone; extended files left behind are never read then.
        if (delete_file(WHOLE_MARK) != 0 && file_exists(WHOLE_MARK)) {
            rc = -1;
            cause = dos_last_errno();
        }
        for (const char* name : {WHOLE_INDEX, WHOLE_DIRS, WHOLE_INDEX_TEMP, WHOLE_DIRS_TEMP})
            delete_file(name);
    }
    if (error != nullptr) *error = cause;
    commit_directory();
    refresh_whole_tree_mode();
    unlock_index_files();
    return rc;
}

WholeLoad parse_whole_directories(const unsigned char* bytes, size_t size, uint32_t check) {
    whole_state.directory_count = 0;
    whole_state.record_count = 0;
    if (size < sizeof(WholeHeader)) return WholeLoad::damaged;
    WholeHeader h;
    std::memcpy(&h, bytes, sizeof h);
    if (!header_is(h, WHOLE_DIRS_MAGIC)) return WholeLoad::damaged;
    if (h.directory_count == 0 || (size - sizeof h) / sizeof(WholeDirectory) != h.directory_count ||
        (size - sizeof h) % sizeof(WholeDirectory) != 0)
        return WholeLoad::damaged;
    if (h.start_length == 0 || h.start_length > 40 ||
        strnlen(h.start_path, sizeof h.start_path) != h.start_length)
        return WholeLoad::damaged;
    if (h.record_count > WHOLE_RECORD_LIMIT) return WholeLoad::damaged;
    if (!reserve_directories(h.directory_count)) return WholeLoad::damaged;
    std::memcpy(whole_state.directories, bytes + sizeof h,
                size_t(h.directory_count) * sizeof(WholeDirectory));
    const WholeDirectory* dirs = whole_state.directories;
    if (dirs[0].parent != WHOLE_NO_DIRECTORY || name_length(dirs[0]) != 0) return WholeLoad::damaged;
    for (uint32_t d = 1; d < h.directory_count; ++d)
        if (dirs[d].parent >= d || !sound_name(dirs[d])) return WholeLoad::damaged;
    whole_state.directory_count = h.directory_count;
    whole_state.record_count = h.record_count;
    whole_state.generation = h.generation;
    std::memcpy(whole_state.start_path, h.start_path, h.start_length);
    whole_state.start_path[h.start_length] = '\0';
    if (check != 0 && h.classic_check != check) return WholeLoad::stale;
    return WholeLoad::ok;
}

WholeLoad check_whole_records_header(const WholeHeader& header, int64_t length) {
    if (!header_is(header, WHOLE_INDEX_MAGIC)) return WholeLoad::damaged;
    if (header.generation != whole_state.generation) return WholeLoad::stale;
    int64_t expected =
        int64_t(sizeof(WholeHeader)) + int64_t(whole_state.record_count) * int64_t(sizeof(IndexRecord));
    return length == expected ? WholeLoad::ok : WholeLoad::damaged;
}

namespace {

// Reads the whole directory file into memory (it grows with the tree). Returns its bytes or null.
unsigned char* read_directory_file(size_t* size) {
    int16_t handle = open_file(WHOLE_DIRS);
    if (handle < 0) return nullptr;
    int64_t length = dos_file_length(handle);
    unsigned char* bytes = nullptr;
    if (length >= 0 && length < (int64_t(1) << 32))
        bytes = static_cast<unsigned char*>(std::malloc(size_t(length) + 1));
    size_t got = 0;
    if (bytes != nullptr) {
        // The file is read to its end as it stands now, never past it: what was read counts.
        for (;;) {
            size_t want = size_t(length) + 1 - got;
            uint16_t step = want < 32768 ? uint16_t(want) : uint16_t(32768);
            if (step == 0) break;
            int32_t n = read_file(handle, bytes + got, step);
            if (n <= 0) break;
            got += size_t(n);
        }
    }
    close_file(handle);
    *size = got;
    return bytes;
}

}  // namespace

namespace {

// Whether the directory file on the disk is the one whole_state's table was loaded from or built
// as: the same header, byte for byte, and the same length (a rebuild always moves the generation
// on). Then a search need not read and check it again.
bool table_is_current() {
    if (whole_state.directory_count == 0 || whole_state.loaded_length < 0) return false;
    int16_t handle = open_file(WHOLE_DIRS);
    if (handle < 0) return false;
    WholeHeader h{};
    bool same = read_file(handle, &h, sizeof h) == int32_t(sizeof h) &&
                dos_file_length(handle) == whole_state.loaded_length &&
                std::memcmp(&h, &whole_state.loaded, sizeof h) == 0;
    close_file(handle);
    return same;
}

}  // namespace

WholeLoad load_whole_index() {
    if (!file_exists(WHOLE_DIRS) || !file_exists(WHOLE_INDEX)) {
        whole_state.directory_count = 0;
        return WholeLoad::missing;
    }
    WholeLoad rc = WholeLoad::ok;
    if (!table_is_current()) {
        size_t size = 0;
        unsigned char* bytes = read_directory_file(&size);
        if (bytes == nullptr) {
            whole_state.directory_count = 0;
            return WholeLoad::damaged;
        }
        rc = parse_whole_directories(bytes, size, 0);
        if (rc == WholeLoad::ok) {
            std::memcpy(&whole_state.loaded, bytes, sizeof whole_state.loaded);
            whole_state.loaded_length = int64_t(size);
        }
        std::free(bytes);
    }
    // The link to the classic pair in memory, which may have been rebuilt since.
    if (rc == WholeLoad::ok && whole_state.loaded.classic_check != classic_pair_check())
        rc = WholeLoad::stale;
    if (rc == WholeLoad::ok) {
        int16_t handle = open_file(WHOLE_INDEX);
        if (handle < 0) return WholeLoad::missing;
        WholeHeader h{};
        int32_t got = read_file(handle, &h, sizeof h);
        int64_t length = dos_file_length(handle);
        close_file(handle);
        rc = got == int32_t(sizeof h) ? check_whole_records_header(h, length) : WholeLoad::damaged;
        // A directory file of another generation or start matches no records file.
        if (rc == WholeLoad::ok && std::strcmp(whole_state.start_path, path_string(0)) != 0)
            rc = WholeLoad::stale;
    }
    if (rc != WholeLoad::ok) {
        whole_state.directory_count = 0;
        whole_state.loaded_length = -1;
    }
    return rc;
}

const char* whole_index_problem() {
    if (!refresh_whole_tree_mode()) return nullptr;
    // What a rebuild ended by SIGKILL or a power loss left under the names it writes first.
    delete_file(WHOLE_INDEX_TEMP);
    delete_file(WHOLE_DIRS_TEMP);
    switch (load_whole_index()) {
        case WholeLoad::ok:
            return nullptr;
        case WholeLoad::missing:
            return "Whole index missing, wait..";
        case WholeLoad::stale:
            return "Whole index out of date, wait..";
        default:
            return "Whole index damaged, wait..";
    }
}

uint32_t whole_depth(uint32_t d) {
    uint32_t depth = 0;
    while (d != 0 && d < whole_state.directory_count) {
        d = whole_state.directories[d].parent;
        ++depth;
    }
    return depth;
}

size_t whole_path_tail(uint32_t d, char* out, size_t room) {
    // Built from the right: each directory's name after a backslash, up to the starting path;
    // the climb stops once the text is longer than the room, so a deep path costs no more.
    char* end = out + room - 1;
    char* p = end;
    *end = '\0';
    bool longer = false;
    auto put = [&](const char* text, size_t n) {
        for (size_t i = n; i > 0 && !longer; --i) {
            if (p == out)
                longer = true;
            else
                *--p = text[i - 1];
        }
    };
    if (d >= whole_state.directory_count) d = 0;
    const char* start = whole_state.start_path[0] != '\0' ? whole_state.start_path : "\\";
    size_t start_length = std::strlen(start);
    while (d != 0 && !longer) {
        const WholeDirectory& dir = whole_state.directories[d];
        put(dir.name, name_length(dir));
        d = dir.parent;
        // The starting path's own backslash serves when it ends with one (the root).
        if (!(d == 0 && start[start_length - 1] == '\\')) put("\\", 1);
    }
    put(start, start_length);
    std::memmove(out, p, size_t(end - p) + 1);
    return longer ? room : size_t(end - p);
}

int whole_path_names(uint32_t d, char (*names)[13], int room) {
    if (d >= whole_state.directory_count) return -1;
    uint32_t depth = whole_depth(d);
    if (depth > uint32_t(room)) return -1;
    for (uint32_t i = depth; i > 0; --i) {
        const WholeDirectory& dir = whole_state.directories[d];
        std::memcpy(names[i - 1], dir.name, sizeof dir.name);
        names[i - 1][12] = '\0';
        d = dir.parent;
    }
    return int(depth);
}

size_t whole_hit_name(const IndexRecord& record, char* out, size_t room) {
    const size_t name_length = strnlen(record.name, sizeof record.name);
    if (room < name_length + 2) {
        // Not even a backslash before the name: its last characters.
        const size_t keep = room - 1;
        std::memcpy(out, record.name + name_length - keep, keep);
        out[keep] = '\0';
        return room;
    }
    // The directory's path in the room the name leaves, then a backslash unless it is the root,
    // then the name; a path that leaves no room for the backslash loses its first character.
    const size_t dir_room = room - name_length;
    bool longer = whole_path_tail(whole_directory_of(record), out, dir_room) >= dir_room;
    size_t n = std::strlen(out);
    const bool root = !longer && n == 1 && out[0] == '\\';
    if (!root) {
        if (n == dir_room - 1) {
            std::memmove(out, out + 1, n--);
            longer = true;
        }
        out[n++] = '\\';
    }
    std::memcpy(out + n, record.name, name_length);
    n += name_length;
    out[n] = '\0';
    return longer ? room : n;
}

int16_t whole_hit_host_path(const IndexRecord& record, char* out, size_t size) {
    const uint32_t d = whole_directory_of(record);
    if (d >= whole_state.directory_count) return -1;
    const uint32_t depth = whole_depth(d);
    char(*names)[13] = static_cast<char(*)[13]>(std::malloc((size_t(depth) + 1) * 13));
    if (names == nullptr) return -1;
    int16_t rc = -1;
    if (whole_path_names(d, names, int(depth)) == int(depth)) {
        size_t n = strnlen(record.name, sizeof record.name);
        std::memcpy(names[depth], record.name, n);
        names[depth][n] = '\0';
        // The names as pointers, which the drive takes.
        const char** list = static_cast<const char**>(std::malloc((size_t(depth) + 1) * sizeof(char*)));
        if (list != nullptr) {
            for (uint32_t i = 0; i <= depth; ++i) list[i] = names[i];
            rc = dos_host_path_below(whole_state.start_path, list, int(depth) + 1, out, size);
            std::free(list);
        }
    }
    std::free(names);
    return rc;
}
