// path.dir: moving the header, the path table and the program list between the disk and the
// in-memory tables, through the first 5140 bytes of the found records, and the bounded lookup
// of a path string. A damaged file is loaded as far as it is sound; nothing read from it can
// send a reader outside its table.
#include <cstring>

#include "index/index.h"

FindResult find_result{};

namespace {

constexpr char PATH_FILE_NAME[] = "path.dir";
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
    int16_t handle = open_file(PATH_FILE_NAME);
    if (handle < 0) return -1;
    int32_t got = read_file(handle, staging(), PATH_FILE_SIZE);
    close_file(handle);
    if (got < 0) {
        // The read may have touched the staging area, so the found list is gone, but the
        // tables keep what they held.
        found_list.count = 0;
        return -1;
    }
    // Bytes the file did not hold read as zero.
    std::memset(staging() + got, 0, size_t(PATH_FILE_SIZE - got));
    std::memcpy(&path_header, staging() + HEADER_AT, sizeof(path_header));
    std::memcpy(path_table.offsets, staging() + OFFSETS_AT, sizeof(path_table.offsets));
    std::memcpy(path_table.path_text, staging() + TEXT_AT, sizeof(path_table.path_text));
    sanitize_loaded_tables();
    found_list.count = 0;
    return int16_t(got);
}

int16_t save_path_file() {
    std::memcpy(staging() + HEADER_AT, &path_header, sizeof(path_header));
    std::memcpy(staging() + OFFSETS_AT, path_table.offsets, sizeof(path_table.offsets));
    std::memcpy(staging() + TEXT_AT, path_table.path_text, sizeof(path_table.path_text));
    found_list.count = 0;

    int16_t handle = create_file(PATH_FILE_TEMP);
    if (handle < 0) return -1;
    int16_t rc = 0;
    if (write_file(handle, staging(), PATH_FILE_SIZE) != PATH_FILE_SIZE) rc = -1;
    if (close_file(handle) != 0) rc = -1;
    if (rc == 0 && rename_file(PATH_FILE_TEMP, PATH_FILE_NAME) != 0) rc = -1;
    if (rc != 0) delete_file(PATH_FILE_TEMP);
    return rc;
}
