// The byte buffer of one paint: terminal strings without their padding, attribute sequences
// merged, and one write to the terminal at the end.
#include "bios/paint_output.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

PaintOutput paint_out;

namespace {

void put_byte(char c) {
    if (paint_out.length == PAINT_OUTPUT_BYTES && !paint_out.measuring) send_paint_output();
    if (paint_out.length < PAINT_OUTPUT_BYTES) paint_out.bytes[paint_out.length] = c;
    ++paint_out.length;
}

// The length of the attribute sequence ESC [ params m at `s` (params digits, ';' and ':'),
// or 0 when `s` does not start with one.
int sgr_length(const char* s) {
    if (s[0] != '\033' || s[1] != '[') return 0;
    int i = 2;
    while ((s[i] >= '0' && s[i] <= '9') || s[i] == ';' || s[i] == ':') ++i;
    return s[i] == 'm' ? i + 1 : 0;
}

// A padding mark of a terminal description ("$<5>", "$<2*/>") at `s`: its length, or 0.
// Terminals that need padding get it from the time the write takes; the mark itself is
// never sent.
int padding_length(const char* s) {
    if (s[0] != '$' || s[1] != '<') return 0;
    int i = 2;
    while ((s[i] >= '0' && s[i] <= '9') || s[i] == '.' || s[i] == '*' || s[i] == '/') ++i;
    return s[i] == '>' && i > 2 ? i + 1 : 0;
}

}  // namespace

void reset_paint_output(int fd) {
    paint_out.measuring = false;
    paint_out.length = 0;
    paint_out.open_sgr = -1;
    paint_out.open_sgr_empty = false;
    paint_out.fd = fd;
}

void put_paint_text(const char* text, int n) {
    if (paint_out.length + n <= PAINT_OUTPUT_BYTES) {
        // Room for all of it: nothing is sent on the way.
        std::memcpy(paint_out.bytes + paint_out.length, text, size_t(n));
        paint_out.length += n;
    } else {
        for (int i = 0; i < n; ++i) put_byte(text[i]);
    }
    paint_out.open_sgr = -1;
}

void put_paint_string(const char* s) {
    if (s == nullptr) return;
    while (*s != '\0') {
        const int sgr = sgr_length(s);
        if (sgr > 0) {
            const int params = sgr - 3;
            if (paint_out.open_sgr >= 0 && paint_out.open_sgr == paint_out.length - 1) {
                // ESC [ a m + ESC [ b m = ESC [ a ; b m, an empty list standing for 0 (reset).
                --paint_out.length;  // the 'm'
                if (paint_out.open_sgr_empty) put_byte('0');
                put_byte(';');
                if (params == 0) put_byte('0');
                for (int i = 0; i < params; ++i) put_byte(s[2 + i]);
                put_byte('m');
                paint_out.open_sgr_empty = false;
            } else {
                for (int i = 0; i < sgr; ++i) put_byte(s[i]);
                paint_out.open_sgr_empty = params == 0;
            }
            paint_out.open_sgr = paint_out.length - 1;
            s += sgr;
            continue;
        }
        const int pad = padding_length(s);
        if (pad > 0) {
            s += pad;
            continue;
        }
        put_byte(*s++);
        paint_out.open_sgr = -1;
    }
}

void send_paint_output() {
    int sent = 0;
    while (sent < paint_out.length) {
        const ssize_t n =
            write(paint_out.fd, paint_out.bytes + sent, static_cast<size_t>(paint_out.length - sent));
        ++paint_out.writes;
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{paint_out.fd, POLLOUT, 0};
            if (poll(&ready, 1, 1000) > 0) continue;
        }
        break;  // the terminal is gone (or stuck for a second): its input will tell
    }
    paint_out.length = 0;
    paint_out.open_sgr = -1;
}
