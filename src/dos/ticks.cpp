// A steady clock in milliseconds and a short sleep, for the waits of the programs above this
// layer that must end after a while whatever the date does (the wait for the index files).
#include "dos/dos_internal.h"

int64_t dos_milliseconds() {
    struct timespec now {};
    dos_host.clock_time(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void dos_sleep(int milliseconds) {
    dos_host.poll(nullptr, 0, milliseconds);
}
