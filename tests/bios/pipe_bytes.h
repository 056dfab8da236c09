// The tests of the terminal output write into a pipe instead of a terminal: this reads back
// everything written to its reading end, once the writing end is closed, and closes it.
#pragma once

#include <unistd.h>

#include <string>

inline std::string read_pipe_to_end(int fd) {
    std::string bytes;
    char buffer[8192];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
    close(fd);
    return bytes;
}
