// The index builder: walks the tree below the starting path breadth first, using the path
// table itself as the queue, and writes index.dir in 510-record chunks and path.dir at the
// end. The previous generation is kept as oldidx.dir and oldpath.dir until the new one is
// complete; a rebuild that finds no starting directory or cannot write its files, or a signal
// that ends the program before then, puts the previous generation back. A rebuild holds the lock
// on the index files throughout (index_lock.cpp).
#include <cstring>

#include "console/console.h"
#include "index/index.h"
#include "index/whole.h"

constinit IndexState index_state{};

void reset_index_state() {
    index_state = IndexState{};
    index_lock = IndexLockState{};
    path_file_state = PathFileState{};
    reset_whole_state();
    dos_unlock_directory();
}

namespace {

constexpr uint16_t SEARCH_ALL = 0xFF;  // every kind of entry
constexpr char PATTERN_SUFFIX[] = "*.*";

// Result of scan_directory when a chunk of index.dir could not be written.
constexpr int16_t WRITE_FAILED = -1;

// Writes `path`, a backslash unless it already ends with one, and `tail` into `out`.
void join_path(char* out, const char* path, const char* tail) {
    size_t n = std::strlen(path);
    std::memcpy(out, path, n);
    if (n == 0 || path[n - 1] != '\\') out[n++] = '\\';
    std::strcpy(out + n, tail);
}

void build_pattern(const char* path) {
    join_path(index_state.search_pattern, path, PATTERN_SUFFIX);
}

// Shows a message of something the index leaves out (or of a rebuild that wrote nothing), and
// keeps it for clear_rebuild_message.
void show_left_out(const char* message, const char* path) {
    if (whole_hides_left_out(message)) return;
    show_message_with(message, path);
    index_state.left_out = true;
    char* kept = index_state.left_out_message;
    const size_t room = sizeof index_state.left_out_message - 1;
    const size_t n = strnlen(message, room);
    std::memcpy(kept, message, n);
    const size_t m = path ? strnlen(path, room - n) : 0;
    if (m > 0) std::memcpy(kept + n, path, m);
    kept[n + m] = '\0';
}

// Whether directory d of the path table is the one that holds the program's own files.
bool is_own_directory(uint16_t d) {
    return index_state.own_dir[0] != '\0' && std::strcmp(path_string(d), index_state.own_dir) == 0;
}

// Whether a found entry takes no record: "." and "..", and the program's own files in the
// directory that holds them.
bool left_out_of_index(const char* name) {
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return true;
    return index_state.in_own_dir && is_own_file(name);
}

// After the record limit: whether the tree holds an entry beyond it, in the rest of the
// directory being scanned or in a directory not yet scanned.
bool entries_beyond_limit() {
    while (find_next() == 0)
        if (!left_out_of_index(find_result.name)) return true;
    for (uint16_t d = uint16_t(index_state.current_dir + 1); d < path_header.path_count; ++d) {
        index_state.in_own_dir = is_own_directory(d);
        build_pattern(path_string(d));
        for (int16_t r = find_first(index_state.search_pattern, SEARCH_ALL); r == 0; r = find_next())
            if (!left_out_of_index(find_result.name)) return true;
    }
    return false;
}

void begin_walk() {
    set_transfer_area(&find_result);
    path_header.path_count = 1;
    path_table.offsets[0] = 0;
    index_state.current_dir = 0;
    path_header.record_count = 0;
    index_state.chunk_records = 0;
    path_header.chunk_fill = 0;
    index_state.record_limit_hit = false;
    std::memset(index_chunk, 0, sizeof(index_chunk));

    char* start = path_table.path_text;
    if (start[0] == '\0') std::strcpy(start, "\\");
    // A starting path longer than any the configuration stores can only come from a damaged
    // path.dir; it is cut to MAX_PATH_LENGTH so the pattern and child paths stay in bounds.
    if (std::memchr(start, 0, MAX_PATH_LENGTH + 1) == nullptr) start[MAX_PATH_LENGTH] = '\0';
    build_pattern(start);
    locate_own_directory(start, index_state.own_dir, sizeof index_state.own_dir);
    path_header.text_used = uint16_t(std::strlen(start) + 1);
    path_table.offsets[1] = path_header.text_used;
}

// 0x80 in each byte of v that is zero, 0 in every other (no carry crosses a byte).
uint64_t zero_bytes(uint64_t v) {
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((v & low7) + low7) | v | low7);
}

// v with its first zero byte and every byte after it cleared.
uint64_t clear_from_first_zero(uint64_t v) {
    uint64_t zeros = zero_bytes(v);
    return zeros == 0 ? v : v & (((zeros & (0 - zeros)) >> 7) - 1);
}

// Copies the found name into a record's 13 bytes: at most 12 characters up to its NUL, and zero
// after it, whatever the search left past the NUL. Runs once per entry, a word at a time.
void copy_record_name(char out[13], const char name[13]) {
    uint64_t low;
    uint32_t high4;
    std::memcpy(&low, name, 8);
    std::memcpy(&high4, name + 8, 4);
    uint64_t high = high4;
    if (zero_bytes(low) != 0) {
        low = clear_from_first_zero(low);
        high = 0;
    } else {
        high = clear_from_first_zero(high | 0xFFFFFFFF00000000ull) & 0xFFFFFFFFull;
    }
    high4 = uint32_t(high);
    std::memcpy(out, &low, 8);
    std::memcpy(out + 8, &high4, 4);
    out[12] = '\0';
}

// Fills the next record of the chunk wholly (name, fields and the zero reserved bytes), so the
// chunk need not be cleared between writes.
int16_t store_entry() {
    const char* name = find_result.name;
    if (left_out_of_index(name)) return -1;
    IndexRecord& record = index_chunk[index_state.chunk_records];
    copy_record_name(record.name, name);
    std::memset(record.reserved, 0, sizeof record.reserved);
    // Field by field, as the search stored them.
    record.attribute = find_result.attribute;
    record.time = find_result.time;
    record.date = find_result.date;
    record.size = find_result.size;
    record.path_index = index_state.current_dir;
    return 0;
}

// Adds the directory just found as path `path_count` - 1, whose entry of offsets was filled
// one step earlier. Refused paths leave their subtree out of the index.
int16_t add_path() {
    join_path(work_path, path_string(index_state.current_dir), find_result.name);
    uint16_t length = uint16_t(std::strlen(work_path));
    if (length > MAX_PATH_LENGTH) {
        show_left_out("PATH NAME IS TOO LONG ", work_path);
        --path_header.path_count;
        return -1;
    }
    // The text must end (NUL included) within PATH_TEXT_LIMIT, and the table needs room for
    // the entry after the new path: a tree with more directories than that reads as full too.
    if (path_header.text_used + length >= PATH_TEXT_LIMIT || path_header.path_count >= PATH_MAX_COUNT) {
        show_left_out("PATH DIRECTORY IS FULL ", work_path);
        --path_header.path_count;
        return -1;
    }
    std::memcpy(path_table.path_text + path_header.text_used, work_path, length + 1u);
    path_header.text_used = uint16_t(path_header.text_used + length + 1);
    path_table.offsets[path_header.path_count] = path_header.text_used;
    return 0;
}

int16_t write_chunk() {
    uint16_t bytes = path_header.chunk_fill;
    if (bytes == 0) return 0;
    return write_file(index_state.index_handle, index_chunk, bytes) == bytes ? 0 : -1;
}

// Scans directory current_dir. With `found` the find-first of search_pattern has already
// succeeded (the starting directory); otherwise it is made here.
int16_t scan_directory(bool found) {
    index_state.in_own_dir = is_own_directory(index_state.current_dir);
    if (!found && find_first(index_state.search_pattern, SEARCH_ALL) != 0) return BAD_PATH;
    int16_t last = 0;
    while (last == 0) {
        if (store_entry() == 0) {
            ++index_state.chunk_records;
            path_header.chunk_fill = uint16_t(path_header.chunk_fill + sizeof(IndexRecord));
            ++path_header.record_count;
            if (find_result.attribute & ATTR_DIRECTORY) {
                ++path_header.path_count;
                add_path();
            }
        }
        if (path_header.chunk_fill >= CHUNK_FLUSH_BYTES) {
            if (write_chunk() != 0) return WRITE_FAILED;
            index_state.chunk_records = 0;
            path_header.chunk_fill = 0;
        }
        // record_count is a 16-bit word: the walk stores nothing past RECORD_LIMIT, so the
        // index written is the consistent first RECORD_LIMIT records.
        if (path_header.record_count == RECORD_LIMIT) {
            index_state.record_limit_hit = true;
            if (entries_beyond_limit()) show_left_out("INDEX FULL AT 65535 ENTRIES", nullptr);
            return 0;
        }
        last = find_next();
    }
    return 0;
}

// Undoes a rebuild that stopped before its new generation was whole: the partial index.dir
// goes, the previous generation is renamed back and path.dir is loaded again, so the earlier
// index, starting path, scheme and program list all survive.
void put_back_previous(bool created_index, bool moved_index, bool moved_path) {
    if (index_state.index_handle >= 0) close_file(index_state.index_handle);
    index_state.index_handle = -1;
    if (created_index) delete_file(INDEX_DIR);
    if (moved_index) rename_file(OLD_INDEX_DIR, INDEX_DIR);
    if (moved_path) rename_file(OLD_PATH_DIR, PATH_DIR);
    dos_disarm_rollback();
    if (load_path_file() < 0) {
        // No earlier path.dir to go back to: the tables keep the starting path, scheme and
        // programs, but claim no records, since no index was written.
        path_header.record_count = 0;
        path_header.chunk_fill = 0;
    }
}

// A rebuild that could not write its files.
int16_t abandon_rebuild(bool created_index, bool moved_index, bool moved_path) {
    put_back_previous(created_index, moved_index, moved_path);
    show_left_out("CAN'T WRITE INDEX FILE", nullptr);
    return -1;
}

// The rebuild proper, with the lock held.
int16_t rebuild_locked() {
    delete_file(OLD_INDEX_DIR);
    delete_file(OLD_PATH_DIR);
    // From here until the new path.dir is in place, a signal that ends the program first puts
    // back what has been moved aside and removes what has been written, so the disk never
    // holds a mix of two generations, or neither. Without the rollback (no descriptor left)
    // the rebuild goes on all the same.
    dos_arm_rollback();
    // A rename fails when the file does not exist (a first rebuild); what matters later is
    // only whether the old file was moved aside.
    bool moved_index = dos_move_aside(INDEX_DIR, OLD_INDEX_DIR) == 0;
    bool moved_path = dos_move_aside(PATH_DIR, OLD_PATH_DIR) == 0;
    // Another program may have changed the program list or the scheme since this one last read
    // path.dir: the new path.dir carries its changes, with this program's starting path.
    reread_path_file(moved_path ? OLD_PATH_DIR : PATH_DIR, true);

    begin_walk();
    if (find_first(index_state.search_pattern, SEARCH_ALL) != 0) {
        // Nothing has been written: the previous generation goes back in place, settings and
        // all, and the message stays until the next key, so the user can choose another
        // starting path in CONFIGURATION.
        put_back_previous(false, moved_index, moved_path);
        show_left_out(index_state.search_pattern, " BAD PATH NAME");
        return -1;
    }

    // An index.dir that could not be moved aside would be emptied by the create below, and
    // would be the only copy: stop before touching it.
    if (!moved_index && file_exists(INDEX_DIR)) return abandon_rebuild(false, false, moved_path);

    // Without an old index.dir to put back, the new one goes if the rebuild is cut short; the
    // image save_path_file writes first goes either way.
    if (!moved_index) dos_undo_by_removing(INDEX_DIR);
    dos_undo_by_removing(PATH_FILE_TEMP);
    index_state.index_handle = create_file(INDEX_DIR);
    if (index_state.index_handle < 0) return abandon_rebuild(false, moved_index, moved_path);

    int16_t rc = scan_directory(true);
    for (index_state.current_dir = 1; rc != WRITE_FAILED && !index_state.record_limit_hit &&
                                      index_state.current_dir < path_header.path_count;
         ++index_state.current_dir) {
        build_pattern(path_string(index_state.current_dir));
        rc = scan_directory(false);  // BAD_PATH: a directory that cannot be searched is skipped
    }
    // index.dir is on the disk itself before the rename of path.dir commits the pair.
    if (rc == WRITE_FAILED || write_chunk() != 0 || commit_file(index_state.index_handle) != 0)
        return abandon_rebuild(true, moved_index, moved_path);
    int16_t closed = close_file(index_state.index_handle);
    index_state.index_handle = -1;
    // In whole-tree mode the extended index is put in place before the pair commits.
    if (closed != 0 || build_whole_index() != 0 || save_path_file() != 0)
        return abandon_rebuild(true, moved_index, moved_path);

    // The new generation is whole: from here a signal leaves it, and at worst the old copies,
    // which the next rebuild deletes first.
    dos_disarm_rollback();
    delete_file(OLD_INDEX_DIR);
    delete_file(OLD_PATH_DIR);
    return 0;
}

}  // namespace

void clear_rebuild_message() {
    if (index_state.left_out)
        show_message(index_state.left_out_message);
    else
        clear_message();
}

int16_t rebuild_index() {
    index_state.left_out = false;
    // One rebuild at a time on the drive; one that had to wait for another says again what it
    // does once its turn has come.
    if (lock_index_files() == LOCK_WAITED) show_message("Updating index...");
    int16_t rc = rebuild_locked();
    unlock_index_files();
    return rc;
}
