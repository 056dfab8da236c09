// The index builder: walks the tree below the starting path breadth first, using the path
// table itself as the queue, and writes index.dir in 510-record chunks and path.dir at the
// end. The previous generation is kept as oldidx.dir and oldpath.dir until the new one is
// complete; a rebuild that finds no starting directory, cannot read a directory it opened or
// cannot write its files, or a signal that ends the program before then, puts the previous
// generation back. A rebuild holds the lock
// on the index files throughout (index_lock.cpp).
#include <cerrno>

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
// Records written between two starts of index.dir's write-out: 16 chunks, some 256 KiB.
constexpr uint16_t WRITE_BACK_RECORDS = 16 * (CHUNK_FLUSH_BYTES / sizeof(IndexRecord));

// Results of scan_directory when a chunk of index.dir could not be written, and when the
// directory was there but could not be read whole (a fault of the disk, or descriptors or
// memory the walk could not get): neither leaves an index worth keeping.
constexpr int16_t WRITE_FAILED = -1;
constexpr int16_t READ_FAILED = -2;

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

void show_failure(const char* message, const char* path, int error) {
    char line[FAILURE_TEXT_SIZE];
    failure_text(line, message, path, error);
    show_left_out(line, nullptr);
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
// succeeded (the starting directory); otherwise it is made here. A directory that cannot be
// opened or searched gives BAD_PATH; one that was opened and could not be read, READ_FAILED.
int16_t scan_directory(bool found) {
    index_state.in_own_dir = is_own_directory(index_state.current_dir);
    if (!found) {
        int16_t first = find_first(index_state.search_pattern, SEARCH_ALL);
        if (dos_search_fault(first)) return READ_FAILED;
        if (first != 0) return BAD_PATH;
    }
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
            // The write-out of what the host holds starts on the way, so that the commit at
            // the end has little left to wait for.
            if (path_header.record_count % WRITE_BACK_RECORDS == 0)
                start_write_back(index_state.index_handle);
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
// index, starting path, scheme and program list all survive. path.dir goes back only once
// index.dir holds none of the new records, so that it never pairs with them (recovery.cpp puts
// right what a failure here leaves). The rollback armed for signals does it with renames and
// removals alone, in a directory held open from the start, so a rebuild that ran out of
// descriptors can still put everything back; it stops at its first step that fails, in the
// same order.
void put_back_previous(bool created_index, bool moved_index, bool moved_path) {
    if (index_state.index_handle >= 0) close_file(index_state.index_handle);
    index_state.index_handle = -1;
    if (dos_roll_back() != 0) {
        // Not armed (no descriptor for it): the same steps by name.
        bool index_clear = true;
        if (created_index) index_clear = delete_file(INDEX_DIR) == 0 || !file_exists(INDEX_DIR);
        // The old index.dir replaces a partial one that could not be deleted.
        if (moved_index && rename_file(OLD_INDEX_DIR, INDEX_DIR) == 0) index_clear = true;
        if (moved_path && index_clear) rename_file(OLD_PATH_DIR, PATH_DIR);
        delete_file(PATH_FILE_TEMP);
    }
    dos_disarm_rollback();
    if (load_path_file() < 0) {
        // No earlier path.dir to go back to: the tables keep the starting path, scheme and
        // programs, but claim no records, since no index was written.
        path_header.record_count = 0;
        path_header.chunk_fill = 0;
    }
}

constexpr char CANT_WRITE_INDEX[] = "CAN'T WRITE INDEX FILE";
constexpr char CANT_WRITE_PATHS[] = "CAN'T WRITE PATH FILE";

// A rebuild that could not write its files (`message` names which), for the cause `error` (the
// errno of the failure).
int16_t abandon_rebuild(bool created_index, bool moved_index, bool moved_path, int error,
                        const char* message = CANT_WRITE_INDEX) {
    put_back_previous(created_index, moved_index, moved_path);
    show_failure(message, nullptr, error);
    return -1;
}

// Whether `error` says the process has no descriptor or handle left to open a file with.
bool short_of_descriptors(int error) {
    return error == EMFILE || error == ENFILE;
}

// The same once the image of path.dir is written and waits for its rename: it goes too.
int16_t abandon_saving(bool moved_index, bool moved_path) {
    const int error = dos_last_errno();
    cancel_path_save();
    return abandon_rebuild(true, moved_index, moved_path, error);
}

// A rebuild that could not read the directory of DOS path `named`, opened and not read whole,
// for the cause `error`.
int16_t abandon_unread_path(bool created_index, bool moved_index, bool moved_path, const char* named,
                            int error) {
    char path[FAILURE_TEXT_SIZE];
    size_t n = strnlen(named, sizeof path - 1);
    std::memcpy(path, named, n);  // the table is loaded again by the put-back
    path[n] = '\0';
    put_back_previous(created_index, moved_index, moved_path);
    show_failure("CAN'T READ ", path, error);
    return -1;
}

// The same for directory `d` of the path table.
int16_t abandon_unread(bool created_index, bool moved_index, bool moved_path, uint16_t d, int error) {
    return abandon_unread_path(created_index, moved_index, moved_path, path_string(d), error);
}

// The rebuild proper, with the lock held.
int16_t rebuild_locked() {
    // The settings of a rebuild cut short that the recovery could not put back are only in
    // oldpath.dir: it is not deleted to make room.
    if (file_exists(OLD_PATH_DIR) && !file_exists(PATH_DIR)) return abandon_rebuild(false, false, false, 0);
    delete_file(OLD_INDEX_DIR);
    delete_file(OLD_PATH_DIR);
    // While the rebuild runs the old copies are its own, each there only once it has set that
    // file aside: what a kill leaves then tells the recovery which generation is whole.
    if (file_exists(OLD_INDEX_DIR) || file_exists(OLD_PATH_DIR))
        return abandon_rebuild(false, false, false, dos_last_errno());
    // From here until the new path.dir is in place, a signal that ends the program first puts
    // back what has been moved aside and removes what has been written, so the disk never
    // holds a mix of two generations, or neither. Without the rollback (no descriptor left)
    // the rebuild goes on all the same.
    dos_arm_rollback();
    // path.dir first, then index.dir: so undone in the other order, index.dir is back before
    // path.dir is. A rename fails when the file does not exist (a first rebuild); a file that is
    // there and cannot be set aside ends the rebuild with the previous pair in place, since the
    // new pair must never be made beside an old file of the same name. Only a file that is not
    // there at all lets the rebuild go on: a rename that failed for another cause (descriptors
    // short) may leave one that cannot be looked at either.
    bool moved_path = dos_move_aside(PATH_DIR, OLD_PATH_DIR) == 0;
    const int path_aside_error = moved_path ? 0 : dos_last_errno();
    if (!moved_path && (path_aside_error != ENOENT || file_exists(PATH_DIR)))
        return abandon_rebuild(false, false, false, path_aside_error);
    bool moved_index = dos_move_aside(INDEX_DIR, OLD_INDEX_DIR) == 0;
    const int index_aside_error = moved_index ? 0 : dos_last_errno();
    if (!moved_index && (index_aside_error != ENOENT || file_exists(INDEX_DIR)))
        return abandon_rebuild(false, false, moved_path, index_aside_error);
    // Another program may have changed the program list or the scheme since this one last read
    // path.dir: the new path.dir carries its changes, with this program's starting path.
    reread_path_file(moved_path ? OLD_PATH_DIR : PATH_DIR, true);

    begin_walk();
    const int16_t first = find_first(index_state.search_pattern, SEARCH_ALL);
    if (dos_search_fault(first)) return abandon_unread(false, moved_index, moved_path, 0, dos_last_errno());
    // A starting directory with no entry at all (an empty drive root) is a good one: its index
    // holds no record.
    const bool empty_start = first == DOS_FILE_NOT_FOUND || first == DOS_NO_MORE_FILES;
    if (first != 0 && !empty_start) {
        // Nothing has been written: the previous generation goes back in place, settings and
        // all, and the message stays until the next key, so the user can choose another
        // starting path in CONFIGURATION.
        put_back_previous(false, moved_index, moved_path);
        show_left_out(index_state.search_pattern, " BAD PATH NAME");
        return -1;
    }

    // If the rebuild is cut short the new index.dir goes (before the old one is renamed back),
    // and so does the image save_path_file writes first.
    dos_undo_by_removing(INDEX_DIR);
    dos_undo_by_removing(PATH_FILE_TEMP);
    index_state.index_handle = create_file(INDEX_DIR);
    if (index_state.index_handle < 0)
        return abandon_rebuild(false, moved_index, moved_path, dos_last_errno());

    begin_walk_session();  // the listings below, one after another
    int16_t rc = empty_start ? int16_t(0) : scan_directory(true);
    for (index_state.current_dir = 1; rc != WRITE_FAILED && !index_state.record_limit_hit &&
                                      index_state.current_dir < path_header.path_count;
         ++index_state.current_dir) {
        build_pattern(path_string(index_state.current_dir));
        rc = scan_directory(false);    // BAD_PATH: a directory that cannot be searched is skipped
        if (rc == READ_FAILED) break;  // current_dir stays the directory that failed
    }
    if (rc == READ_FAILED)
        return abandon_unread(true, moved_index, moved_path, index_state.current_dir, dos_last_errno());
    // index.dir is on the disk itself before the rename of path.dir commits the pair. The image
    // of path.dir is written while index.dir's last records are on their way, so that the host
    // can take both to the disk in one go; it is flushed after index.dir, and renamed last.
    if (rc == WRITE_FAILED || write_chunk() != 0)
        return abandon_rebuild(true, moved_index, moved_path, dos_last_errno());
    start_last_write_back(index_state.index_handle);
    // Short of descriptors, the image waits until index.dir is closed: one file open at a time
    // is all the rebuild needs, as before.
    const bool written_early = begin_path_save() == 0;
    if (!written_early && !short_of_descriptors(dos_last_errno()))
        return abandon_rebuild(true, moved_index, moved_path, dos_last_errno(), CANT_WRITE_PATHS);
    if (commit_file(index_state.index_handle) != 0) return abandon_saving(moved_index, moved_path);
    int16_t closed = close_file(index_state.index_handle);
    index_state.index_handle = -1;
    if (closed != 0) return abandon_saving(moved_index, moved_path);
    // In whole-tree mode the extended index is put in place before the pair commits.
    const int16_t whole = build_whole_index();
    if (whole == WHOLE_UNREAD) {
        cancel_path_save();
        return abandon_unread_path(true, moved_index, moved_path, whole_state.unread_path,
                                   whole_state.unread_error);
    }
    if (whole != 0) return abandon_saving(moved_index, moved_path);
    if ((!written_early && begin_path_save() != 0) || finish_path_save() != 0)
        return abandon_rebuild(true, moved_index, moved_path, dos_last_errno(), CANT_WRITE_PATHS);

    // The new generation is whole: from here a signal leaves it, and at worst the old copies,
    // which the next rebuild deletes first. The old pair's space is given back off this thread,
    // while the screen is painted; their names are gone before the lock is let go.
    dos_disarm_rollback();
    delete_file_behind(OLD_INDEX_DIR);
    delete_file_behind(OLD_PATH_DIR);
    return 0;
}

}  // namespace

void failure_text(char* out, const char* message, const char* path, int error) {
    const size_t room = FAILURE_TEXT_SIZE - 1;
    size_t n = strnlen(message, room);
    std::memcpy(out, message, n);
    const char* const tails[] = {path, error != 0 ? ": " : nullptr,
                                 error != 0 ? dos_error_text(error) : nullptr};
    for (const char* tail : tails) {
        if (tail == nullptr) continue;
        size_t m = strnlen(tail, room - n);
        std::memcpy(out + n, tail, m);
        n += m;
    }
    out[n] = '\0';
}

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
    const int16_t locked = lock_index_files();
    // Not locked: nothing is done, and the lock's message stays as a rebuild's own would.
    if (locked == NOT_LOCKED) {
        show_left_out(index_lock.message, nullptr);
        return NOT_LOCKED;
    }
    if (locked == LOCK_WAITED) show_message("Updating index...");
    int16_t rc = rebuild_locked();
    if (locked == LOCK_NOTED && !index_state.left_out) show_left_out(index_lock.message, nullptr);
    unlock_index_files();
    return rc;
}
