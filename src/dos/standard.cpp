// The process's standard output and standard error (DOS handles 1 and 2), for the texts the
// command line prints before the drive and the terminal are started, and for the hits of a search
// from the shell. The bytes go through the
// host table, so a test can see them or make the write fail.
#include <errno.h>

#include <cstring>

#include "dos/dos.h"
#include "dos/host.h"

int16_t write_standard(int16_t handle, const char* text) {
    return write_standard_bytes(handle, text, std::strlen(text));
}

int16_t write_standard_bytes(int16_t handle, const void* bytes, size_t count) {
    if (handle != DOS_STDOUT && handle != DOS_STDERR) return -1;
    const char* at = static_cast<const char*>(bytes);
    size_t left = count;
    while (left > 0) {
        ssize_t n = dos_host.write(handle, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        at += n;
        left -= size_t(n);
    }
    return 0;
}
