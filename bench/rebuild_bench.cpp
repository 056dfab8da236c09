// Times rebuild_index over a drive with the headless screen: the drive root and the starting
// path come from the command line, so the index files can lie outside the tree that is walked.
// With REPEATS the rebuild runs that many times in the one process, as the I command does in a
// live program (every rebuild after the first meets the name tables the one before left).
// Prints the record count and the time of each rebuild.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bios/bios.h"
#include "console/console.h"
#include "dos/dos.h"
#include "dos/host.h"
#include "index/index.h"

int main(int argc, char** argv) {
    const int repeats = argc == 4 ? std::atoi(argv[3]) : 1;
    if (argc < 2 || argc > 4 || repeats < 1 || std::strlen(argc >= 3 ? argv[2] : "\\") > MAX_PATH_LENGTH) {
        std::fprintf(stderr, "usage: rebuild_bench DRIVE_ROOT [STARTING_PATH [REPEATS]]\n");
        return 2;
    }
    bios_use_headless();
    reset_console();
    if (dos_start(argv[1]) != 0) return 2;
    char start_path[MAX_PATH_LENGTH + 1];
    std::strcpy(start_path, argc >= 3 ? argv[2] : "\\");
    for (int r = 0; r < repeats; ++r) {
        std::strcpy(path_table.path_text, start_path);
        const DosCounters before = dos_counters();
        auto start = std::chrono::steady_clock::now();
        int16_t rc = rebuild_index();
        auto end = std::chrono::steady_clock::now();
        const DosCounters after = dos_counters();
        double ms = std::chrono::duration<double, std::milli>(end - start).count();
        std::printf("%u records, %u paths in %.1f ms (%u directories read, %u of them ahead; %u stats)\n",
                    unsigned(path_header.record_count), unsigned(path_header.path_count), ms,
                    after.directory_reads - before.directory_reads,
                    after.directories_read_ahead - before.directories_read_ahead,
                    after.entry_stats - before.entry_stats);
        if (rc != 0) return 1;
    }
    return 0;
}
