// One search as a whole process, for the comparison with another finder's query: starts the
// drive, fills the FIND FILES form as a user would (FILE NAME given, every other field at its
// default) with path.dir loaded as at start-up, runs search_index over the drive's index and prints each hit
// held as its full DOS name, one a line, then the number of matches on stderr. usage: search_once DRIVE_ROOT
// NAME
#include <cstdio>
#include <cstring>

#include "bios/bios.h"
#include "console/console.h"
#include "dos/dos.h"
#include "forms/forms.h"
#include "index/index.h"
#include "search/search.h"
#include "shell/shell.h"

namespace {

// Sets a field as typing leaves it: the text, FILL_CHAR after it, the NUL at `length`.
void set_field(char* buffer, int length, const char* text) {
    int n = int(std::strlen(text));
    for (int i = 0; i < length; ++i) buffer[i] = i < n ? text[i] : char(FILL_CHAR);
    buffer[length] = '\0';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::strlen(argv[2]) > 8) {
        std::fprintf(stderr, "usage: search_once DRIVE_ROOT NAME (at most 8 characters)\n");
        return 2;
    }
    bios_use_headless();
    reset_console();
    if (dos_start(argv[1]) != 0) return 2;
    // The program has path.dir loaded from its start on; the PATH criterion is chosen from it.
    if (load_path_file() < 0) return 2;
    form.current_window = WIN_FIND_FILES;
    set_field(file_name_text, 8, argv[2]);
    set_field(extension_text, 3, "");
    set_field(search_path_text, 40, "");
    set_find_defaults();
    // One search in this process, as `delvex find` makes it: index.dir goes through index_chunk
    // and is held nowhere (holding it would touch 2 MB of tables for one pass).
    held_index.search_once = true;
    // The result is the low 16 bits of the number of matches, negative above 32,767: a failure is
    // told by what it leaves instead, the lock not had or an index that could not be opened (the
    // list empty).
    const int16_t rc = search_index();
    if (scan_state.locked_out || (rc < 0 && found_list.count == 0)) return 1;

    unsigned held = found_list.count < FOUND_MAX ? found_list.count : FOUND_MAX;
    for (unsigned i = 0; i < held; ++i) {
        const IndexRecord& r = found_list.records[i];
        const char* path = path_string(r.path_index);
        bool root = path[0] == '\\' && path[1] == '\0';
        std::printf("C:%s%s%s\n", path, root ? "" : "\\", r.name);
    }
    std::fprintf(stderr, "%u matches\n", unsigned(found_list.count));
    return 0;
}
