// The terminal back end: shows the virtual screen centred in a terminal of at least 80x24,
// and feeds the keystroke queue from the terminal's input. ncursesw takes the terminal over,
// gives it back and reads its input; each paint is drawn by terminal_draw.cpp from the
// strings of the terminal's description and sent in one write, so that a key's answer costs
// only the bytes of what it changed. With terminal_draw.cpp, the only code of the system that
// includes curses.h. The terminal is restored on every way out: close, normal exit, the
// signals that end the process (after which the signal's default action runs), and the
// terminal itself going away; a stop (the suspend key, SIGTSTP) gives it back too, and the
// first paint after SIGCONT takes it over again and repaints it whole (terminal_signals.cpp).
#include <errno.h>
#include <langinfo.h>
#include <poll.h>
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
#include "bios/paint_output.h"
#include "bios/screen_map.h"
#include "bios/scroll_paint.h"
#include "bios/terminal_draw.h"
#include "bios/terminal_signals.h"

#include <curses.h>
#include <term.h>  // last: it defines macros with common names (lines, columns, ...)

namespace {

constexpr int MAX_NAMED_KEYS = 64;
constexpr int INPUT_BYTES = 64;
constexpr long long MS = 1000LL * 1000;
constexpr long long POLL_PAINT_NS = 40 * MS;        // at most one paint per 40 ms on polls
constexpr long long LONG_WORK_PAINT_NS = 100 * MS;  // and per 100 ms during long work
constexpr long long NEVER = -1000000 * MS;          // a time long before any paint
constexpr int CHANGES_PER_CLOCK_READ = 32;          // a message is some 80 changes
constexpr int ESC_DELAY_MS = 25;
constexpr int WAIT_SLICE_MS = 100;  // a blocking read wakes this often to notice a resize

// The one-line notice of a terminal smaller than the screen: the longest text that fits.
const char* const small_notices[] = {
    "Please enlarge the terminal to at least 80 x 24 characters.",
    "Terminal too small: enlarge to 80 x 24",
    "Enlarge to 80x24",
};

struct TerminalState {
    bool open = false;
    bool suspended = false;
    bool too_small = false;
    SCREEN* term = nullptr;
    // What the terminal shows of the virtual screen; valid false forces a full repaint.
    BiosCell shown[BIOS_ROWS][BIOS_COLUMNS] = {};
    bool valid = false;
    ScrollNote scrolled{};  // the rows of the virtual screen that scrolled since the last paint
    // When the terminal was last known to show the virtual screen (a paint, or a key taken
    // after a blocking wait, which paints first), and the last paint bios_show_now asked for
    // in the current burst of messages.
    long long last_paint = 0;
    long long last_urgent = NEVER;
    int unclocked_changes = 0;  // changes of the virtual screen since the clock was last read
    ScreenPlacement place{};
    // Input bytes read but not yet decoded (an unfinished escape sequence).
    uint8_t input[INPUT_BYTES] = {};
    int input_count = 0;
    KeySequence named[MAX_NAMED_KEYS] = {};
    KeyDecoder decoder{};
    int suspend_char = -1;  // the input byte that stops the program (-1: none)
};
TerminalState tty;

// The terminal mode when it was opened, which every way out gives back.
termios saved_termios;

// The bytes that give the terminal back on a signal: attributes off, the cursor shown and on
// the bottom row of a terminal `height` rows high (where a shell goes on after a stop on a
// terminal without a separate full-screen mode), out of the full-screen mode.
void prepare_reset(int height) {
    char bytes[160];
    size_t n = 0;
    auto add = [&](const char* s) {
        const size_t len = std::strlen(s);
        if (n + len > sizeof bytes) return;
        std::memcpy(bytes + n, s, len);
        n += len;
    };
    auto add_cap = [&](const char* cap, const char* fallback) {
        const char* s = tigetstr(cap);
        add(s == nullptr || s == reinterpret_cast<char*>(-1) ? fallback : s);
    };
    add_cap("sgr0", "\033[0m");
    add_cap("cnorm", "\033[?25h");
    const char* cup = tigetstr("cup");
    if (cup != nullptr && cup != reinterpret_cast<char*>(-1) && height > 0) add(tiparm(cup, height - 1, 0));
    add_cap("rmcup", "\033[?1049l");
    signals_set_reset(bytes, n);
}

// ---- Terminal description keys ---------------------------------------------------------------

struct NamedKey {
    const char* cap;
    Keystroke key;
};
constexpr Keystroke plain(SpecialKey k) {
    return Keystroke{special_scans[k].plain, 0};
}
constexpr Keystroke shifted(SpecialKey k) {
    return Keystroke{special_scans[k].shift, 0};
}
constexpr Keystroke with_ctrl(SpecialKey k) {
    return Keystroke{special_scans[k].ctrl, 0};
}
constexpr NamedKey named_keys[] = {
    {"kcuu1", plain(K_UP)},
    {"kcud1", plain(K_DOWN)},
    {"kcub1", plain(K_LEFT)},
    {"kcuf1", plain(K_RIGHT)},
    {"khome", plain(K_HOME)},
    {"kend", plain(K_END)},
    {"kpp", plain(K_PGUP)},
    {"knp", plain(K_PGDN)},
    {"kich1", plain(K_INS)},
    {"kdch1", plain(K_DEL)},
    {"kcbt", SHIFT_TAB_KEY},
    {"kent", KEYPAD_ENTER_KEY},
    {"kf1", plain(K_F1)},
    {"kf2", plain(K_F2)},
    {"kf3", plain(K_F3)},
    {"kf4", plain(K_F4)},
    {"kf5", plain(K_F5)},
    {"kf6", plain(K_F6)},
    {"kf7", plain(K_F7)},
    {"kf8", plain(K_F8)},
    {"kf9", plain(K_F9)},
    {"kf10", plain(K_F10)},
    {"kf11", plain(K_F11)},
    {"kf12", plain(K_F12)},
    // kf13.. are the shifted function keys in the usual descriptions
    {"kf13", shifted(K_F1)},
    {"kf14", shifted(K_F2)},
    {"kf15", shifted(K_F3)},
    {"kf16", shifted(K_F4)},
    {"kf17", shifted(K_F5)},
    {"kf18", shifted(K_F6)},
    {"kf19", shifted(K_F7)},
    {"kf20", shifted(K_F8)},
    {"kf21", shifted(K_F9)},
    {"kf22", shifted(K_F10)},
    {"kf23", shifted(K_F11)},
    {"kf24", shifted(K_F12)},
    // extended names for the Ctrl combinations, where the description has them
    {"kLFT5", with_ctrl(K_LEFT)},
    {"kRIT5", with_ctrl(K_RIGHT)},
    {"kHOM5", with_ctrl(K_HOME)},
    {"kEND5", with_ctrl(K_END)},
    {"kUP5", with_ctrl(K_UP)},
    {"kDN5", with_ctrl(K_DOWN)},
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

// The coarse clock: its tick (a few milliseconds) is far finer than the intervals it measures
// here, and it is cheaper to read than the fine one.
long long now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return static_cast<long long>(t.tv_sec) * 1000 * MS + t.tv_nsec;
}

// After a stop the terminal is the shell's (its mode, its screen): the program's mode and
// full-screen mode are set again, and the paint that follows draws everything.
void take_terminal_again() {
    reset_prog_mode();
    begin_drawing();
    draw_enter_full_screen();
    end_drawing();
    forget_drawn_state();
    tty.valid = false;
}

// Where the cursor goes when the program hides it and the terminal cannot: the last cell of
// the bottom row shown. On a terminal of 25 rows or more that is row 24, which nothing ever
// draws on; on one of 24 rows it is the end of the help line, past its text and below every
// window, so the cursor never sits on a border, a field or a listed name.
void park_cursor(int* row, int* col) {
    *row = tty.place.top + tty.place.rows - 1;
    *col = tty.place.left + BIOS_COLUMNS - 1;
}

// Shows the changes of the virtual screen since the last paint, in the place the terminal's
// size gives it, or the notice when the terminal is too small for it. One paint leaves in one
// write, a full screen's in a few at most.
void paint_held() {
    int h, w;
    getmaxyx(stdscr, h, w);
    if (h != draw_settings.height || w != draw_settings.width) {
        draw_settings.height = h;
        draw_settings.width = w;
        tty.place = bios_place_screen(h, w);
        tty.valid = false;
        prepare_reset(h);
    }
    tty.last_paint = now_ns();
    tty.unclocked_changes = 0;
    if (!tty.place.fits) {
        if (!tty.too_small || !tty.valid) {
            begin_drawing();
            draw_clear();
            const char* notice = small_notices[0];
            for (const char* text : small_notices) {
                notice = text;
                if (static_cast<int>(std::strlen(text)) <= w) break;
            }
            const int n = static_cast<int>(std::strlen(notice));
            draw_text(0, 0, notice, n < w ? n : w);
            draw_cursor(false, 0, n < w ? n : w - 1);  // a cursor that cannot hide follows the text
            end_drawing();
            tty.too_small = true;
            tty.valid = true;  // the notice is up to date
        }
        return;
    }
    if (tty.too_small) {
        tty.too_small = false;
        tty.valid = false;
    }
    begin_drawing();
    const bool all = !tty.valid;
    if (all) draw_clear();  // the surround stays blank in the terminal's default colours
    const ScreenPlacement& at = tty.place;
    paint_screen_rows(bios_video.cells, tty.shown, at, all, tty.scrolled);
    tty.scrolled = ScrollNote{};
    tty.valid = true;
    const bool visible = bios_video.cursor_start <= bios_video.cursor_end &&
                         bios_video.cursor_row < at.rows && bios_video.cursor_col < BIOS_COLUMNS;
    int row = at.top + bios_video.cursor_row, col = at.left + bios_video.cursor_col;
    if (!visible) park_cursor(&row, &col);
    draw_cursor(visible, row, col);
    end_drawing();
}

// A paint, with a stop held off until it has been sent, and after SIGCONT the terminal taken
// over again first.
void paint() {
    signals_hold_stops();
    if (signals_take_continued()) take_terminal_again();
    paint_held();
    signals_release_stops();
}

bool paint_due(long long interval) {
    return now_ns() - tty.last_paint >= interval;
}

// The virtual screen changed: during long work (100 ms after the last paint or key) the
// change is painted; within a key's answer it waits for the paint before the next key. The
// clock is read once every 32 changes, not for each character written: a message costs two
// or three readings, and its end is looked at by terminal_show_now.
void terminal_changed() {
    if (++tty.unclocked_changes < CHANGES_PER_CLOCK_READ) return;
    tty.unclocked_changes = 0;
    if (!tty.suspended && (signals_continued_pending() || paint_due(LONG_WORK_PAINT_NS))) paint();
}

// A message for the user: painted at once, unless it follows another within 100 ms (a burst
// of them), which is painted once 100 ms have passed since the last paint; what a burst
// leaves unpainted at its end is painted by the key wait.
void terminal_show_now() {
    if (tty.suspended) return;
    const long long now = now_ns();
    if (now - tty.last_urgent < LONG_WORK_PAINT_NS) {
        if (now - tty.last_paint >= LONG_WORK_PAINT_NS) paint();
        return;
    }
    paint();
    tty.last_urgent = now;
}

// ---- Input -----------------------------------------------------------------------------------

// Decodes the buffered input bytes into the queue; `at_end` as in bios_decode_key. Keys typed
// while the notice of a too small terminal is up are dropped: they would act on a screen the
// user cannot see. The terminal's suspend character (Ctrl+Z) stops the program as it stops
// any other, and never reaches a window.
void decode_input(bool at_end) {
    while (tty.input_count > 0) {
        const DecodedKey d = bios_decode_key(tty.decoder, tty.input, tty.input_count, at_end);
        if (d.used == 0) break;
        const bool suspend = d.has_key && d.used == 1 && d.key.ch == tty.suspend_char;
        tty.input_count -= d.used;
        std::memmove(tty.input, tty.input + d.used, static_cast<size_t>(tty.input_count));
        if (suspend)
            signals_stop_from_keyboard();
        else if (d.has_key && !tty.too_small)
            bios_queue_key(d.key);
    }
}

// The terminal reported end of file or an error: it is gone (a closed window, a dropped
// connection with hang-ups ignored). The terminal is restored as far as it still can be and
// the program ends as a hang-up ends it, whoever ignored hang-ups.
[[noreturn]] void terminal_lost() {
    bios_close_terminal();
    signal(SIGHUP, SIG_DFL);
    sigset_t hang_ups;
    sigemptyset(&hang_ups);
    sigaddset(&hang_ups, SIGHUP);
    sigprocmask(SIG_UNBLOCK, &hang_ups, nullptr);
    raise(SIGHUP);
    _exit(128 + SIGHUP);
}

// One input byte, waiting up to `ms` (0 not at all); -1 when none came. A resize is dealt
// with here and never reaches the caller. The wait is made here rather than in curses, which
// reports end of file and a time-out alike: input that is ready but gives no byte is the end.
int next_byte(int ms) {
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    const int events = poll(&ready, 1, ms);
    timeout(0);
    const int c = getch();
    if (c == KEY_RESIZE) {
        // Curses has cleared its own (blank) screen for the new size: that goes out first,
        // then the whole screen is painted in its new place.
        refresh();
        forget_drawn_state();
        tty.valid = false;
        paint();
        return -1;
    }
    if (c == ERR) {
        if (events > 0) terminal_lost();
        return -1;
    }
    if (c < 0 || c > 0xFF) return -1;
    return c;
}

void terminal_fill_keys(bool wait) {
    if (wait || paint_due(POLL_PAINT_NS) || signals_continued_pending()) paint();
    for (;;) {
        // Back from a stop (the wait wakes on SIGCONT): the whole screen at once.
        if (signals_continued_pending()) paint();
        decode_input(false);
        if (bios_keys.count > 0 && tty.input_count == 0) break;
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
            if (!wait || bios_keys.count > 0) break;
            int h, w;
            getmaxyx(stdscr, h, w);
            if (h != draw_settings.height || w != draw_settings.width) paint();
            continue;
        }
        if (tty.input_count == INPUT_BYTES) decode_input(true);
        tty.input[tty.input_count++] = static_cast<uint8_t>(c);
    }
    if (wait) {
        // The screen was painted before the wait and has not changed since: the answer to
        // this key starts a fresh 100 ms, and no burst of messages is under way.
        tty.last_paint = now_ns();
        tty.last_urgent = NEVER;
    }
}

// Rows of the virtual screen scrolled: noted for the next paint, which may move the
// terminal's lines instead of drawing them again (whatever the columns, the terminal's lines
// move whole, and the paint draws again whatever then differs).
void terminal_scrolled(int top, int, int bottom, int, int count) {
    note_scroll(tty.scrolled, top, bottom, count);
}
void terminal_hand_over(bool to_child);
void terminal_hold_child_output(const char* notice);

const BiosBackend terminal_backend = {terminal_fill_keys, terminal_changed,   terminal_show_now,
                                      terminal_scrolled,  terminal_hand_over, terminal_hold_child_output};

void close_at_exit() {
    bios_close_terminal();
}

// The colour mode of the terminal now set up, and the colour numbers it needs. 256 colours
// (or direct colour) draw the PC's own colours through fixed palette entries, so that every
// theme shows the same screen; 8 or 16 colours go out as the ANSI colours; the palette of the
// terminal is never changed.
void choose_colours() {
    const int colours = tigetnum("colors");
    if (!draw_has_colours()) return;
    if (colours >= 0x1000000) {
        draw_settings.colours = COLOURS_DIRECT;
        // Direct colour numbers below 8 are the ANSI colours of the theme: black goes out as
        // the nearest colour above them, #000008.
        for (int i = 0; i < 16; ++i)
            draw_settings.colour_of[i] = pc_palette_rgb[i] < 8 ? 8 : static_cast<int>(pc_palette_rgb[i]);
    } else if (colours >= 256) {
        draw_settings.colours = COLOURS_FIXED;
        for (int i = 0; i < 16; ++i)
            draw_settings.colour_of[i] = bios_nearest_fixed_colour(pc_palette_rgb[i]);
    } else if (colours >= 16) {
        draw_settings.colours = COLOURS_16;
    } else if (colours >= 8) {
        draw_settings.colours = COLOURS_8;
    }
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
    draw_settings = DrawSettings{};
    draw_settings.utf8 = utf8;
    set_term(term);
    raw();  // Ctrl+C and the like arrive as keys, not signals
    noecho();
    nonl();
    keypad(stdscr, FALSE);  // sequences are decoded by bios_decode_key
    meta(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    set_escdelay(ESC_DELAY_MS);
    load_draw_strings();
    choose_colours();
    tty.decoder.named = tty.named;
    tty.decoder.named_count = load_named_keys(tty.named, MAX_NAMED_KEYS);
    tty.decoder.utf8 = utf8;

    // The suspend character of the terminal's own settings (normally Ctrl+Z); raw mode turns
    // it off in the terminal, so it is acted on here.
    tty.suspend_char = 26;
    if (have_termios)
        tty.suspend_char = saved_termios.c_cc[VSUSP] == _POSIX_VDISABLE ? -1 : saved_termios.c_cc[VSUSP];
    prepare_reset(LINES);
    signals_install(have_termios ? &saved_termios : nullptr);
    static bool atexit_registered = false;
    if (!atexit_registered) {
        std::atexit(close_at_exit);
        atexit_registered = true;
    }
    tty.open = true;
    bios_backend = &terminal_backend;
    // Curses takes the terminal over (its screen mode and a cleared screen); from then on
    // the paints draw it, each in one write.
    refresh();
    forget_drawn_state();
    paint();
    return 0;
}

void bios_close_terminal() {
    if (!tty.open) return;
    signals_hold_stops();
    if (!tty.suspended) {
        draw_plain_ending();
        endwin();
    }
    signals_release_stops();
    delscreen(tty.term);
    signals_remove();
    tty = TerminalState{};
    bios_backend = &bios_headless_backend;
}

namespace {

void terminal_suspend() {
    if (!tty.open || tty.suspended) return;
    paint();
    signals_hold_stops();
    draw_plain_ending();
    endwin();
    tty.suspended = true;
    signals_hand_over(true);
    signals_release_stops();
}

void terminal_resume() {
    if (!tty.open || !tty.suspended) return;
    tty.suspended = false;
    signals_hand_over(false);
    signals_take_continued();  // the terminal is taken over and repainted here in any case
    reset_prog_mode();
    refresh();
    tty.valid = false;  // the child may have drawn anything
    forget_drawn_state();
    paint();
}

// The child's terminal as it left it, in the shell's mode: the notice after whatever the
// child wrote, then one key read raw (the rest of its sequence with it, so that no part of
// it reaches a window), and the notice erased again so that only the child's output stays
// on the terminal's normal screen. A terminal that is gone ends the wait.
void terminal_hold_child_output(const char* notice) {
    if (!tty.open || !tty.suspended) return;
    termios shell;
    if (tcgetattr(STDIN_FILENO, &shell) != 0) return;
    termios raw = shell;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    reset_paint_output(STDOUT_FILENO);
    put_paint_text("\r\n", 2);
    put_paint_string(notice);
    send_paint_output();
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);  // keys typed while the child ran do not count
    for (;;) {
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        const int events = poll(&ready, 1, WAIT_SLICE_MS);
        // Stopped and continued meanwhile: the shell may have set its own mode.
        if (signals_take_continued()) tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        if (events <= 0) continue;
        uint8_t byte;
        const ssize_t n = read(STDIN_FILENO, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        break;  // a key, or the terminal is gone
    }
    for (;;) {
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        uint8_t rest[INPUT_BYTES];
        if (poll(&ready, 1, ESC_DELAY_MS) <= 0 || read(STDIN_FILENO, rest, sizeof rest) <= 0) break;
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &shell);
    reset_paint_output(STDOUT_FILENO);
    put_paint_text("\r", 1);
    const char* erase = tigetstr("el");
    if (erase != nullptr && erase != reinterpret_cast<char*>(-1)) put_paint_string(erase);
    send_paint_output();
}

void terminal_hand_over(bool to_child) {
    if (to_child)
        terminal_suspend();
    else
        terminal_resume();
}

}  // namespace
