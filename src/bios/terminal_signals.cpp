// The terminal back end's signal handlers: the terminal given back on the signals that end the
// process and on a stop, and the note of SIGCONT that makes the next paint take the terminal
// over again. Everything a handler does is async-signal-safe.
#include "bios/terminal_signals.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "bios/ending_signals.h"

namespace {

constexpr int FATAL_COUNT = ENDING_SIGNAL_COUNT;
constexpr int STOP_SIGNALS[] = {SIGTSTP, SIGCONT};
constexpr int STOP_COUNT = 2;

// Everything the handlers read or set: prepared by the terminal back end, plain data.
struct SignalState {
    volatile sig_atomic_t armed = 0;         // the reset bytes and the shell's mode are ready
    volatile sig_atomic_t handed_over = 0;   // a child program has the terminal
    volatile sig_atomic_t held = 0;          // a paint is being sent
    volatile sig_atomic_t stop_waiting = 0;  // a stop came while held
    volatile sig_atomic_t continued = 0;     // SIGCONT came since the last look
    char reset[160] = {};
    size_t reset_length = 0;
    termios shell_mode{};
    struct sigaction old_fatal[FATAL_COUNT];
    bool fatal_installed[FATAL_COUNT] = {};
    struct sigaction old_stop[STOP_COUNT];
    bool stop_installed[STOP_COUNT] = {};
};
SignalState sig;

// The terminal back as the shell had it.
void give_terminal_back() {
    if (!sig.armed) return;
    ssize_t ignored = write(STDOUT_FILENO, sig.reset, sig.reset_length);
    (void)ignored;
    tcsetattr(STDIN_FILENO, TCSANOW, &sig.shell_mode);
}

void on_fatal_signal(int signo) {
    give_terminal_back();  // even from a child program: this program's shell gets it next
    // The handler was installed with SA_RESETHAND: the signal is blocked until we return and
    // then ends the process with its default action (a fault repeats and does the same).
    raise(signo);
}

void on_stop(int);

void set_stop_handler(void (*handler)(int)) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &sa, nullptr);
}

// Gives the terminal back and stops with SIGTSTP's default action; when the process goes on,
// the handler is put back. In a process group that nobody can resume (no job control) the
// kernel drops the stop, and the program simply goes on and repaints.
void stop_now() {
    if (!sig.handed_over) give_terminal_back();  // a child program's terminal is the child's
    set_stop_handler(SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigset_t before;
    raise(SIGTSTP);  // inside the handler the signal is blocked: it waits for the unblock
    sigprocmask(SIG_UNBLOCK, &stop, &before);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (sig.stop_installed[0]) set_stop_handler(on_stop);
    sig.continued = 1;
}

void on_stop(int) {
    const int saved_errno = errno;
    if (sig.held)
        sig.stop_waiting = 1;
    else
        stop_now();
    errno = saved_errno;
}

void on_continue(int) {
    sig.continued = 1;
}

void install(int signo, void (*handler)(int), int flags, struct sigaction* old, bool* installed) {
    *installed = false;
    struct sigaction before;
    if (sigaction(signo, nullptr, &before) != 0) return;
    if (before.sa_handler == SIG_IGN) return;  // ignored by whoever started us: it stays ignored
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    if (sigaction(signo, &sa, old) == 0) *installed = true;
}

// The handlers that read the reset bytes, held off while they change.
void block_handlers(int how, sigset_t* before) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : ending_signals) sigaddset(&set, s);
    for (int s : STOP_SIGNALS) sigaddset(&set, s);
    sigprocmask(how, &set, before);
}

}  // namespace

void signals_install(const termios* shell_mode) {
    sig.armed = 0;
    sig.handed_over = 0;
    sig.held = 0;
    sig.stop_waiting = 0;
    sig.continued = 0;
    if (shell_mode != nullptr) {
        sig.shell_mode = *shell_mode;
        sig.armed = 1;
    }
    for (int i = 0; i < FATAL_COUNT; ++i)
        install(ending_signals[i], on_fatal_signal, SA_RESETHAND, &sig.old_fatal[i], &sig.fatal_installed[i]);
    install(SIGTSTP, on_stop, SA_RESTART, &sig.old_stop[0], &sig.stop_installed[0]);
    install(SIGCONT, on_continue, SA_RESTART, &sig.old_stop[1], &sig.stop_installed[1]);
}

void signals_remove() {
    sig.armed = 0;
    for (int i = 0; i < FATAL_COUNT; ++i)
        if (sig.fatal_installed[i]) sigaction(ending_signals[i], &sig.old_fatal[i], nullptr);
    for (int i = 0; i < STOP_COUNT; ++i)
        if (sig.stop_installed[i]) sigaction(STOP_SIGNALS[i], &sig.old_stop[i], nullptr);
    for (bool& b : sig.fatal_installed) b = false;
    for (bool& b : sig.stop_installed) b = false;
}

void signals_set_reset(const char* bytes, size_t n) {
    if (n > sizeof sig.reset) n = sizeof sig.reset;
    sigset_t before;
    block_handlers(SIG_BLOCK, &before);
    std::memcpy(sig.reset, bytes, n);
    sig.reset_length = n;
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void signals_hand_over(bool to_child) {
    sig.handed_over = to_child ? 1 : 0;
}

void signals_hold_stops() {
    sig.held = 1;
}

void signals_release_stops() {
    sig.held = 0;
    if (sig.stop_waiting) {
        sig.stop_waiting = 0;
        stop_now();
    }
}

void signals_stop_from_keyboard() {
    // The whole process group, as the terminal driver sends it: a script that started DELVEX
    // stops with it.
    if (sig.stop_installed[0]) kill(0, SIGTSTP);
}

bool signals_take_continued() {
    if (!sig.continued) return false;
    sig.continued = 0;
    return true;
}

bool signals_continued_pending() {
    return sig.continued != 0;
}
