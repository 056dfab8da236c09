// Times two commands as whole processes, run in turn (A B, then B A, ...) so that neither
// always meets the other's warm caches or a quieter moment of the machine, and prints the
// median wall time of each, the median of the rounds' ratios A / B and each one's peak resident
// size. With only one command it times that one alone. Output is one line of numbers for bench/run.sh:
//   <median A ms> <median B ms> <A / B> <peak A kB> <peak B kB>
// usage: pair_time [-n ROUNDS] [-w WARMUP] [-a FILE] [-b FILE] [-c] -- COMMAND_A... [-- COMMAND_B...]
//   -a / -b FILE: delete FILE before every run of A / B, untimed (a fresh database each run).
//   -c: the page cache dropped before every run, untimed (sync, then 3 into
//       /proc/sys/vm/drop_caches): every run meets a cold cache. Exits with 3 when it may not.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "median.h"

namespace {

struct Command {
    std::vector<char*> argv;
    const char* fresh = nullptr;
    std::vector<double> ms;
    std::vector<double> user_ms;    // CPU time in the program
    std::vector<double> system_ms;  // CPU time in the kernel on its behalf
    long peak_kb = 0;
};

bool cold = false;

// Writes back and drops the page cache, the dentries and the inodes; false when this process
// may not.
bool drop_caches() {
    sync();
    int fd = open("/proc/sys/vm/drop_caches", O_WRONLY);
    if (fd < 0) return false;
    bool ok = write(fd, "3\n", 2) == 2;
    close(fd);
    return ok;
}

double now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Runs the command once with its output thrown away; returns its wall time in milliseconds,
// or stops the benchmark when it fails.
double run(Command& c) {
    if (c.fresh) unlink(c.fresh);
    if (cold && !drop_caches()) {
        std::perror("pair_time: cannot drop the page cache");
        std::exit(3);
    }
    double start = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(c.argv[0], c.argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
        std::perror("pair_time");
        std::exit(2);
    }
    double ms = now_ms() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "pair_time: %s failed (status %d)\n", c.argv[0], status);
        std::exit(2);
    }
    c.peak_kb = std::max(c.peak_kb, long(usage.ru_maxrss));
    c.user_ms.push_back(double(usage.ru_utime.tv_sec) * 1e3 + double(usage.ru_utime.tv_usec) / 1e3);
    c.system_ms.push_back(double(usage.ru_stime.tv_sec) * 1e3 + double(usage.ru_stime.tv_usec) / 1e3);
    return ms;
}

int usage() {
    std::fprintf(stderr,
                 "usage: pair_time [-n ROUNDS] [-w WARMUP] [-a FILE] [-b FILE] [-c] -- A... [-- B...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 21;
    int warmup = 2;
    Command commands[2];
    int count = 0;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "-c") == 0) {
            cold = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        if (std::strcmp(argv[i], "-n") == 0) {
            rounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "-w") == 0) {
            warmup = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "-a") == 0) {
            commands[0].fresh = argv[++i];
        } else if (std::strcmp(argv[i], "-b") == 0) {
            commands[1].fresh = argv[++i];
        } else {
            return usage();
        }
    }
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            if (count == 2) return usage();
            ++count;
            continue;
        }
        commands[count - 1].argv.push_back(argv[i]);
    }
    if (rounds < 1 || count == 0) return usage();
    for (int k = 0; k < count; ++k) {
        if (commands[k].argv.empty()) return usage();
        commands[k].argv.push_back(nullptr);
    }
    for (int r = 0; r < warmup; ++r)
        for (int k = 0; k < count; ++k) run(commands[k]);
    for (Command& c : commands) {
        c.user_ms.clear();
        c.system_ms.clear();
    }
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < count; ++k) {
            Command& c = commands[r % 2 ? count - 1 - k : k];
            c.ms.push_back(run(c));
        }
    }
    double a = median(commands[0].ms);
    double b = count == 2 ? median(commands[1].ms) : 0;
    // The ratio is the median of the rounds' own ratios: A and B of one round ran back to back,
    // so a spell in which the whole machine runs slower (other guests of the host) moves both
    // and cancels out, where it would tilt a ratio of two medians taken over different runs.
    double ratio = 0;
    if (count == 2) {
        std::vector<double> ratios;
        for (int r = 0; r < rounds; ++r) ratios.push_back(commands[0].ms[r] / commands[1].ms[r]);
        ratio = median(ratios);
    }
    // The split of each median run between the program and the kernel, for the curious.
    for (int k = 0; k < count; ++k)
        std::fprintf(stderr, "%s: median %.2f ms (user %.2f, system %.2f), peak %ld kB\n",
                     commands[k].argv[0], median(commands[k].ms), median(commands[k].user_ms),
                     median(commands[k].system_ms), commands[k].peak_kb);
    std::printf("%.2f %.2f %.3f %ld %ld\n", a, b, ratio, commands[0].peak_kb,
                count == 2 ? commands[1].peak_kb : 0L);
    return 0;
}
