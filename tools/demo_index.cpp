// Gives a freshly laid-out demo drive its first index and a program list, as a first start
// followed by the A key of SELECTED FILE would: the program's own rebuild, then path.dir saved
// with the viewers named. tools/make-demo.sh runs it, so that the demo starts ready to view.
// Usage: demo_index DIR VIEWER...   (each VIEWER a DOS path such as \UTIL\VIEW.COM)
#include <cstring>

#include "bios/bios.h"
#include "dos/dos.h"
#include "index/index.h"

namespace {

int fail(const char* text) {
    write_standard(DOS_STDERR, "demo_index: ");
    write_standard(DOS_STDERR, text);
    write_standard(DOS_STDERR, "\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return fail("usage: demo_index DIR VIEWER...");
    if (argc - 2 > PROGRAM_MAX) return fail("more viewers than the program list holds");
    bios_use_headless();  // the rebuild's messages go to a screen nobody sees
    if (dos_start(argv[1]) == -1) return 1;
    // A first start: the whole drive from its root.
    path_table.offsets[0] = 0;
    std::strcpy(path_table.path_text, "\\");
    if (rebuild_index() != 0) return fail("the index could not be built");
    for (int k = 2; k < argc; ++k) {
        FindResult found;
        set_transfer_area(&found);
        if (std::strlen(argv[k]) >= PROGRAM_SLOT_SIZE || find_first(argv[k], 0) != 0)
            return fail("a viewer is not a file on the drive");
        std::strcpy(program_slot(path_header.program_count++), argv[k]);
    }
    if (save_path_file() != 0) return fail("path.dir could not be written");
    return 0;
}
