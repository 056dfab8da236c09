// path.dir: moving the header, the path table and the program list between the disk and the
// in-memory tables, through the first 5140 bytes of the found records, reading it again before a
// change, and the bounded lookup of a path string. A damaged file is loaded as far as it is
// sound; nothing read from it can send a reader outside its table.
#include <cstring>

#include "index/index.h"

constinit PathFileState path_file_state{};

FindResult find_result{};

namespace {

// The new image is written to PATH_FILE_TEMP first and renamed over path.dir only once it is
// whole, so a failed write never damages the file in place, and a path.dir that is a symbolic
// link is replaced rather than written through.

// File offsets of the three parts of the image.
constexpr int HEADER_AT = 0;
constexpr int OFFSETS_AT = HEADER_AT + int(sizeof(PathFileHeader));
constexpr int TEXT_AT = OFFSETS_AT + int(sizeof(PathTable::offsets));
static_assert(TEXT_AT + PATH_TEXT_SIZE == PATH_FILE_SIZE);
static_assert(TEXT_AT == 1044);

unsigned char* staging() {
    return reinterpret_cast<unsigned char*>(found_list.records);
}

// Makes freshly loaded tables safe to read: counts beyond their tables are clamped, a scheme
// other than the two known ones becomes monochrome, and every program slot in use ends within
// its 64 bytes. Path strings are checked where they are read (path_string).
void sanitize_loaded_tables() {
    // The entry after the last path must stay inside offsets, so 511 paths at most.
    if (path_header.path_count > PATH_MAX_COUNT - 1) path_header.path_count = PATH_MAX_COUNT - 1;
    if (path_header.text_used > PATH_TEXT_LIMIT) path_header.text_used = PATH_TEXT_LIMIT;
    if (path_header.color_scheme > 1) path_header.color_scheme = 0;
    if (path_header.program_count > PROGRAM_MAX) path_header.program_count = PROGRAM_MAX;
    for (int k = 0; k < path_header.program_count; ++k) program_slot(k)[PROGRAM_SLOT_SIZE - 1] = '\0';
}

// Reads path.dir, or the file `name` in its format, into the staging area. Returns the bytes
// read, or -1.
int32_t read_image(const char* name) {
    int16_t handle = open_file(name);
    if (handle < 0) return -1;
    int32_t got = read_file(handle, staging(), PATH_FILE_SIZE);
    close_file(handle);
    // Even a failed read may have touched the staging area: the found list is gone.
    found_list.count = 0;
    return got;
}

// The tables take the `got` bytes of the staging area; bytes the file did not hold read as zero.
void install_image(int32_t got) {
    std::memset(staging() + got, 0, size_t(PATH_FILE_SIZE - got));
    std::memcpy(&path_header, staging() + HEADER_AT, sizeof(path_header));
    std::memcpy(path_table.offsets, staging() + OFFSETS_AT, sizeof(path_table.offsets));
    std::memcpy(path_table.path_text, staging() + TEXT_AT, sizeof(path_table.path_text));
    sanitize_loaded_tables();
    path_file_state.scheme_on_disk = path_header.color_scheme;
}

}  // namespace

const char* path_string(uint16_t k) {
    if (k >= PATH_MAX_COUNT) return "";
    uint16_t at = path_table.offsets[k];
    if (at >= PATH_TEXT_SIZE) return "";
    const char* text = path_table.path_text + at;
    // A string without its NUL inside path_text is damaged: show nothing rather than let the
    // caller read past the table.
    if (std::memchr(text, 0, size_t(PATH_TEXT_SIZE - at)) == nullptr) return "";
    return text;
}

int16_t load_path_file() {
    int32_t got = read_image(PATH_DIR);
    // After a failed read the tables keep what they held.
    if (got < 0) return -1;
    install_image(got);
    return int16_t(got);
}

int16_t install_path_image(const void* image, int32_t got) {
    if (got < 0 || got > PATH_FILE_SIZE) return -1;
    std::memcpy(staging(), image, size_t(got));
    found_list.count = 0;
    install_image(got);
    return int16_t(got);
}

int16_t reread_path_file(const char* name, bool keep_start) {
    const uint16_t scheme = path_header.color_scheme;
    const bool scheme_changed = scheme != path_file_state.scheme_on_disk;
    char start[MAX_PATH_LENGTH + 1];
    const char* path = path_string(0);
    size_t n = strnlen(path, MAX_PATH_LENGTH);
    std::memcpy(start, path, n);
    start[n] = '\0';

    if (read_image(name) != PATH_FILE_SIZE) return -1;
    install_image(PATH_FILE_SIZE);
    if (scheme_changed) path_header.color_scheme = scheme;
    if (keep_start) {
        // Only path 0 is taken back: the builder rebuilds the rest of the table from it.
        path_table.offsets[0] = 0;
        std::memcpy(path_table.path_text, start, n + 1);
    }
    return 0;
}

int16_t begin_path_save() {
    std::memcpy(staging() + HEADER_AT, &path_header, sizeof(path_header));
    std::memcpy(staging() + OFFSETS_AT, path_table.offsets, sizeof(path_table.offsets));
    std::memcpy(staging() + TEXT_AT, path_table.path_text, sizeof(path_table.path_text));
    found_list.count = 0;
    const int16_t handle = create_file(PATH_FILE_TEMP);
    if (handle < 0) return -1;
    if (write_file(handle, staging(), PATH_FILE_SIZE) != PATH_FILE_SIZE) {
        close_file(handle);
        delete_file(PATH_FILE_TEMP);
        return -1;
    }
    // On its way to the disk at once: a flush of another file meanwhile (a rebuild's index.dir)
    // can take it along, and its own flush has little left to do.
    start_write_back(handle);
    path_file_state.pending_handle = handle;
    return 0;
}

void cancel_path_save() {
    if (path_file_state.pending_handle < 0) return;
    close_file(path_file_state.pending_handle);
    path_file_state.pending_handle = -1;
    delete_file(PATH_FILE_TEMP);
}

int16_t finish_path_save() {
    const int16_t handle = path_file_state.pending_handle;
    if (handle < 0) return -1;
    path_file_state.pending_handle = -1;
    // On the disk before the rename, so that the rename never commits a file a power loss could
    // still empty.
    int16_t rc = commit_file(handle);
    if (close_file(handle) != 0) rc = -1;
    if (rc == 0 && rename_file(PATH_FILE_TEMP, PATH_DIR) != 0) rc = -1;
    if (rc != 0) {
        delete_file(PATH_FILE_TEMP);
        return -1;
    }
    path_file_state.scheme_on_disk = path_header.color_scheme;
    // The rename is the commit: the new file is whole and in use from here, so a directory that
    // cannot be synced makes the save no less done; it only leaves the name less sure to survive
    // a power loss.
    commit_directory();
    return 0;
}

int16_t save_path_file() {
    if (lock_index_files() == NOT_LOCKED) return NOT_LOCKED;
    int16_t rc = begin_path_save();
    if (rc == 0) rc = finish_path_save();
    unlock_index_files();
    return rc;
}
