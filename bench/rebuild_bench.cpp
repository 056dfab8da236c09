// Times one rebuild_index over a drive with the headless screen: the drive root and the
// starting path come from the command line, so the index files can lie outside the tree
// that is walked. Prints the record count and the time taken.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "bios/bios.h"
#include "console/console.h"
#include "dos/dos.h"
#include "index/index.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || std::strlen(argc == 3 ? argv[2] : "\\") > MAX_PATH_LENGTH) {
        std::fprintf(stderr, "usage: rebuild_bench DRIVE_ROOT [STARTING_PATH]\n");
        return 2;
    }
    bios_use_headless();
    reset_console();
    if (dos_start(argv[1]) != 0) return 2;
    std::strcpy(path_table.path_text, argc == 3 ? argv[2] : "\\");

    auto start = std::chrono::steady_clock::now();
    int16_t rc = rebuild_index();
    auto end = std::chrono::steady_clock::now();
    double ms = std::chrono::duration<double, std::milli>(end - start).count();
    std::printf("%u records, %u paths in %.1f ms\n", unsigned(path_header.record_count),
                unsigned(path_header.path_count), ms);
    return rc == 0 ? 0 : 1;
}
