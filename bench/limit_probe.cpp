// The physical limit the rebuild is held to: a walk of a host tree that does nothing but the
// system calls a rebuild cannot avoid, on THREADS threads (default 1): open each directory
// relative to its parent's descriptor, read it with getdents64, one statx per entry (links
// followed, names starting with a dot left out, as the drive shows them), and queue the
// subdirectories for whichever thread is free. Prints the number of entries seen.
// With -s the stats of one directory are shared among the threads too: the thread that reads a
// directory queues its names in batches of SHARE_BATCH, and whichever thread is free states a
// batch, so a single large directory is stated on every thread.
// usage: limit_probe [-j THREADS] [-s] DIRECTORY
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A directory to read: its parent's descriptor (shared by its siblings) and its name there.
struct Parent {
    explicit Parent(int descriptor) : fd(descriptor) {}
    Parent(const Parent&) = delete;
    ~Parent() { close(fd); }
    int fd;
};
// A directory to read (`names` empty), or with -s a batch of a directory's names to stat
// (`parent` is then that directory).
struct Work {
    std::shared_ptr<Parent> parent;
    std::string name;
    std::vector<std::string> names;
};
constexpr size_t SHARE_BATCH = 256;
bool share = false;

std::mutex lock;
std::condition_variable more;
std::deque<Work> queue;
int busy = 0;  // threads reading a directory; the walk ends when none is and nothing waits
std::atomic<unsigned long> entries{0};
std::atomic<unsigned long long> bytes{0};

void queue_all(std::vector<Work>& found) {
    if (found.empty()) return;
    std::lock_guard<std::mutex> hold(lock);
    for (Work& f : found) queue.push_back(std::move(f));
    found.clear();
    more.notify_all();
}

// One statx of `name` in the directory `self`; a subdirectory goes to `found`.
void stat_one(const std::shared_ptr<Parent>& self, const char* name, std::vector<Work>& found,
              unsigned long* seen, unsigned long long* sum) {
    struct statx st;
    if (statx(self->fd, name, AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME,
              &st) != 0)
        return;
    ++*seen;
    *sum += st.stx_size;
    if (S_ISDIR(st.stx_mode)) found.push_back({self, name, {}});
}

void stat_batch(const Work& w) {
    std::vector<Work> found;
    unsigned long seen = 0;
    unsigned long long sum = 0;
    for (const std::string& n : w.names) stat_one(w.parent, n.c_str(), found, &seen, &sum);
    entries += seen;
    bytes += sum;
    queue_all(found);
}

void read_one(const Work& w, char* buffer, size_t size) {
    int fd = openat(w.parent->fd, w.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    auto self = std::make_shared<Parent>(fd);
    std::vector<Work> found;
    unsigned long seen = 0;
    unsigned long long sum = 0;
    Work batch{self, {}, {}};
    for (;;) {
        long got = syscall(SYS_getdents64, fd, buffer, size);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            const dirent64* d = reinterpret_cast<const dirent64*>(buffer + at);
            at += d->d_reclen;
            if (d->d_name[0] == '.') continue;
            if (!share) {
                stat_one(self, d->d_name, found, &seen, &sum);
                continue;
            }
            batch.names.emplace_back(d->d_name);
            if (batch.names.size() == SHARE_BATCH) {
                found.push_back(std::move(batch));
                batch = Work{self, {}, {}};
                queue_all(found);
            }
        }
    }
    // The last batch (a directory smaller than one) is stated here.
    if (!batch.names.empty()) {
        for (const std::string& n : batch.names) stat_one(self, n.c_str(), found, &seen, &sum);
    }
    entries += seen;
    bytes += sum;
    queue_all(found);
}

void worker() {
    std::vector<char> buffer(32768);
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        more.wait(hold, [] { return !queue.empty() || busy == 0; });
        if (queue.empty()) return;  // and nobody reading: the walk is over
        Work w = std::move(queue.front());
        queue.pop_front();
        ++busy;
        hold.unlock();
        if (w.names.empty())
            read_one(w, buffer.data(), buffer.size());
        else
            stat_batch(w);
        w.parent.reset();
        hold.lock();
        --busy;
        if (busy == 0 && queue.empty()) more.notify_all();
    }
}

}  // namespace

int main(int argc, char** argv) {
    int threads = 1;
    int at = 1;
    for (; at + 1 < argc; ++at) {
        if (std::strcmp(argv[at], "-j") == 0 && at + 2 < argc)
            threads = std::atoi(argv[++at]);
        else if (std::strcmp(argv[at], "-s") == 0)
            share = true;
        else
            break;
    }
    if (argc != at + 1 || threads < 1) {
        std::fprintf(stderr, "usage: limit_probe [-j THREADS] [-s] DIRECTORY\n");
        return 2;
    }
    int root = open(argv[at], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        std::perror(argv[at]);
        return 2;
    }
    queue.push_back({std::make_shared<Parent>(root), ".", {}});
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();
    std::printf("%lu entries (%llu bytes)\n", entries.load(), bytes.load());
    return 0;
}
