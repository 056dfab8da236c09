// The process's standard output and standard error (DOS handles 1 and 2), for the texts the
// command line prints before the drive and the terminal are started. The bytes go through the
// host table, so a test can see them or make the write fail.
#include <errno.h>

#include <cstring>

#include "dos/dos.h"
#include "dos/host.h"

int16_t write_standard(int16_t handle, const char* text) {
    if (handle != DOS_STDOUT && handle != DOS_STDERR) return -1;
    size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = dos_host.write(handle, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        text += n;
        left -= size_t(n);
    }
    return 0;
}
