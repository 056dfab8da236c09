// The terminal back end: shows the virtual screen through ncursesw and feeds the keystroke
// queue from the terminal's input. The only file of the system that includes curses.h.
// The terminal is restored on every way out: close, normal exit, and the signals that end
// the process (after which the signal's default action runs).
#include <langinfo.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bios/bios_internal.h"
#include "bios/keys.h"

#include <curses.h>
#include <term.h>  // last: it defines macros with common names (lines, columns, ...)

namespace {

// Signals after which the terminal is reset before the process ends.
constexpr int fatal_signals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE};
constexpr int FATAL_COUNT = static_cast<int>(sizeof fatal_signals / sizeof fatal_signals[0]);

constexpr int MAX_NAMED_KEYS = 64;
constexpr int INPUT_BYTES = 64;
constexpr long POLL_PAINT_NS = 40L * 1000 * 1000;  // at most one paint per 40 ms on polls
constexpr int ESC_DELAY_MS = 25;
constexpr int WAIT_SLICE_MS = 100;  // a blocking read wakes this often to notice a resize

// The one-line notice of a terminal smaller than the screen: the longest text that fits.
const char* const small_notices[] = {
    "Please enlarge the terminal to at least 80 x 25 characters.",
    "Terminal too small: enlarge to 80 x 25",
    "Enlarge to 80x25",
};

struct TerminalState {
    bool open = false;
    bool suspended = false;
    bool utf8 = true;
    bool too_small = false;
    int colours = 0;  // 16, 8, or 0 for attributes only
    bool pair_ready[128] = {};
    SCREEN* term = nullptr;
    // What the terminal shows of the virtual screen; valid false forces a full repaint.
    BiosCell shown[BIOS_ROWS][BIOS_COLUMNS] = {};
    bool valid = false;
    int cursor_visibility = -1;
    timespec last_paint = {0, 0};
    int height = 0, width = 0;
    // Input bytes read but not yet decoded (an unfinished escape sequence).
    uint8_t input[INPUT_BYTES] = {};
    int input_count = 0;
    KeySequence named[MAX_NAMED_KEYS] = {};
    KeyDecoder decoder{};
    bool atexit_done = false;
};
TerminalState tty;

// Read by the signal handlers: plain data prepared while the terminal is opened.
volatile sig_atomic_t reset_armed = 0;
char reset_seq[128];
size_t reset_len = 0;
termios saved_termios;
struct sigaction old_actions[FATAL_COUNT];
bool installed[FATAL_COUNT];

void on_fatal_signal(int sig) {
    if (reset_armed) {
        ssize_t ignored = write(STDOUT_FILENO, reset_seq, reset_len);
        (void)ignored;
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
    }
    // The handler was installed with SA_RESETHAND: the signal is blocked until we return and
    // then ends the process with its default action (a fault repeats and does the same).
    raise(sig);
}

void append_reset(const char* cap, const char* fallback) {
    const char* s = tigetstr(cap);
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) s = fallback;
    const size_t len = std::strlen(s);
    if (reset_len + len >= sizeof reset_seq) return;
    std::memcpy(reset_seq + reset_len, s, len);
    reset_len += len;
}

void install_signal_handlers() {
    for (int i = 0; i < FATAL_COUNT; ++i) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        installed[i] = false;
        struct sigaction old;
        if (sigaction(fatal_signals[i], nullptr, &old) != 0) continue;
        if (old.sa_handler == SIG_IGN) continue;  // a signal ignored by whoever started us stays ignored
        if (sigaction(fatal_signals[i], &sa, &old_actions[i]) == 0) installed[i] = true;
    }
}

void restore_signal_handlers() {
    for (int i = 0; i < FATAL_COUNT; ++i)
        if (installed[i]) sigaction(fatal_signals[i], &old_actions[i], nullptr);
}

// ---- Terminal description keys ---------------------------------------------------------------

struct NamedKey {
    const char* cap;
    Keystroke key;
};
constexpr NamedKey named_keys[] = {
    {"kcuu1", {0x48, 0}},
    {"kcud1", {0x50, 0}},
    {"kcub1", {0x4B, 0}},
    {"kcuf1", {0x4D, 0}},
    {"khome", {0x47, 0}},
    {"kend", {0x4F, 0}},
    {"kpp", {0x49, 0}},
    {"knp", {0x51, 0}},
    {"kich1", {0x52, 0}},
    {"kdch1", {0x53, 0}},
    {"kcbt", {0x0F, 0}},
    {"kent", {0x1C, 13}},
    {"kf1", {0x3B, 0}},
    {"kf2", {0x3C, 0}},
    {"kf3", {0x3D, 0}},
    {"kf4", {0x3E, 0}},
    {"kf5", {0x3F, 0}},
    {"kf6", {0x40, 0}},
    {"kf7", {0x41, 0}},
    {"kf8", {0x42, 0}},
    {"kf9", {0x43, 0}},
    {"kf10", {0x44, 0}},
    {"kf11", {0x85, 0}},
    {"kf12", {0x86, 0}},
    // kf13.. are the shifted function keys in the usual descriptions
    {"kf13", {0x54, 0}},
    {"kf14", {0x55, 0}},
    {"kf15", {0x56, 0}},
    {"kf16", {0x57, 0}},
    {"kf17", {0x58, 0}},
    {"kf18", {0x59, 0}},
    {"kf19", {0x5A, 0}},
    {"kf20", {0x5B, 0}},
    {"kf21", {0x5C, 0}},
    {"kf22", {0x5D, 0}},
    {"kf23", {0x87, 0}},
    {"kf24", {0x88, 0}},
    // extended names for the Ctrl combinations, where the description has them
    {"kLFT5", {0x73, 0}},
    {"kRIT5", {0x74, 0}},
    {"kHOM5", {0x77, 0}},
    {"kEND5", {0x75, 0}},
    {"kUP5", {0x8D, 0}},
    {"kDN5", {0x91, 0}},
};
static_assert(sizeof named_keys / sizeof named_keys[0] <= MAX_NAMED_KEYS);

// The key sequences of the terminal description now in use.
int load_named_keys(KeySequence* out, int max) {
    int count = 0;
    for (const NamedKey& k : named_keys) {
        if (count == max) break;
        const char* s = tigetstr(k.cap);
        if (s == nullptr || s == reinterpret_cast<char*>(-1)) continue;
        if (std::strlen(s) >= sizeof out[count].seq) continue;
        std::strcpy(out[count].seq, s);
        out[count].key = k.key;
        ++count;
    }
    return count;
}

// ---- Output ----------------------------------------------------------------------------------

// CGA colour numbers run blue, green, red; the terminal's run red, green, blue.
constexpr short cga_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The ncurses attributes and colour pair that show attribute byte `attr`.
void map_attribute(uint8_t attr, attr_t* attrs, short* pair) {
    const int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    *attrs = (attr & 0x80) ? A_BLINK : A_NORMAL;
    *pair = 0;
    if (tty.colours == 16) {
        const short f = static_cast<short>(cga_to_ansi[fg & 7] + (fg & 8)), b = cga_to_ansi[bg];
        // Pair 0 is light grey on black, so that combination needs no pair of its own.
        *pair = static_cast<short>(b * 16 + (f ^ 7));
        if (*pair != 0 && !tty.pair_ready[*pair]) {
            init_pair(*pair, f, b);
            tty.pair_ready[*pair] = true;
        }
    } else if (tty.colours == 8) {
        const short f = cga_to_ansi[fg & 7], b = cga_to_ansi[bg];
        if (fg & 8) *attrs |= A_BOLD;
        *pair = static_cast<short>(b * 8 + (f ^ 7));
        if (*pair != 0 && !tty.pair_ready[*pair]) {
            init_pair(*pair, f, b);
            tty.pair_ready[*pair] = true;
        }
    } else {
        if (fg & 8) *attrs |= A_BOLD;
        if (bg != 0) *attrs |= A_REVERSE;
    }
}

void draw_cell(int row, int col, BiosCell cell) {
    attr_t attrs;
    short pair;
    map_attribute(cell.attr, &attrs, &pair);
    wchar_t text[2] = {0, 0};
    text[0] =
        tty.utf8 ? static_cast<wchar_t>(cp437_unicode[cell.ch]) : static_cast<wchar_t>(cp437_ascii[cell.ch]);
    cchar_t cc;
    setcchar(&cc, text, attrs, pair, nullptr);
    mvadd_wch(row, col, &cc);  // the bottom right cell may report an error; it is drawn all the same
}

void set_cursor_visibility(int v) {
    if (v == tty.cursor_visibility) return;
    curs_set(v);
    tty.cursor_visibility = v;
}

// Shows the changes of the virtual screen since the last paint, or the notice when the
// terminal is too small for it.
void paint() {
    int h, w;
    getmaxyx(stdscr, h, w);
    if (h != tty.height || w != tty.width) {
        tty.height = h;
        tty.width = w;
        tty.valid = false;
    }
    if (h < BIOS_ROWS || w < BIOS_COLUMNS) {
        if (!tty.too_small || !tty.valid) {
            erase();
            attrset(A_NORMAL);
            const char* notice = small_notices[0];
            for (const char* text : small_notices) {
                notice = text;
                if (static_cast<int>(std::strlen(text)) <= w) break;
            }
            mvaddnstr(0, 0, notice, w);
            set_cursor_visibility(0);
            tty.too_small = true;
            tty.valid = true;  // the notice is up to date
            refresh();
        }
        return;
    }
    if (tty.too_small) {
        tty.too_small = false;
        tty.valid = false;
    }
    if (!tty.valid) {
        erase();
        clearok(curscr, TRUE);
    }
    for (int r = 0; r < BIOS_ROWS; ++r) {
        for (int c = 0; c < BIOS_COLUMNS; ++c) {
            const BiosCell cell = bios_video.cells[r][c];
            const BiosCell old = tty.shown[r][c];
            if (tty.valid && cell.ch == old.ch && cell.attr == old.attr) continue;
            draw_cell(r, c, cell);
            tty.shown[r][c] = cell;
        }
    }
    tty.valid = true;
    const bool visible = bios_video.cursor_start <= bios_video.cursor_end &&
                         bios_video.cursor_row < BIOS_ROWS && bios_video.cursor_col < BIOS_COLUMNS;
    if (visible) move(bios_video.cursor_row, bios_video.cursor_col);
    set_cursor_visibility(visible ? 1 : 0);
    refresh();
    clock_gettime(CLOCK_MONOTONIC, &tty.last_paint);
}

bool paint_due() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long ns =
        (now.tv_sec - tty.last_paint.tv_sec) * 1000000000LL + (now.tv_nsec - tty.last_paint.tv_nsec);
    return ns >= POLL_PAINT_NS;
}

// ---- Input -----------------------------------------------------------------------------------

// Decodes the buffered input bytes into the queue; `at_end` as in bios_decode_key.
void decode_input(bool at_end) {
    while (tty.input_count > 0) {
        const DecodedKey d = bios_decode_key(tty.decoder, tty.input, tty.input_count, at_end);
        if (d.used == 0) break;
        if (d.has_key) bios_queue_key(d.key);
        tty.input_count -= d.used;
        std::memmove(tty.input, tty.input + d.used, static_cast<size_t>(tty.input_count));
    }
}

// One input byte, waiting up to `ms` (-1 forever, 0 not at all); -1 when none came.
// A resize is dealt with here and never reaches the caller.
int next_byte(int ms) {
    timeout(ms);
    const int c = getch();
    if (c == KEY_RESIZE) {
        paint();
        return -1;
    }
    if (c == ERR || c < 0 || c > 0xFF) return -1;
    return c;
}

void terminal_fill_keys(bool wait) {
    if (wait || paint_due()) paint();
    for (;;) {
        decode_input(false);
        if (bios_keys.count > 0 && tty.input_count == 0) return;
        // An unfinished sequence waits the Esc delay for its next byte; otherwise a blocking
        // read waits in slices so that a resize is painted, and a poll does not wait.
        const int ms =
            tty.input_count > 0 ? ESC_DELAY_MS : (wait && bios_keys.count == 0 ? WAIT_SLICE_MS : 0);
        const int c = next_byte(ms);
        if (c < 0) {
            if (tty.input_count > 0) {
                decode_input(true);
                continue;
            }
            if (!wait || bios_keys.count > 0) return;
            int h, w;
            getmaxyx(stdscr, h, w);
            if (h != tty.height || w != tty.width) paint();
            continue;
        }
        if (tty.input_count == INPUT_BYTES) decode_input(true);
        tty.input[tty.input_count++] = static_cast<uint8_t>(c);
    }
}

const BiosBackend terminal_backend = {terminal_fill_keys};

void close_at_exit() {
    bios_close_terminal();
}

// Checks the terminal description named by TERM before curses takes the terminal over, so
// that a terminal DELVEX cannot drive is refused with a message and left exactly as it was.
// A terminal without cursor addressing (TERM=dumb, a printing terminal) cannot show a
// full-screen program at all: drawing on it only scrolls garbage, so it is refused too.
int check_terminal_type() {
    const char* name = std::getenv("TERM");
    if (name == nullptr || *name == '\0') {
        std::fputs("delvex: TERM is not set; set it to the type of your terminal\n", stderr);
        return -1;
    }
    TERMINAL* before = cur_term;
    int err = 0;
    if (setupterm(name, -1, &err) != OK) {
        set_curterm(before);
        if (err == -1)
            std::fputs("delvex: no terminal descriptions (terminfo) are installed\n", stderr);
        else
            std::fprintf(stderr, "delvex: unknown terminal type '%s' (no terminfo entry)\n", name);
        return -1;
    }
    const char* cup = tigetstr("cup");
    const bool addressable = cup != nullptr && cup != reinterpret_cast<char*>(-1) && tigetflag("hc") <= 0;
    del_curterm(set_curterm(before));
    if (!addressable) {
        std::fprintf(stderr,
                     "delvex: terminal type '%s' has no cursor addressing; a full-screen one is needed\n",
                     name);
        return -1;
    }
    return 0;
}

}  // namespace

int bios_terminfo_keys(const char* term, KeySequence* out, int max) {
    TERMINAL* before = cur_term;
    int err = 0;
    if (setupterm(term, -1, &err) != OK) {
        set_curterm(before);
        return -1;
    }
    const int count = load_named_keys(out, max);
    del_curterm(set_curterm(before));
    return count;
}

int bios_open_terminal() {
    if (tty.open) return 0;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fputs("delvex: standard input and output must be a terminal\n", stderr);
        return -1;
    }
    if (check_terminal_type() == -1) return -1;
    std::setlocale(LC_ALL, "");
    const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    const bool have_termios = tcgetattr(STDIN_FILENO, &saved_termios) == 0;
    // The size comes from the terminal itself. LINES and COLUMNS left in the environment (by
    // a shell or a script) would make curses take a size the terminal does not have and
    // ignore every resize after it, leaving the program behind the small-terminal notice or
    // drawing past the terminal's edge; a viewer started later would inherit the same stale
    // size. So they are dropped.
    unsetenv("LINES");
    unsetenv("COLUMNS");
    SCREEN* term = newterm(nullptr, stdout, stdin);
    if (term == nullptr) {
        const char* name = std::getenv("TERM");
        std::fprintf(stderr, "delvex: cannot use the terminal type '%s'\n", name ? name : "");
        return -1;
    }
    tty = TerminalState{};
    tty.term = term;
    tty.utf8 = utf8;
    set_term(term);
    raw();  // Ctrl+C and the like arrive as keys, not signals
    noecho();
    nonl();
    keypad(stdscr, FALSE);  // sequences are decoded by bios_decode_key
    meta(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    set_escdelay(ESC_DELAY_MS);
    if (has_colors() && start_color() == OK) {
        if (COLORS >= 16 && COLOR_PAIRS >= 128)
            tty.colours = 16;
        else if (COLORS >= 8 && COLOR_PAIRS >= 64)
            tty.colours = 8;
    }
    tty.decoder.named = tty.named;
    tty.decoder.named_count = load_named_keys(tty.named, MAX_NAMED_KEYS);
    tty.decoder.utf8 = utf8;

    reset_len = 0;
    append_reset("rmcup", "\033[?1049l");
    append_reset("cnorm", "\033[?25h");
    append_reset("sgr0", "\033[0m");
    reset_armed = have_termios ? 1 : 0;
    install_signal_handlers();
    static bool atexit_registered = false;
    if (!atexit_registered) {
        std::atexit(close_at_exit);
        atexit_registered = true;
    }
    tty.open = true;
    bios_backend = &terminal_backend;
    paint();
    return 0;
}

void bios_close_terminal() {
    if (!tty.open) return;
    if (!tty.suspended) endwin();
    delscreen(tty.term);
    reset_armed = 0;
    restore_signal_handlers();
    tty = TerminalState{};
    bios_backend = &bios_headless_backend;
}

void bios_suspend_terminal() {
    if (!tty.open || tty.suspended) return;
    paint();
    endwin();
    tty.suspended = true;
}

void bios_resume_terminal() {
    if (!tty.open || !tty.suspended) return;
    tty.suspended = false;
    reset_prog_mode();
    refresh();
    tty.valid = false;  // the child may have drawn anything
    tty.cursor_visibility = -1;
    paint();
}
