// The rollback that the signals ending the process run first (dos.h): a short list of rename
// and remove steps on one held directory descriptor, the handler that carries them out with
// async-signal-safe calls only, and the hand-over of the signal to whoever had it before, so
// the terminal back end still resets the terminal and the default action still ends the process.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <iterator>

#include "bios/ending_signals.h"
#include "dos/dos_internal.h"

namespace {

// The signals that end the process (ending_signals): the list after which the terminal is reset.
constexpr int SIGNAL_COUNT = ENDING_SIGNAL_COUNT;
// The ones that may arrive at any moment: held back while a step and its record are made. A
// crash signal is never held (held back, it would end the process without any handler).
constexpr int async_signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int MAX_STEPS = 8;

struct RollbackStep {
    char from[NAME_MAX + 1];  // host name in the held directory
    char to[NAME_MAX + 1];    // `from` is renamed to this name; empty: `from` is removed
};

// The rollback's whole state. A step is written before the count that makes it visible to the
// handler, and every field the handler reads is written while no signal can run it.
struct RollbackState {
    volatile sig_atomic_t armed = 0;
    volatile sig_atomic_t count = 0;
    int dir_fd = -1;
    uint64_t device = 0;
    uint64_t inode = 0;
    RollbackStep steps[MAX_STEPS] = {};
    struct sigaction previous[SIGNAL_COUNT] = {};
    volatile sig_atomic_t installed[SIGNAL_COUNT] = {};
};
RollbackState rollback;

void on_ending_signal(int sig) {
    const int saved_errno = errno;
    if (rollback.armed) {
        // The real host's routines, whatever a test swapped in: only they are safe in a handler.
        rollback.armed = 0;  // once only, even when another signal follows
        // Newest step first, and none after one that failed: a later step may be sound only
        // once the earlier ones are done (a file is put back only over what was removed), and
        // what is left is the state of a process killed there. A file to remove that was never
        // made is no failure.
        for (int i = rollback.count - 1; i >= 0; --i) {
            const RollbackStep& s = rollback.steps[i];
            const bool done =
                s.to[0] != '\0'
                    ? dos_host_default.rename_at(rollback.dir_fd, s.from, rollback.dir_fd, s.to) == 0
                    : dos_host_default.unlink_at(rollback.dir_fd, s.from, 0) == 0 || errno == ENOENT;
            if (!done) break;
        }
    }
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int k = 0; k < SIGNAL_COUNT; ++k) {
        if (ending_signals[k] != sig) continue;
        sigaction(sig, rollback.installed[k] ? &rollback.previous[k] : &fallback, nullptr);
        rollback.installed[k] = 0;
    }
    // The signal is blocked while this handler runs: raised again, it reaches the disposition
    // just restored as soon as the handler returns.
    raise(sig);
    errno = saved_errno;
}

void install_handlers() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_ending_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : ending_signals) sigaddset(&sa.sa_mask, s);  // one undo, never nested
    sa.sa_flags = SA_RESTART;
    for (int k = 0; k < SIGNAL_COUNT; ++k) {
        rollback.installed[k] = 0;
        if (sigaction(ending_signals[k], nullptr, &rollback.previous[k]) != 0) continue;
        // A signal ignored by whoever started the program ends nothing and stays ignored.
        const bool ignored =
            !(rollback.previous[k].sa_flags & SA_SIGINFO) && rollback.previous[k].sa_handler == SIG_IGN;
        if (ignored) continue;
        // Marked before the handler is in place, so the handler always finds what to hand on to.
        rollback.installed[k] = 1;
        if (sigaction(ending_signals[k], &sa, nullptr) != 0) rollback.installed[k] = 0;
    }
}

void restore_handlers() {
    for (int k = 0; k < SIGNAL_COUNT; ++k) {
        if (!rollback.installed[k]) continue;
        struct sigaction now;
        // Whoever took the signal over since (a terminal opened meanwhile) keeps it.
        if (sigaction(ending_signals[k], nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
            now.sa_handler == on_ending_signal)
            sigaction(ending_signals[k], &rollback.previous[k], nullptr);
        rollback.installed[k] = 0;
    }
}

// True when `name` is one bare file name (no drive, no directory) short enough for a step.
bool bare_name(const char* name, DosPath* path) {
    return name != nullptr && std::strlen(name) <= NAME_MAX && dos_parse_path(name, path) == 0 &&
           path->count == 1 && !path->absolute && !path->trailing_separator;
}

// The host name that `name` has, or will have as a new file, in the held directory: an existing
// entry's host name, else the name as written. -1 when it is no bare name of that directory.
int host_name_in_held_dir(const char* name, char* out) {
    DosPath path;
    if (!bare_name(name, &path)) return -1;
    char form[11];
    if (dos_name_to_11(path.component[0], std::strlen(path.component[0]), form, false) != 0) return -1;
    WalkResult walk;
    if (dos_walk(path, true, &walk) != 0) return -1;
    int rc = -1;
    if (walk.device == rollback.device && walk.inode == rollback.inode) {
        FoundEntry entry;
        if (dos_lookup(walk, form, &entry) == 0)
            std::strcpy(out, entry.host);
        else
            std::strcpy(out, path.component[0]);
        rc = 0;
    }
    dos_host.close(walk.fd);
    return rc;
}

// Makes a step visible to the handler: its names first, then the count.
void add_step(const char* from, const char* to) {
    RollbackStep& s = rollback.steps[rollback.count];
    std::strcpy(s.from, from);
    std::strcpy(s.to, to);
    rollback.count = rollback.count + 1;
}

}  // namespace

int16_t dos_arm_rollback() {
    dos_disarm_rollback();
    DosPath here;  // no components: the current directory
    WalkResult walk;
    if (dos_walk(here, false, &walk) != 0) return -1;
    rollback.dir_fd = walk.fd;
    rollback.device = walk.device;
    rollback.inode = walk.inode;
    install_handlers();
    rollback.armed = 1;
    return 0;
}

int16_t dos_move_aside(const char* name, const char* saved_name) {
    sigset_t held;
    sigset_t before;
    sigemptyset(&held);
    for (int s : async_signals) sigaddset(&held, s);
    sigprocmask(SIG_BLOCK, &held, &before);

    int16_t rc = -1;
    if (!rollback.armed) {
        rc = rename_file(name, saved_name);
    } else {
        // Armed, a file is moved only when the way back is recorded with it.
        DosPath path;
        char saved_host[NAME_MAX + 1];
        if (rollback.count < MAX_STEPS && bare_name(name, &path) &&
            host_name_in_held_dir(saved_name, saved_host) == 0 && rename_file(name, saved_name) == 0) {
            add_step(saved_host, path.component[0]);
            rc = 0;
        }
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return rc;
}

int16_t dos_undo_by_removing(const char* name) {
    DosPath path;
    if (!rollback.armed || rollback.count >= MAX_STEPS || !bare_name(name, &path)) return -1;
    add_step(path.component[0], "");
    return 0;
}

int16_t dos_roll_back() {
    if (!rollback.armed) return -1;
    sigset_t held;
    sigset_t before;
    sigemptyset(&held);
    for (int s : async_signals) sigaddset(&held, s);
    sigprocmask(SIG_BLOCK, &held, &before);
    rollback.armed = 0;
    // A step that fails leaves its file where it is, for the recovery at the next start.
    for (int i = rollback.count - 1; i >= 0; --i) {
        const RollbackStep& s = rollback.steps[i];
        if (s.to[0] != '\0') {
            if (dos_host.rename_at(rollback.dir_fd, s.from, rollback.dir_fd, s.to) != 0) dos_host_failed();
        } else if (dos_host.unlink_at(rollback.dir_fd, s.from, 0) != 0 && errno != ENOENT) {
            dos_host_failed();  // a file never created is no failure
        }
    }
    // Changed behind the name tables: the directory is read again at its next use.
    dos_forget_tables(rollback.device, rollback.inode);
    dos_disarm_rollback();
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return 0;
}

void dos_disarm_rollback() {
    rollback.armed = 0;
    restore_handlers();
    if (rollback.dir_fd >= 0) dos_host.close(rollback.dir_fd);
    rollback.dir_fd = -1;
    rollback.count = 0;
    rollback.device = 0;
    rollback.inode = 0;
}
