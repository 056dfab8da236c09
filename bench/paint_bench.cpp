// What painting the screen during a rebuild costs: the rebuild as the I command runs it (its
// message, rebuild_index, clear_rebuild_message) with the terminal back end on a pseudo-
// terminal of 80x25 (TERM xterm-256color, a UTF-8 locale; a child reads and drops what it is
// sent), against the same with the headless screen, run in turn (A B, then B A, ...). Only the
// rebuild is timed, not opening or closing the terminal. Prints one line for bench/run.sh:
//   <median painted ms> <median headless ms> <median of the rounds' ratios painted / headless>
// usage: paint_bench DRIVE_ROOT STARTING_PATH [ROUNDS]
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "median.h"

#include "bios/bios.h"
#include "console/console.h"
#include "dos/dos.h"
#include "index/index.h"

namespace {

// Makes a pseudo-terminal this process's standard input and output, with a child that drains
// it; returns a descriptor of the original standard output for the results.
int take_pseudo_terminal() {
    const int results = dup(STDOUT_FILENO);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ioctl(master, TIOCSWINSZ, &size);
    const int slave = open(ptsname(master), O_RDWR);
    if (slave < 0) return -1;
    if (fork() == 0) {
        close(slave);
        char buffer[65536];
        while (read(master, buffer, sizeof buffer) > 0) {
        }
        _exit(0);
    }
    close(master);
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    close(slave);
    setenv("TERM", "xterm-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    return results;
}

double timed_rebuild(const char* start) {
    reset_console();
    std::strcpy(path_table.path_text, start);
    auto began = std::chrono::steady_clock::now();
    show_message("Updating index......");
    rebuild_index();
    clear_rebuild_message();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || std::strlen(argv[2]) > MAX_PATH_LENGTH) {
        std::fprintf(stderr, "usage: paint_bench DRIVE_ROOT STARTING_PATH [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc == 4 ? std::max(1, std::atoi(argv[3])) : 21;
    signal(SIGPIPE, SIG_IGN);
    if (dos_start(argv[1]) != 0) return 2;
    const int results = take_pseudo_terminal();
    if (results < 0) {
        std::fprintf(stderr, "paint_bench: no pseudo-terminal\n");
        return 2;
    }
    std::vector<double> painted, headless, ratios;
    for (int r = -2; r < rounds; ++r) {  // two rounds to warm the caches
        double t[2];
        for (int k = 0; k < 2; ++k) {
            const bool paint = (k == 0) == (r % 2 == 0);
            if (paint) {
                if (bios_open_terminal() != 0) return 2;
            } else {
                bios_use_headless();
            }
            t[paint ? 0 : 1] = timed_rebuild(argv[2]);
            if (paint) bios_close_terminal();
        }
        if (r < 0) continue;
        painted.push_back(t[0]);
        headless.push_back(t[1]);
        ratios.push_back(t[0] / t[1]);
    }
    dprintf(results, "%.2f %.2f %.3f\n", median(painted), median(headless), median(ratios));
    return 0;
}
