// What the program needs of the host before it starts: a stack of its own when the one the host
// gives is smaller than the terminal library's set-up needs, and enough file descriptors and
// memory, each missing one named on stderr rather than left to fail later as something else.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>

#include "dos/dos_internal.h"

namespace {

// The program's stack when the host's is smaller: the terminal library reads a terminal
// description into buffers on the stack, more than a 64 KiB stack holds, and the rest of the
// program needs some 26 KiB at its deepest by the compiler's count of its frames (a rename in a
// rebuild: two paths walked at once).
constexpr size_t PROGRAM_STACK_BYTES = 1u << 20;
alignas(64) char program_stack[PROGRAM_STACK_BYTES];

// Descriptors a run holds at once besides those it was started with: the drive's root, the lock
// on the index files, the directory the rollback holds, index.dir while it is written, and a walk
// two directories at a time (the one it opens and the one it opens it in); one more for the
// terminal description read at start. Reading ahead takes more, and falls back to the walk's
// own thread when they cannot be had.
constexpr int DESCRIPTORS_NEEDED = 7;
// Memory the start-up takes beyond the program's own image: the terminal library and its
// description, the locale.
constexpr size_t MEMORY_NEEDED = 4u << 20;

struct ProgramRun {
    int (*entry)(int, char**);
    int argc;
    char** argv;
    sigset_t mask;  // the signals the program runs with: those it was started with
    int result;
};

void* run_program(void* arg) {
    ProgramRun* run = static_cast<ProgramRun*>(arg);
    pthread_sigmask(SIG_SETMASK, &run->mask, nullptr);
    run->result = run->entry(run->argc, run->argv);
    return nullptr;
}

void say(const char* text) {
    ssize_t ignored = dos_host.write(2, text, std::strlen(text));
    (void)ignored;
}

}  // namespace

int dos_run_program(int (*entry)(int, char**), int argc, char** argv) {
    struct rlimit stack;
    if (getrlimit(RLIMIT_STACK, &stack) != 0 || stack.rlim_cur == RLIM_INFINITY ||
        stack.rlim_cur >= PROGRAM_STACK_BYTES)
        return entry(argc, argv);
    // Too small a stack: the program runs on a thread with the static one, and this thread only
    // waits for it, with every signal blocked, so that the signals reach the program's thread.
    ProgramRun run = {entry, argc, argv, {}, 1};
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &run.mask);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_t thread;
    int rc = pthread_attr_setstack(&attributes, program_stack, sizeof program_stack);
    if (rc == 0) rc = pthread_create(&thread, &attributes, run_program, &run);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        pthread_sigmask(SIG_SETMASK, &run.mask, nullptr);
        char line[160];
        std::snprintf(line, sizeof line,
                      "delvex: the stack limit (ulimit -s) is %lu KiB and no thread with a larger stack can "
                      "be started (%s); 1024 KiB are needed\n",
                      (unsigned long)(stack.rlim_cur / 1024), dos_error_text(rc));
        say(line);
        return 1;
    }
    pthread_join(thread, nullptr);
    return run.result;
}

int dos_check_resources() {
    // Descriptors: as many as a run needs are taken and given back at once.
    int taken[DESCRIPTORS_NEEDED];
    int count = 0;
    int error = 0;
    while (count < DESCRIPTORS_NEEDED) {
        int fd = dos_host.control(2, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) fd = dos_host.open_at(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (fd < 0) {
            error = errno;
            break;
        }
        taken[count++] = fd;
    }
    for (int i = 0; i < count; ++i) dos_host.close(taken[i]);
    char line[200];
    if (count < DESCRIPTORS_NEEDED) {
        struct rlimit files = {};
        getrlimit(RLIMIT_NOFILE, &files);
        std::snprintf(line, sizeof line,
                      "delvex: too few file descriptors (%s): %d could be opened besides those in use, %d "
                      "are needed (ulimit -n is %lu)\n",
                      dos_error_text(error), count, DESCRIPTORS_NEEDED, (unsigned long)files.rlim_cur);
        say(line);
        return -1;
    }
    void* probe = mmap(nullptr, MEMORY_NEEDED, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) {
        std::snprintf(line, sizeof line, "delvex: out of memory (%s): %zu KiB more are needed (ulimit -v)\n",
                      dos_error_text(errno), MEMORY_NEEDED / 1024);
        say(line);
        return -1;
    }
    munmap(probe, MEMORY_NEEDED);
    return 0;
}
