// A recorder of the host calls of one rebuild that tell when a file is written back, flushed
// and renamed into place, and the tree those tests rebuild, for the tests of the rebuilds'
// write-backs.
#pragma once

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dos/host.h"

namespace file_calls {

// The host calls of one rebuild that matter here, in order: a write-back ('W') or a flush ('S')
// of a file, by the name its descriptor was opened with, and a rename ('R') by its new name. The
// read-ahead threads open directories too: one lock over the calls and the names.
struct FileCall {
    char kind;
    std::string file;
};
inline std::vector<FileCall> calls;
inline std::map<int, std::string> opened;
inline std::mutex noted;
inline bool refuse_write_back = false;

inline void note(char kind, const std::string& file) {
    std::lock_guard<std::mutex> hold(noted);
    calls.push_back({kind, file});
}

inline std::string name_of(int fd) {
    std::lock_guard<std::mutex> hold(noted);
    return opened[fd];
}

inline int noted_open_at(int dir_fd, const char* name, int flags, mode_t mode) {
    const int fd = dos_host_default.open_at(dir_fd, name, flags, mode);
    std::lock_guard<std::mutex> hold(noted);
    if (fd >= 0) opened[fd] = name;
    return fd;
}

inline int noted_write_back(int fd) {
    note('W', name_of(fd));
    if (refuse_write_back) {
        errno = EIO;
        return -1;
    }
    return dos_host_default.write_back(fd);
}

inline int noted_data_sync(int fd) {
    note('S', name_of(fd));
    return dos_host_default.data_sync(fd);
}

inline int noted_rename_at(int old_dir_fd, const char* old_name, int new_dir_fd, const char* new_name) {
    note('R', new_name);
    return dos_host_default.rename_at(old_dir_fd, old_name, new_dir_fd, new_name);
}

// 30,000 empty files in ten directories \T\D0..\T\D9 below `root`: records for several
// write-backs of either index.
inline void write_tree(const std::string& root) {
    for (int d = 0; d < 10; ++d) {
        const std::string at = root + "/T/D" + std::to_string(d);
        std::filesystem::create_directories(at);
        for (int f = 0; f < 3000; ++f) std::ofstream(at + "/f" + std::to_string(f) + ".txt");
    }
}

}  // namespace file_calls
