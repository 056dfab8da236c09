// Times the stale-index check of start-up over a drive whose index is built: each round starts
// the drive afresh (no name table cached, as at a start), loads path.dir as start-up does and
// times count_changed_directories alone. Prints the median and the best in milliseconds, the
// directories checked and the number it found changed. usage: stale_bench DRIVE_ROOT [ROUNDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bios/bios.h"
#include "console/console.h"
#include "dos/dos.h"
#include "index/index.h"
#include "median.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
    const int rounds = argc == 3 ? std::atoi(argv[2]) : 101;
    if (argc < 2 || argc > 3 || rounds < 1) {
        std::fprintf(stderr, "usage: stale_bench DRIVE_ROOT [ROUNDS]\n");
        return 2;
    }
    bios_use_headless();
    reset_console();
    std::vector<double> ms;
    int16_t changed = 0;
    for (int r = 0; r < rounds; ++r) {
        if (dos_start(argv[1]) != 0 || load_path_file() < PATH_FILE_SOUND) return 2;
        auto start = std::chrono::steady_clock::now();
        changed = count_changed_directories();
        auto end = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    double best = ms[0];
    for (double m : ms) best = m < best ? m : best;
    std::printf("%.3f %.3f %u %d\n", median(ms), best, unsigned(path_header.path_count), int(changed));
    return changed < 0 ? 1 : 0;
}
