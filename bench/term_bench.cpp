// DELVEX as a terminal sees it: runs the program in a pseudo-terminal of 80x25 (TERM
// xterm-256color unless BENCH_TERM names another, a UTF-8 locale), measured from outside, with
// nothing in the program told it is being watched.
//   term_bench startup DELVEX DRIVE [RUNS]
//       milliseconds from the fork of the process to the arrival of its first complete screen
//       (the title screen: "PRESS ANY KEY" on row 0 and, last in row order, the bottom-right
//       corner of its box on row 23); prints the median and the best of RUNS.
//   term_bench bytes DELVEX DRIVE
//       bytes sent for one Down, one PgDn and one window change (F3) in FOUND FILES, after a
//       search for every file of DRIVE (which needs more than a page of hits), and the write
//       calls the program made for each (its syscw count in /proc); then, back in FOUND FILES,
//       the bytes and write calls of a Down on the bottom line of the page, which scrolls the
//       list by one line; prints the eight.
//   term_bench search DELVEX DRIVE NAME LIST [RUNS]
//       milliseconds from the F of FIND FILES, with NAME in FILE NAME, to the last byte of FOUND
//       FILES, RUNS times in one process (after one search that only warms it), each time
//       beside one run of `grep -F NAME LIST` as a whole process, its hits read through a pipe;
//       prints the median and the best of the key, the median of grep, the median of the
//       rounds' own ratios (key over grep) and the program's peak resident size in kB. On a drive
//       in whole-tree mode the search is the whole-tree one.
//   term_bench rebuild DELVEX DRIVE [-n ROUNDS] [-c] [-- COMMAND...]
//       the I command in FIND FILES (DRIVE's path.dir names the starting path), timed from the
//       key to the last byte of the screen it paints: the first and the third I of one process,
//       ROUNDS processes (default 15). With -c the page cache is dropped before each timed I (and
//       before each run of COMMAND). With COMMAND, that command runs once a round, right after the
//       third I, timed as a whole process. Prints the medians of the first I, the third I, the
//       rounds' third / first, COMMAND's time, the rounds' third I / COMMAND (0 without one) and
//       the program's peak resident size in kB. BENCH_CPUS ("0", "0-1") pins the program to
//       those cores (pin COMMAND with taskset alike).
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

double now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "term_bench: %s\n", what);
    std::exit(2);
}

struct Session {
    int master = -1;
    pid_t pid = -1;
    std::string output;  // everything received since the last clear
};

Session spawn(const char* program_path, const char* drive_path) {
    // Both as absolute paths: the child changes into the drive before it starts the program.
    static char program[PATH_MAX];
    static char drive[PATH_MAX];
    if (!realpath(program_path, program) || !realpath(drive_path, drive)) fail("no such program or drive");
    Session s;
    s.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (s.master < 0 || grantpt(s.master) != 0 || unlockpt(s.master) != 0) fail("no pseudo-terminal");
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ioctl(s.master, TIOCSWINSZ, &size);
    const char* slave = ptsname(s.master);
    if (slave == nullptr) fail("no pseudo-terminal");
    std::string slave_name = slave;
    s.pid = fork();
    if (s.pid < 0) fail("fork failed");
    if (s.pid == 0) {
        setsid();
        int fd = open(slave_name.c_str(), O_RDWR);
        if (fd < 0) _exit(127);
        ioctl(fd, TIOCSCTTY, 0);
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        if (fd > 2) close(fd);
        close(s.master);
        if (chdir(drive) != 0) _exit(127);
        const char* term = getenv("BENCH_TERM");  // another terminal type, to compare
        setenv("TERM", term && *term ? term : "xterm-256color", 1);
        setenv("LANG", "C.UTF-8", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        setenv("DELVEX_DRIVE", drive, 1);
        if (const char* cpus = getenv("BENCH_CPUS"); cpus != nullptr && *cpus != '\0') {
            int first = 0;
            int last = 0;
            if (std::sscanf(cpus, "%d-%d", &first, &last) < 2) last = first;
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int c = first; c <= last; ++c) CPU_SET(c, &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(127);
        }
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    return s;
}

// Reads what has arrived, waiting at most `wait_ms`. False when nothing came in that time.
bool read_some(Session& s, int wait_ms) {
    pollfd p{s.master, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) return false;
    char buffer[65536];
    ssize_t got = read(s.master, buffer, sizeof buffer);
    if (got <= 0) return false;
    s.output.append(buffer, size_t(got));
    return true;
}

// Reads until every marker has arrived, in any order (a paint during start-up may send the
// end of the screen before the message), returning the time the last one did; then until the
// output has been quiet for `quiet_ms`.
double wait_for(Session& s, const std::vector<std::string>& markers, int quiet_ms) {
    double deadline = now_ms() + 10000;
    double arrived = 0;
    for (;;) {
        bool all = true;
        for (const std::string& m : markers) {
            if (s.output.find(m) == std::string::npos) {
                all = false;
                break;
            }
        }
        if (all) break;
        if (now_ms() > deadline) fail(("timed out waiting for " + markers.back()).c_str());
        read_some(s, 100);
        arrived = now_ms();
    }
    while (read_some(s, quiet_ms)) {
    }
    return arrived;
}

void send(Session& s, const char* keys) {
    if (write(s.master, keys, std::strlen(keys)) != ssize_t(std::strlen(keys))) fail("cannot send keys");
}

// Ends the program; returns its peak resident size in kB.
long finish(Session& s) {
    kill(s.pid, SIGTERM);
    // Drain so the program's last output (the terminal reset) cannot block it.
    while (read_some(s, 50)) {
    }
    int status;
    rusage usage{};
    wait4(s.pid, &status, 0, &usage);
    close(s.master);
    return usage.ru_maxrss;
}

const char* const BOX_CORNER = "\xE2\x94\x98";  // U+2518, the last cell of the title screen

int startup(const char* program, const char* drive, int runs) {
    std::vector<double> times;
    for (int r = 0; r < runs + 1; ++r) {  // the first run only warms the caches
        double start = now_ms();
        Session s = spawn(program, drive);
        double done = wait_for(s, {"PRESS ANY KEY", BOX_CORNER}, 0);
        if (r > 0) times.push_back(done - start);
        finish(s);
    }
    std::sort(times.begin(), times.end());
    std::printf("%.2f %.2f\n", times[times.size() / 2], times.front());
    return 0;
}

// The write calls the program has made so far (it writes nothing but the screen meanwhile).
long write_calls(const Session& s) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/io", int(s.pid));
    FILE* io = std::fopen(path, "r");
    if (io == nullptr) fail("cannot read the program's /proc/PID/io");
    char line[128];
    long calls = -1;
    while (std::fgets(line, sizeof line, io))
        if (std::sscanf(line, "syscw: %ld", &calls) == 1) break;
    std::fclose(io);
    if (calls < 0) fail("no syscw in /proc/PID/io");
    return calls;
}

struct KeyCost {
    size_t bytes;
    long writes;
};

// The bytes that one key makes the program send, once it has settled, and its write calls.
KeyCost cost_of(Session& s, const char* keys) {
    s.output.clear();
    const long before = write_calls(s);
    send(s, keys);
    wait_for(s, {}, 500);
    return KeyCost{s.output.size(), write_calls(s) - before};
}

int bytes(const char* program, const char* drive) {
    Session s = spawn(program, drive);
    wait_for(s, {"PRESS ANY KEY", BOX_CORNER}, 400);
    // Each key's answer is complete once the program has sent nothing for half a second: it
    // sends only before waiting for the next key. Cells already on the screen are not sent
    // again, so no text of the answer can serve as a marker.
    cost_of(s, " ");
    cost_of(s, "\x1b[6~F");  // PgDn to the command cell, F: search
    const KeyCost down = cost_of(s, "\x1bOB");
    const KeyCost pgdn = cost_of(s, "\x1b[6~");
    const KeyCost change = cost_of(s, "\x1bOR");
    // F5 back to FOUND FILES, the mark on the second line of its page; 13 Downs to the bottom
    // line; the next Down scrolls.
    cost_of(s, "\x1b[15~");
    std::string to_bottom;
    for (int i = 0; i < 13; ++i) to_bottom += "\x1bOB";
    cost_of(s, to_bottom.c_str());
    const KeyCost bottom = cost_of(s, "\x1bOB");
    finish(s);
    std::printf("%zu %zu %zu %ld %ld %ld %zu %ld\n", down.bytes, pgdn.bytes, change.bytes, down.writes,
                pgdn.writes, change.writes, bottom.bytes, bottom.writes);
    return 0;
}

// ---- A name search from the key to the screen, beside grep -F over a list ------------------------

// Reads until the output has been quiet for `quiet_ms`; the time the last byte came in (0 when
// none did).
double last_byte(Session& s, int quiet_ms) {
    double at = 0;
    while (read_some(s, quiet_ms)) at = now_ms();
    return at;
}

// Milliseconds of one `grep -F name list` from its fork to its end, its output read through a
// pipe as a terminal would take it (grep stops at the first hit when its output is /dev/null).
double time_grep(const char* name, const char* list) {
    int out[2];
    if (pipe(out) != 0) fail("no pipe");
    const double start = now_ms();
    const pid_t pid = fork();
    if (pid < 0) fail("fork failed");
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execlp("grep", "grep", "-F", name, list, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char buffer[65536];
    while (read(out[0], buffer, sizeof buffer) > 0) {
    }
    int status;
    waitpid(pid, &status, 0);
    const double done = now_ms();
    close(out[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) fail("grep failed");
    return done - start;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int search(const char* program, const char* drive, const char* name, const char* list, int runs) {
    constexpr int QUIET_MS = 150;  // longer than any pause inside one answer
    Session s = spawn(program, drive);
    wait_for(s, {"PRESS ANY KEY", BOX_CORNER}, 300);
    send(s, " ");  // to FIND FILES, the cursor in FILE NAME
    last_byte(s, QUIET_MS);
    send(s, name);
    send(s, "\x1b[6~");  // PgDn: to the command cell
    last_byte(s, QUIET_MS);
    std::vector<double> keys;
    std::vector<double> greps;
    std::vector<double> ratios;
    for (int r = 0; r < runs + 1; ++r) {  // the first search only warms the program
        s.output.clear();
        const double start = now_ms();
        send(s, "F");
        const double done = last_byte(s, QUIET_MS);
        if (done == 0 || s.output.find("FOUND FILES") == std::string::npos) fail("no FOUND FILES after F");
        const double grep = time_grep(name, list);
        if (r > 0) {
            keys.push_back(done - start);
            greps.push_back(grep);
            ratios.push_back((done - start) / grep);
        }
        send(s, "\x1b[15~");  // F5: back to FIND FILES, the cursor in FILE NAME
        last_byte(s, QUIET_MS);
        send(s, "\x1b[6~");
        last_byte(s, QUIET_MS);
    }
    const long peak = finish(s);
    std::printf("%.3f %.3f %.3f %.3f %ld\n", median(keys), *std::min_element(keys.begin(), keys.end()),
                median(greps), median(ratios), peak);
    return 0;
}

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Writes back and drops the page cache, the dentries and the inodes.
void drop_caches() {
    sync();
    int fd = open("/proc/sys/vm/drop_caches", O_WRONLY);
    if (fd < 0 || write(fd, "3\n", 2) != 2) fail("cannot drop the page cache (needs root)");
    close(fd);
}

// The time from sending `keys` to the last byte the program sends for them: everything that
// arrives until the output has been quiet for `quiet_ms` (longer than any rebuild measured, so
// the paint after the rebuild cannot be mistaken for the end of the one before it).
double time_key(Session& s, const char* keys, int quiet_ms) {
    s.output.clear();
    const double start = now_ms();
    send(s, keys);
    double last = start;
    double deadline = start + 20000;
    while (now_ms() < deadline) {
        if (!read_some(s, quiet_ms)) break;
        last = now_ms();
    }
    if (s.output.empty()) fail("no answer to the key");
    return last - start;
}

// A command as a whole process, its output thrown away: its wall time.
double run_command(char** command) {
    const double start = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(command[0], command);
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("the command to compare failed");
    return now_ms() - start;
}

int rebuild(const char* program, const char* drive, int rounds, bool cold, char** command) {
    std::vector<double> first, third, ratio, against, versus;
    long peak = 0;
    const int quiet = cold ? 1500 : 400;
    for (int r = 0; r < rounds + 1; ++r) {  // the first round only warms the caches
        Session s = spawn(program, drive);
        wait_for(s, {"PRESS ANY KEY", BOX_CORNER}, 300);
        send(s, " ");
        wait_for(s, {" FILE NAME: "}, 300);
        send(s, "\x1b[6~");  // PgDn: the command cell
        wait_for(s, {}, 300);
        if (cold) drop_caches();
        const double one = time_key(s, "I", quiet);
        time_key(s, "I", quiet);
        if (cold) drop_caches();
        const double three = time_key(s, "I", quiet);
        peak = std::max(peak, finish(s));
        double other = 0;
        if (command != nullptr) {
            if (cold) drop_caches();
            other = run_command(command);
        }
        if (r == 0) continue;
        first.push_back(one);
        third.push_back(three);
        ratio.push_back(three / one);
        if (command != nullptr) {
            against.push_back(other);
            versus.push_back(three / other);
        }
    }
    std::printf("%.2f %.2f %.3f %.2f %.3f %ld\n", median_of(first), median_of(third), median_of(ratio),
                median_of(against), median_of(versus), peak);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    if (argc >= 4 && std::strcmp(argv[1], "startup") == 0)
        return startup(argv[2], argv[3], argc > 4 ? std::max(1, std::atoi(argv[4])) : 21);
    if (argc == 4 && std::strcmp(argv[1], "bytes") == 0) return bytes(argv[2], argv[3]);
    if (argc >= 6 && std::strcmp(argv[1], "search") == 0)
        return search(argv[2], argv[3], argv[4], argv[5], argc > 6 ? std::max(1, std::atoi(argv[6])) : 21);
    if (argc >= 4 && std::strcmp(argv[1], "rebuild") == 0) {
        int rounds = 15;
        bool cold = false;
        char** command = nullptr;
        for (int i = 4; i < argc; ++i) {
            if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
                rounds = std::max(1, std::atoi(argv[++i]));
            } else if (std::strcmp(argv[i], "-c") == 0) {
                cold = true;
            } else if (std::strcmp(argv[i], "--") == 0 && i + 1 < argc) {
                command = argv + i + 1;
                break;
            } else {
                fail("usage: term_bench rebuild DELVEX DRIVE [-n ROUNDS] [-c] [-- COMMAND...]");
            }
        }
        return rebuild(argv[2], argv[3], rounds, cold, command);
    }
    std::fprintf(stderr,
                 "usage: term_bench startup DELVEX DRIVE [RUNS] | term_bench bytes DELVEX DRIVE |\n"
                 "       term_bench search DELVEX DRIVE NAME LIST [RUNS] |\n"
                 "       term_bench rebuild DELVEX DRIVE [-n ROUNDS] [-c] [-- COMMAND...]\n");
    return 2;
}
