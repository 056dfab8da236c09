// The yardstick of the rebuild benchmark: a plain breadth-first walk of a host tree, one
// readdir and one fstatat per entry (links followed, names starting with a dot left out, as
// the drive shows them), printing the number of entries seen.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: plain_walk DIRECTORY\n");
        return 2;
    }
    std::deque<std::string> queue{argv[1]};
    unsigned long entries = 0;
    unsigned long long bytes = 0;  // summed so the stat results are used
    while (!queue.empty()) {
        std::string dir = std::move(queue.front());
        queue.pop_front();
        int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) continue;
        DIR* d = fdopendir(fd);
        if (!d) {
            close(fd);
            continue;
        }
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            struct stat st;
            if (fstatat(fd, e->d_name, &st, 0) != 0) continue;
            ++entries;
            bytes += st.st_size;
            if (S_ISDIR(st.st_mode)) queue.push_back(dir + "/" + e->d_name);
        }
        closedir(d);
    }
    std::printf("%lu entries (%llu bytes)\n", entries, bytes);
    return 0;
}
