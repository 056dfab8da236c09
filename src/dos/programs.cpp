// Programs and the end of the run: starting a program found on drive C: with fork and execve
// (never a shell, every process call through dos_host), its return code, the memory request that the host
// does not need, and terminate.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bios/bios.h"
#include "dos/dos_internal.h"

extern char** environ;

namespace {

constexpr int MAX_ARGUMENTS = 64;  // a 126-character tail holds at most 63 words

// The argument vector of the child and the texts it points to, built before the fork.
char* child_argv[MAX_ARGUMENTS + 2];
char child_texts[(MAX_ARGUMENTS + 1) * HOST_PATH_MAX];

// Signals the child gets back at their default action whatever DELVEX did with them.
const int RESET_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU};

// The program file: found on the drive, a regular file the user may execute, and an ELF binary
// or a "#!" script. Writes its absolute host path. Returns 0 or -1.
int find_program(const char* program_path, char* host_path) {
    DosPath path;
    if (dos_parse_path(program_path, &path) != 0 || path.count == 0 || path.trailing_separator) return -1;
    const char* last = path.component[path.count - 1];
    char form[11];
    if (dos_name_to_11(last, std::strlen(last), form, false) != 0) return -1;
    WalkResult walk;
    if (dos_walk(path, true, &walk) != 0) return -1;
    FoundEntry e;
    int rc = -1;
    if (dos_lookup(walk, form, &e) == 0 && (e.attribute & (ATTR_DIRECTORY | ATTR_SYSTEM)) == 0 &&
        dos_host.access_at(walk.fd, e.host, X_OK, 0) == 0) {
        int fd = dos_host.open_at(walk.fd, e.host, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
        struct stat st;
        unsigned char magic[4] = {};
        if (fd >= 0 && dos_host.stat_fd(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            dos_host.read(fd, magic, 4) >= 2) {
            bool elf = magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
            bool script = magic[0] == '#' && magic[1] == '!';
            size_t used = std::strlen(walk.host_path);
            size_t n = std::strlen(e.host);
            if ((elf || script) && used + 1 + n + 1 <= size_t(HOST_PATH_MAX)) {
                std::strcpy(host_path, walk.host_path);
                if (!(used == 1 && host_path[0] == '/')) host_path[used++] = '/';
                std::memcpy(host_path + used, e.host, n + 1);
                rc = 0;
            }
        }
        if (fd >= 0) dos_host.close(fd);
    }
    dos_host.close(walk.fd);
    return rc;
}

// Splits the command tail at blanks and tabs into child_argv[1..]; a word that names an entry on
// the drive is handed over as that entry's absolute host path, any other word as it stands.
int split_tail(const CommandTail* tail) {
    int argc = 1;
    if (tail == nullptr) return argc;
    int length = tail->count < sizeof tail->text ? tail->count : int(sizeof tail->text) - 1;
    int i = 0;
    while (i < length && argc <= MAX_ARGUMENTS) {
        char c = tail->text[i];
        if (c == '\r' || c == '\0') break;
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        char word[sizeof tail->text + 1];
        int n = 0;
        while (i < length && tail->text[i] != ' ' && tail->text[i] != '\t' && tail->text[i] != '\r' &&
               tail->text[i] != '\0')
            word[n++] = tail->text[i++];
        word[n] = '\0';
        char* slot = child_texts + size_t(argc) * HOST_PATH_MAX;
        if (dos_host_path_of(word, slot, HOST_PATH_MAX) != 0) std::memcpy(slot, word, size_t(n) + 1);
        child_argv[argc++] = slot;
    }
    return argc;
}

}  // namespace

int16_t resize_memory(uint16_t) {
    return 0;
}

int16_t exec_program(const char* program_path, const ExecBlock* block) {
    if (find_program(program_path, child_texts) != 0) return -1;
    child_argv[0] = child_texts;
    int argc = 1;
    if (block != nullptr && block->host_argument != nullptr)
        child_argv[argc++] = const_cast<char*>(block->host_argument);
    else
        argc = split_tail(block != nullptr ? block->command_tail : nullptr);
    child_argv[argc] = nullptr;
    char* const* envp = (block != nullptr && block->environment != nullptr)
                            ? const_cast<char* const*>(block->environment)
                            : environ;
    // The child starts in the host directory of the DOS current directory.
    DosPath here;
    here.absolute = true;
    here.count = dos.current_depth;
    std::memcpy(here.component, dos.current, sizeof here.component);
    WalkResult cwd;
    if (dos_walk(here, false, &cwd) != 0) return -1;
    // A pipe that closes on a successful execve tells the parent whether the program started.
    int report[2];
    if (dos_host.pipe(report, O_CLOEXEC) != 0) {
        dos_host_failed();
        dos_host.close(cwd.fd);
        return -1;
    }
    // While the child runs, Ctrl+C and Ctrl+\ are the child's business, and SIGCHLD must not be
    // ignored or the wait would find no child.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction deflt = {};
    deflt.sa_handler = SIG_DFL;
    struct sigaction saved_int, saved_quit, saved_chld;
    bios_suspend_terminal();
    sigaction(SIGINT, &ignore, &saved_int);
    sigaction(SIGQUIT, &ignore, &saved_quit);
    sigaction(SIGCHLD, &deflt, &saved_chld);
    pid_t pid = dos_host.fork();
    if (pid == 0) {
        for (int sig : RESET_SIGNALS) signal(sig, SIG_DFL);
        sigset_t all;
        sigemptyset(&all);
        sigprocmask(SIG_SETMASK, &all, nullptr);
        if (dos_host.change_dir(cwd.fd) == 0) dos_host.exec(child_argv[0], child_argv, envp);
        int err = errno;
        ssize_t ignored = dos_host.write(report[1], &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    if (pid < 0) dos_host_failed();  // no process to run it in (EAGAIN: the user's limit)
    dos_host.close(report[1]);
    int16_t rc = -1;
    if (pid > 0) {
        int err = 0;
        ssize_t got;
        do {
            got = dos_host.read(report[0], &err, sizeof err);
        } while (got < 0 && errno == EINTR);
        int status = 0;
        pid_t waited;
        do {
            waited = dos_host.wait(pid, &status, 0);
        } while (waited < 0 && errno == EINTR);
        if (got == 0 && waited == pid) {
            rc = 0;
            // The end type in the high byte; the low byte holds the exit status, or for a
            // program ended by a signal the signal's number.
            if (WIFEXITED(status))
                dos.return_code = uint16_t(WEXITSTATUS(status) & 0xFF);
            else if (WIFSIGNALED(status))
                dos.return_code =
                    uint16_t((WTERMSIG(status) == SIGINT ? 0x100 : 0x200) | (WTERMSIG(status) & 0xFF));
            // A program that failed may have said why on the terminal: that stays readable
            // until a key, before the screen comes back over it.
            if (dos.return_code != 0) bios_hold_child_output("Press any key to return to DELVEX");
        } else if (got > 0) {
            dos.last_errno = err;  // why execve refused the program
        }
    }
    dos_host.close(report[0]);
    dos_host.close(cwd.fd);
    sigaction(SIGINT, &saved_int, nullptr);
    sigaction(SIGQUIT, &saved_quit, nullptr);
    sigaction(SIGCHLD, &saved_chld, nullptr);
    bios_resume_terminal();
    return rc;
}

uint16_t get_return_code() {
    return dos.return_code;
}

void dos_catch_terminate(bool catch_it) {
    dos_seams.catch_terminate = catch_it;
}

void terminate(int code) {
    if (dos_seams.catch_terminate) throw DosTerminated{code};
    bios_close_terminal();
    dos_close_all_files();
    std::exit(code);
}
