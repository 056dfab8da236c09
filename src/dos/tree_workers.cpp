// The whole-tree walk's worker threads: each takes the next directory the walk queued, opens it
// from its parent's kept handle, reads it, states every entry, names and sorts it as a listing of
// the walk would, and leaves the finished listing in the window; the walk takes the listings
// strictly in the order it queued them, and lists a directory itself when it would otherwise wait.
//
// The window holds WINDOW listings, each in a buffer of its own (slot = sequence % WINDOW).
// Sequence numbers: [released, taken) are being listed by the walk, [taken, claimed) are being
// read or are finished, [claimed, queued) wait for a thread. Workers are woken in batches, not
// for each directory queued; a worker wakes the walk only when the walk waits for its listing.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cstddef>
#include <cstring>

#include "dos/dos_internal.h"
#include "dos/thread_start.h"

namespace {

constexpr uint32_t WINDOW = 128;            // listings queued or finished ahead of the walk
constexpr uint32_t LISTING_ENTRIES = 2048;  // a larger directory is left to the walk's own listing
constexpr uint32_t LISTING_NAME_BYTES = 32768;
constexpr size_t READ_BYTES = 32768;  // one directory read of one thread
constexpr size_t SMALLEST_RECORD = 24;
constexpr size_t LONGEST_RECORD = (offsetof(dirent64, d_name) + NAME_MAX + 1 + 7) & ~size_t(7);
constexpr int HOLDS_MAX = 4096;     // directories kept open for their subdirectories' opens
constexpr uint64_t WAKE_BATCH = 8;  // directories waiting before sleeping workers are woken
constexpr size_t WORKER_STACK_BYTES = 256u << 10;
constexpr int CONTEXTS = AHEAD_THREADS_MAX + 1;  // the workers and the walk's own thread

enum SlotState : uint8_t { EMPTY, QUEUED, HERE, READING, DONE };
enum Outcome : uint8_t { LISTED, LEFT_TO_WALK, SHORT };

struct Slot {
    std::atomic<uint8_t> state{EMPTY};
    uint8_t outcome = LISTED;
    int parent_fd = -1;  // the parent's kept handle, as it was when this was queued
    int fd = -1;         // the directory, kept open when it has subdirectories
    DirIdentity id = {};
    uint32_t count = 0;
    char host[NAME_MAX + 1] = {};
};

NameEntry slot_entries[WINDOW][LISTING_ENTRIES];
char slot_names[WINDOW][LISTING_NAME_BYTES];

// One thread's buffers: a directory read, its records and the naming scratch; and its clock,
// apart (a plain array of them costs no memory until a walk on threads starts them).
struct Context {
    alignas(8) char read[READ_BYTES];
    EntryStat records[READ_BYTES / SMALLEST_RECORD + 1];
    __extension__ unsigned __int128 keys[LISTING_ENTRIES];
    uint32_t sets[2 * LISTING_ENTRIES];
};
Context contexts[CONTEXTS];
LocalClock context_clocks[CONTEXTS];

// The whole state of one walk; the threads, the lock and the conditions are made and ended with
// it.
struct TreeWorkers {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t work = PTHREAD_COND_INITIALIZER;  // workers: directories to read
    pthread_cond_t done = PTHREAD_COND_INITIALIZER;  // the walk: the listing it waits for
    pthread_t threads[AHEAD_THREADS_MAX] = {};
    int running = 0;
    bool on = false;
    bool stop = false;   // the lock
    bool alone = false;  // a worker ran short: the walk lists the rest itself
    DosHostCalls calls = {};
    std::atomic<uint64_t> queued{0};
    uint64_t claimed = 0;  // the lock
    uint64_t taken = 0;    // the walk's alone
    std::atomic<uint64_t> released{0};
    std::atomic<int> idle{0};
    std::atomic<uint64_t> waiting_for{0};  // sequence + 1 of the listing the walk waits for
    // The listing being given out, and its next entry.
    int current = -1;
    uint32_t position = 0;
    int holds[HOLDS_MAX] = {};
    int hold_room = 0;  // of HOLDS_MAX, within the descriptors the process may open
    int hold_cursor = 0;
    WorkerTally tally;
};
TreeWorkers workers;
Slot slots[WINDOW];

// Reads the directory of slot `s` into its buffer with the buffers and clock of context
// `context` (0 the walk's own thread, 1 and on the workers).
void read_slot(uint32_t s, int context) {
    Context& ctx = contexts[context];
    LocalClock& clock = context_clocks[context];
    Slot& slot = slots[s];
    const DosHostCalls& calls = workers.calls;
    NameEntry* entries = slot_entries[s];
    char* names = slot_names[s];
    slot.count = 0;
    slot.fd = -1;
    slot.outcome = LEFT_TO_WALK;
    int fd = calls.open_at(slot.parent_fd, slot.host, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    struct stat st;
    if (fd < 0 || calls.stat_fd(fd, &st) != 0) {
        if (dos_short_of(errno)) slot.outcome = SHORT;
        if (fd >= 0) calls.close(fd);
        return;
    }
    slot.id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    workers.tally.reads.fetch_add(1, std::memory_order_relaxed);
    const uint32_t conversions = clock.conversions;
    EntryRead read;
    uint32_t names_used = 0;
    bool directories = false;
    int rc;
    for (;;) {
        // No more records and name bytes than the listing has room left for.
        size_t room = READ_BYTES;
        size_t entries_room = size_t(LISTING_ENTRIES - slot.count) * SMALLEST_RECORD;
        size_t names_room = LISTING_NAME_BYTES - names_used;
        if (entries_room < room) room = entries_room;
        if (names_room < room) room = names_room;
        room &= ~size_t(7);
        if (room < LONGEST_RECORD) {
            rc = -2;  // too large for a listing here
            break;
        }
        rc = dos_read_entries(calls, fd, ctx.read, room, EntryStats::every, ctx.records, &read);
        if (rc <= 0) break;
        for (uint32_t k = 0; k < read.count; ++k) {
            const EntryStat& r = ctx.records[k];
            NameEntry& e = entries[slot.count + k];
            e.host = names_used;
            e.host_length = r.length;
            e.attribute = r.attribute;
            e.flags = 0;
            e.size = r.size;
            dos_pack_time_in(clock, time_t(r.mtime), &e.date, &e.time);
            std::memcpy(names + names_used, ctx.read + r.name_at, r.length);
            names[names_used + r.length] = '\0';
            names_used += r.length + 1u;
            directories = directories || (r.attribute & ATTR_DIRECTORY);
        }
        slot.count += read.count;
    }
    const int error = errno;
    workers.tally.stats.fetch_add(read.stats, std::memory_order_relaxed);
    workers.tally.conversions.fetch_add(clock.conversions - conversions, std::memory_order_relaxed);
    // A read that failed, or an entry whose stat failed for a cause other than its being gone:
    // the walk lists the directory itself and meets (and reports) what the worker met.
    if (rc != 0 || (read.stat_error != 0 && !dos_refusal(read.stat_error))) {
        if ((rc == -1 && dos_short_of(error)) || dos_short_of(read.stat_error)) slot.outcome = SHORT;
        calls.close(fd);
        return;
    }
    const NamingScratch scratch = {ctx.keys, ctx.sets};
    dos_name_table(entries, names, slot.count, scratch);
    if (directories)
        slot.fd = fd;
    else
        calls.close(fd);
    slot.outcome = LISTED;
}

// Reads the listing of sequence `seq` (claimed by this thread) and marks it finished, waking the
// walk when it waits for just this one.
void finish(uint64_t seq, int context) {
    Slot& slot = slots[seq % WINDOW];
    read_slot(uint32_t(seq % WINDOW), context);
    slot.state.store(DONE, std::memory_order_seq_cst);
    if (workers.waiting_for.load(std::memory_order_seq_cst) == seq + 1) {
        pthread_mutex_lock(&workers.lock);
        pthread_cond_broadcast(&workers.done);
        pthread_mutex_unlock(&workers.lock);
    }
}

// The next directory waiting for a thread (the lock held): its sequence number, claimed, or 0
// when none waits. Those the walk lists itself are passed over.
uint64_t claim_next() {
    // The directories from `claimed` on are not taken yet (the walk passes those it lists
    // itself when it takes them), so their slots hold them.
    const uint64_t queued = workers.queued.load(std::memory_order_seq_cst);
    while (workers.claimed < queued) {
        const uint64_t seq = workers.claimed++;
        Slot& slot = slots[seq % WINDOW];
        if (slot.state.load(std::memory_order_relaxed) != QUEUED) continue;
        slot.state.store(READING, std::memory_order_relaxed);
        return seq + 1;
    }
    return 0;
}

void* worker_main(void* arg) {
    const int context = int(reinterpret_cast<intptr_t>(arg));
    pthread_mutex_lock(&workers.lock);
    for (;;) {
        uint64_t got = 0;
        while (!workers.stop) {
            // Counted idle before looking, so that the walk, which queues first and then looks
            // at the count, never misses a worker about to sleep.
            workers.idle.fetch_add(1, std::memory_order_seq_cst);
            got = claim_next();
            if (got != 0) {
                workers.idle.fetch_sub(1, std::memory_order_seq_cst);
                break;
            }
            pthread_cond_wait(&workers.work, &workers.lock);
            workers.idle.fetch_sub(1, std::memory_order_seq_cst);
        }
        if (workers.stop) break;
        pthread_mutex_unlock(&workers.lock);
        finish(got - 1, context);
        pthread_mutex_lock(&workers.lock);
    }
    pthread_mutex_unlock(&workers.lock);
    return nullptr;
}

// Wakes the sleeping workers once enough directories wait for them (or, with `any`, when one
// does).
void wake_workers(bool any) {
    if (workers.idle.load(std::memory_order_seq_cst) == 0) return;
    pthread_mutex_lock(&workers.lock);
    const uint64_t waiting = workers.queued.load(std::memory_order_relaxed) - workers.claimed;
    if (waiting >= WAKE_BATCH || (any && waiting > 0)) pthread_cond_broadcast(&workers.work);
    pthread_mutex_unlock(&workers.lock);
}

// Gives the slot of the listing given out last back, closing a handle the walk did not take.
void release_current() {
    if (workers.current < 0) return;
    Slot& slot = slots[workers.current];
    if (slot.fd >= 0) workers.calls.close(slot.fd);
    slot.fd = -1;
    slot.state.store(EMPTY, std::memory_order_relaxed);
    workers.current = -1;
    workers.released.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

bool dos_tree_workers_begin() {
    workers.on = false;
    const int threads = dos_disk_walk_threads();
    if (threads <= 1) return false;
    workers.calls = dos_host;
    workers.stop = false;
    workers.alone = false;
    workers.queued.store(0);
    workers.claimed = 0;
    workers.taken = 0;
    workers.released.store(0);
    workers.waiting_for.store(0);
    workers.current = -1;
    workers.position = 0;
    for (Slot& s : slots) s.state.store(EMPTY, std::memory_order_relaxed);
    for (int& h : workers.holds) h = -1;
    workers.hold_cursor = 0;
    // Half the descriptors the process may still open, at most HOLDS_MAX.
    struct rlimit limit = {};
    workers.hold_room = HOLDS_MAX;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur / 2 < rlim_t(HOLDS_MAX + 256))
        workers.hold_room = limit.rlim_cur / 2 > 256 ? int(limit.rlim_cur / 2 - 256) : 0;
    // Clocks started afresh: the time zone may have changed since the last walk.
    for (int c = 0; c <= threads && c < CONTEXTS; ++c) context_clocks[c] = LocalClock{};
    // Every signal blocked on the workers: one that ends the process runs its handler (the
    // rollback) on the walk's thread.
    workers.running = 0;
    {
        ThreadStart quiet(WORKER_STACK_BYTES);
        while (workers.running < threads &&
               quiet.start(&workers.threads[workers.running], worker_main,
                           reinterpret_cast<void*>(intptr_t(workers.running + 1))))
            ++workers.running;
    }
    workers.on = true;  // with no worker started, the walk lists every directory itself
    return true;
}

void dos_tree_workers_end() {
    if (!workers.on) return;
    pthread_mutex_lock(&workers.lock);
    workers.stop = true;
    pthread_cond_broadcast(&workers.work);
    pthread_mutex_unlock(&workers.lock);
    for (int i = 0; i < workers.running; ++i) pthread_join(workers.threads[i], nullptr);
    workers.running = 0;
    release_current();
    for (Slot& s : slots) {
        if (s.fd >= 0) workers.calls.close(s.fd);
        s.fd = -1;
        s.state.store(EMPTY, std::memory_order_relaxed);
    }
    for (int& h : workers.holds) {
        if (h >= 0) workers.calls.close(h);
        h = -1;
    }
    workers.on = false;
}

int32_t dos_tree_hold(int32_t dir, bool copy) {
    if (dir < 0) return -1;
    for (int n = 0; n < workers.hold_room; ++n) {
        const int at = (workers.hold_cursor + n) % workers.hold_room;
        if (workers.holds[at] >= 0) continue;
        const int fd = copy ? workers.calls.control(dir, F_DUPFD_CLOEXEC, 0) : dir;
        if (fd < 0) return -1;
        workers.holds[at] = fd;
        workers.hold_cursor = at + 1;
        return at;
    }
    if (!copy) workers.calls.close(dir);
    return -1;
}

int32_t dos_tree_held(int32_t hold) {
    return hold >= 0 && hold < HOLDS_MAX ? workers.holds[hold] : -1;
}

void dos_tree_let_go(int32_t hold) {
    if (hold < 0 || hold >= HOLDS_MAX || workers.holds[hold] < 0) return;
    workers.calls.close(workers.holds[hold]);
    workers.holds[hold] = -1;
}

int dos_tree_room() {
    return int(WINDOW - (workers.queued.load(std::memory_order_relaxed) - workers.released));
}

void dos_tree_queue(int32_t parent, const char* host, bool here) {
    const uint64_t seq = workers.queued.load(std::memory_order_relaxed);
    Slot& slot = slots[seq % WINDOW];
    const size_t length = strnlen(host, NAME_MAX + 1);
    slot.parent_fd = dos_tree_held(parent);
    slot.fd = -1;
    if (length > NAME_MAX || slot.parent_fd < 0) here = true;
    if (!here) std::memcpy(slot.host, host, length + 1);
    slot.state.store(here ? HERE : QUEUED, std::memory_order_relaxed);
    workers.queued.store(seq + 1, std::memory_order_seq_cst);
    wake_workers(false);
}

int16_t dos_tree_take(DirIdentity* id, TreeEntry* out) {
    release_current();
    const uint64_t seq = workers.taken++;
    const uint32_t s = uint32_t(seq % WINDOW);
    Slot& slot = slots[s];
    workers.current = int(s);
    workers.position = 0;
    if (slot.state.load(std::memory_order_acquire) == HERE) {
        // Passed by the workers' claims; and they read on while the walk lists it.
        pthread_mutex_lock(&workers.lock);
        if (workers.claimed == seq) workers.claimed = seq + 1;
        if (workers.idle.load(std::memory_order_relaxed) > 0 &&
            workers.queued.load(std::memory_order_relaxed) > workers.claimed)
            pthread_cond_broadcast(&workers.work);
        pthread_mutex_unlock(&workers.lock);
        return DOS_TREE_HERE;
    }
    if (slot.state.load(std::memory_order_acquire) != DONE) {
        wake_workers(true);
        pthread_mutex_lock(&workers.lock);
        while (slot.state.load(std::memory_order_seq_cst) != DONE) {
            // Rather than wait, the walk reads the next directory waiting itself: this one when
            // no worker has it yet.
            const uint64_t next = claim_next();
            if (next != 0) {
                pthread_mutex_unlock(&workers.lock);
                finish(next - 1, 0);
                pthread_mutex_lock(&workers.lock);
                continue;
            }
            workers.waiting_for.store(seq + 1, std::memory_order_seq_cst);
            while (slot.state.load(std::memory_order_seq_cst) != DONE)
                pthread_cond_wait(&workers.done, &workers.lock);
            workers.waiting_for.store(0, std::memory_order_relaxed);
        }
        pthread_mutex_unlock(&workers.lock);
    }
    if (slot.outcome == SHORT) workers.alone = true;
    if (workers.alone) return DOS_TREE_ALONE;
    if (slot.outcome != LISTED) return DOS_TREE_HERE;
    *id = slot.id;
    return dos_tree_take_next(out);
}

int16_t dos_tree_take_next(TreeEntry* out) {
    if (workers.current < 0) return DOS_NO_MORE_FILES;
    const uint32_t s = uint32_t(workers.current);
    if (workers.position >= slots[s].count) return DOS_NO_MORE_FILES;
    const NameEntry& e = slot_entries[s][workers.position++];
    out->attribute = e.attribute;
    out->time = e.time;
    out->date = e.date;
    out->size = e.size;
    std::memcpy(out->name, e.name, 13);
    out->host = slot_names[s] + e.host;
    out->host_length = e.host_length;
    return 0;
}

int32_t dos_tree_taken_handle() {
    if (workers.current < 0) return -1;
    Slot& slot = slots[workers.current];
    const int fd = slot.fd;
    slot.fd = -1;
    return fd;
}

DosCounters dos_tree_workers_counters() {
    return workers.tally.counters();
}

void dos_tree_workers_reset() {
    dos_tree_workers_end();
    workers.tally.clear();
}
