// Read-ahead of a walk's directories: a small fixed pool of worker threads that read the
// subdirectories a walk listing gives (one getdents64 pass and one stat per entry, relative to a
// descriptor of the parent) into fixed buffers, ahead of the walk's own find_first of each.
// Workers produce raw listings (host names, stat results and the stamps packed, each worker with
// a clock of its own) and, for a directory read whole, its entries named and in 8.3 order, each
// worker with naming scratch of its own; they touch nothing else of this layer: the name pool,
// the walking thread's clock and counters stay with it, and it takes the listings in its own
// order (dir_read.cpp). The one exception is a table's stats shared out (dos_read_ahead_stat): while
// the walking thread waits for them, idle workers fill in the attribute, size and stamp of the
// entries they claim, and nothing else. Once every request has gone to a worker, the worker that
// reads the listing the walking thread waits for shares its stats the same way, with the workers
// that have nothing else to do and with the walking thread itself, so the last directories of a
// walk are stated on every core. Workers also close descriptors handed to them
// (dos_read_ahead_close), so that the host's work at the close of a deleted file leaves the
// caller's thread. Memory is bounded: at most AHEAD_LISTINGS listings are held at once, each in a
// buffer of its own, and the caller waits for at most one read, the one of the directory it is
// about to list.
//
// Requests wait in a ring in the order they were made, which is the order a breadth-first walk
// lists them; each takes sequence number `tail` when queued. [head, next) have been handed to a
// worker (being read, or read), [next, tail) wait. A claim gives up every request before the
// one it takes, so the ring only ever loses its head.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dos/dos_internal.h"
#include "dos/thread_start.h"

namespace {

// The largest record getdents64 gives (a name of 255 bytes): a read with less room than this
// may fail, so a buffer with less room left has filled.
constexpr size_t LONGEST_RECORD = (offsetof(dirent64, d_name) + NAME_MAX + 1 + 7) & ~size_t(7);
constexpr size_t SMALLEST_RECORD = 24;  // header and a name of one byte, padded to 8
constexpr size_t WORKER_DIRENT_BYTES = 16384;
constexpr size_t WORKER_STACK_BYTES = 256u << 10;
constexpr int AHEAD_PARENTS = 64;  // parent directories held open for their requests

enum class JobState : uint8_t { queued, reading, done };

// All zero until queued (the ring lies in zeroed memory: slots never used take no room).
struct Job {
    uint64_t seq;
    JobState state;
    int16_t parent;
    int16_t listing;  // the buffer, once a worker has it
    uint64_t device;
    uint64_t inode;
    DirIdentity parent_id;  // of the directory whose listing asked for it
    char host[NAME_MAX + 1];
};

// A listed directory whose subdirectories wait to be read: its descriptor, held while any of
// them waits or is being read, and the host routines the caller had when it asked, which the
// workers call (so a test that swaps dos_host between walks never races a worker).
struct Parent {
    int fd = -1;
    int refs = 0;
    DosHostCalls calls = {};
};

// The stats of a table's entries, shared out by dos_read_ahead_stat, or of the records a worker
// has just read into its listing (`raw`): whoever takes part claims `chunk` entries at a time by
// `next`, states them and fills in what the stats give, the stamps packed with a clock of its own.
// A listing's records are claimed in smaller pieces, so that a small directory is shared too.
constexpr uint32_t STAT_SHARE_CHUNK = 64;
constexpr uint32_t LISTING_SHARE_CHUNK = 16;
struct StatShare {
    DosHostCalls calls;
    int fd;
    const char* names;
    NameEntry* entries;  // a table's entries, or
    EntryStat* raw;      // a listing's records (their names in `names`)
    uint32_t count;
    uint32_t chunk;
    uint64_t seq;  // a listing's: the request it is read for
    bool open;     // a listing's: others may join (the lock)
    ListedDirectory* dirs;
    uint32_t dirs_room;
    std::atomic<uint32_t> next;
    std::atomic<uint32_t> dirs_used;
    int joined;      // workers taking part (the lock)
    EntryRead read;  // what the workers' stats gave, summed (the lock)
};

// A descriptor a worker is to close, and the host routine that closes it.
constexpr int CLOSES_HELD = 4;
struct PendingClose {
    int fd;
    int (*close)(int);
};

// The whole state, guarded by `lock` but for the counters. Reset piecemeal (dos_read_ahead_reset):
// the threads, the lock and the conditions outlive dos_start.
struct AheadState {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t work = PTHREAD_COND_INITIALIZER;  // workers: a request and a free buffer
    pthread_cond_t done = PTHREAD_COND_INITIALIZER;  // the caller: its read ended, or all did
    int wanted = 0;                                  // the seam's thread count, 0 for the default
    int chosen = 0;                                  // the count in force, 0 until it is worked out
    int running = 0;
    bool stop = false;
    bool fork_handlers = false;
    pthread_t workers[AHEAD_THREADS_MAX] = {};
    uint64_t head = 1;
    uint64_t next = 1;
    uint64_t tail = 1;
    Parent parents[AHEAD_PARENTS] = {};
    RawListing listings[AHEAD_LISTINGS] = {};
    bool listing_used[AHEAD_LISTINGS] = {};
    int free_listings = AHEAD_LISTINGS;
    int idle = 0;              // workers waiting on `work`
    int reading = 0;           // reads under way
    uint64_t waiting_for = 0;  // the request the caller waits for, 0 for none
    bool waiting_for_all = false;
    StatShare* share = nullptr;   // the stats being shared out, while dos_read_ahead_stat runs
    int open_listing_shares = 0;  // listing_shares open to others
    pthread_cond_t share_done = PTHREAD_COND_INITIALIZER;  // a listing's owner: its helpers ended
    PendingClose closes[CLOSES_HELD] = {};                 // descriptors waiting for a worker to close them
    int close_count = 0;
    // dos_read_ahead_reset moves it on: a worker whose clock packed under an earlier one starts
    // its clock afresh (the time zone may have changed between them).
    uint32_t clock_epoch = 1;
    WorkerTally tally;
};
// The ring of requests, [head, tail) of AHEAD_JOBS; guarded by the lock.
Job job_ring[AHEAD_JOBS];
AheadState ahead;

EntryStat listing_entries[AHEAD_LISTINGS][AHEAD_ENTRIES];
char listing_names[AHEAD_LISTINGS][AHEAD_NAME_BYTES];
ListedDirectory listing_dirs[AHEAD_LISTINGS][AHEAD_JOBS];
alignas(8) char worker_dirents[AHEAD_THREADS_MAX][WORKER_DIRENT_BYTES];
// Each worker's scratch for naming the listings it reads whole.
alignas(16) unsigned char worker_naming_keys[AHEAD_THREADS_MAX][AHEAD_ENTRIES * NAMING_KEY_BYTES];
uint32_t worker_naming_sets[AHEAD_THREADS_MAX][2 * AHEAD_ENTRIES];
// Each worker's clock, and the epoch it last packed under (0: never used, nothing to forget).
LocalClock worker_clocks[AHEAD_THREADS_MAX];
uint32_t worker_clock_epochs[AHEAD_THREADS_MAX];
// The stats of the records each worker is reading, shared while open.
StatShare listing_shares[AHEAD_THREADS_MAX];

// ---- With the lock held -----------------------------------------------------------------------

void free_listing(int l) {
    RawListing& r = ahead.listings[l];
    if (r.fd >= 0) r.close_fd(r.fd);
    r.fd = -1;
    ahead.listing_used[l] = false;
    ++ahead.free_listings;
}

int take_listing() {
    for (int l = 0; l < AHEAD_LISTINGS; ++l) {
        if (ahead.listing_used[l]) continue;
        ahead.listing_used[l] = true;
        --ahead.free_listings;
        return l;
    }
    return -1;
}

void unref_parent(int p) {
    Parent& parent = ahead.parents[p];
    if (--parent.refs > 0) return;
    parent.calls.close(parent.fd);
    parent.fd = -1;
}

// Gives up the requests from the head up to (not including) sequence number `until`. A request
// being read is only forgotten: its worker gives its buffer back when it ends.
void drop_until(uint64_t until) {
    for (; ahead.head < until; ++ahead.head) {
        Job& job = job_ring[ahead.head % AHEAD_JOBS];
        if (job.state == JobState::queued) unref_parent(job.parent);
        if (job.state == JobState::done) free_listing(job.listing);
    }
    if (ahead.next < ahead.head) ahead.next = ahead.head;
}

// The listings the caller waits to have read, from the one it asked for on, before it is woken:
// it then takes them one after another without sleeping between them, and the workers go on
// without it taking a core from them for each (on two cores, a wake-up a directory cost some 4%
// of the walk).
constexpr uint64_t CLAIM_RUN = 4;

// Whether the caller waiting for a listing is to be woken: that listing is read, and so are the
// next CLAIM_RUN - 1, or the workers are about to stop for want of a request or a buffer (which
// only the caller gives them).
bool claim_ready() {
    const uint64_t wanted = ahead.waiting_for;
    if (wanted == 0 || job_ring[wanted % AHEAD_JOBS].state != JobState::done) return false;
    if (ahead.next == ahead.tail || ahead.free_listings == 0) return true;
    for (uint64_t seq = wanted + 1; seq < wanted + CLAIM_RUN && seq < ahead.tail; ++seq)
        if (job_ring[seq % AHEAD_JOBS].state != JobState::done) return false;
    return true;
}

void wake_workers(int wanted) {
    if (ahead.idle == 0 || wanted <= 0) return;
    if (wanted >= ahead.idle)
        pthread_cond_broadcast(&ahead.work);
    else
        for (int i = 0; i < wanted; ++i) pthread_cond_signal(&ahead.work);
}

// Wakes the threads waiting on `cond` with the lock let go first, and takes it again (the lock
// held on entry and on return). Woken while the lock is held, the walking thread would take the
// waker's core only to sleep on the lock, and take it again when it is let go: two switches of
// the core for one wake-up, a directory's worth of them on two cores.
void wake_unlocked(pthread_cond_t& cond) {
    pthread_mutex_unlock(&ahead.lock);
    pthread_cond_broadcast(&cond);
    pthread_mutex_lock(&ahead.lock);
}

// ---- The workers --------------------------------------------------------------------------------

// Turns the records of a listing read whole into the entries of its name table, in place, and
// names them with `scratch`, as the walking thread names a table it reads itself (same names,
// same order: they depend on the host names alone); its subdirectories are noted.
void name_listing(RawListing& out, const NamingScratch& scratch) {
    NameEntry* named = reinterpret_cast<NameEntry*>(out.entries);
    out.has_directories = false;
    out.dir_count = 0;
    for (uint32_t k = 0; k < out.count; ++k) {
        EntryStat e;
        std::memcpy(&e, &out.entries[k], sizeof e);
        NameEntry n;
        n.host = e.name_at;
        n.host_length = e.length;
        n.attribute = e.attribute;
        n.flags = 0;
        n.time = e.time;
        n.date = e.date;
        n.size = e.size;
        if (e.attribute & ATTR_DIRECTORY) {
            out.has_directories = true;
            if (out.dir_count < AHEAD_JOBS) out.dirs[out.dir_count++] = {e.name_at, e.device, e.inode};
        }
        std::memcpy(&named[k], &n, sizeof n);
    }
    out.twins = dos_name_table(named, out.names, out.count, scratch);
    out.is_named = true;
}

// States a listing's records from `from` to `to` as a worker's read states each: a record whose
// stat fails is marked gone, the others get their stamps packed with `clock`.
void stat_records(const StatShare& share, uint32_t from, uint32_t to, LocalClock& clock, EntryRead* read) {
    for (uint32_t i = from; i < to; ++i) {
        EntryStat& e = share.raw[i];
        if (!dos_stat_entry(share.calls, share.fd, share.names + e.name_at, &e, read)) continue;
        dos_pack_time_in(clock, time_t(e.mtime), &e.date, &e.time);
        e.flags |= ENTRY_PACKED;
    }
}

// States entries of `share` until none is left to claim, packing their stamps with `clock`.
void stat_chunks(StatShare& share, LocalClock& clock, EntryRead* read) {
    for (;;) {
        uint32_t from = share.next.fetch_add(share.chunk, std::memory_order_relaxed);
        if (from >= share.count) return;
        uint32_t to = from + share.chunk < share.count ? from + share.chunk : share.count;
        if (share.raw != nullptr) {
            stat_records(share, from, to, clock, read);
            continue;
        }
        for (uint32_t i = from; i < to; ++i) {
            NameEntry& e = share.entries[i];
            struct stat st;
            ++read->stats;
            if (share.calls.stat_at(share.fd, share.names + e.host, &st, 0) != 0) {
                dos_keep_stat_error(&read->stat_error, errno);
                e.flags = ENTRY_GONE;
                continue;
            }
            dos_classify(st, &e.attribute, &e.size);
            dos_pack_time_in(clock, st.st_mtim.tv_sec, &e.date, &e.time);
            e.flags = 0;
            if (e.attribute & ATTR_DIRECTORY) {
                uint32_t k = share.dirs_used.fetch_add(1, std::memory_order_relaxed);
                if (k < share.dirs_room) share.dirs[k] = {e.host, uint64_t(st.st_dev), uint64_t(st.st_ino)};
            }
        }
    }
}

// Whether listings' stats are shared now: only at the end of a walk, once every request has gone
// to a worker and a thread can be idle only for want of work, and only those of the listing the
// walking thread waits for. Before that the walking thread sleeps until a run of listings is read
// (claim_ready); and while it works on listings it has, it needs the core more than a worker's
// stats do.
bool tail_shares() {
    return ahead.open_listing_shares > 0 && ahead.next == ahead.tail && ahead.waiting_for != 0;
}

// The open share of the listing the walking thread waits for, with records left to claim, or null
// (the lock held).
StatShare* waited_share() {
    if (!tail_shares()) return nullptr;
    for (StatShare& share : listing_shares) {
        if (share.open && share.seq == ahead.waiting_for &&
            share.next.load(std::memory_order_relaxed) < share.count)
            return &share;
    }
    return nullptr;
}

// The walking thread and an idle worker told of the share of the listing the walk waits for (the
// lock held).
void call_helpers() {
    if (waited_share() == nullptr) return;
    pthread_cond_broadcast(&ahead.done);
    wake_workers(1);
}

// Takes part in the open `share` on a thread other than its owner's, with `clock` (the lock held
// on entry and on return); the last to leave wakes the owner, which waits on `ended`.
void take_part(StatShare& share, LocalClock& clock, pthread_cond_t& ended) {
    ++share.joined;
    pthread_mutex_unlock(&ahead.lock);
    EntryRead read;
    stat_chunks(share, clock, &read);
    pthread_mutex_lock(&ahead.lock);
    share.read.stats += read.stats;
    dos_keep_stat_error(&share.read.stat_error, read.stat_error);
    if (--share.joined == 0) wake_unlocked(ended);
}

// States the records a worker has just read into `out` for request `seq`, [first, count), their
// host names from `names_first` on, and leaves out those whose stat failed (their names too), so
// the listing is the one a read that states each entry as it goes gives. The records are shared
// out through `share` (its calls and descriptor set) with idle workers, and with the walking
// thread if it waits for this listing.
void state_batch(StatShare& share, uint64_t seq, RawListing& out, uint32_t first, uint32_t names_first,
                 LocalClock& clock, EntryRead* read) {
    share.names = out.names;
    share.entries = nullptr;
    share.raw = out.entries + first;
    share.count = out.count - first;
    share.chunk = LISTING_SHARE_CHUNK;
    share.seq = seq;
    share.dirs = nullptr;
    share.dirs_room = 0;
    share.next.store(0, std::memory_order_relaxed);
    share.dirs_used.store(0, std::memory_order_relaxed);
    share.joined = 0;
    share.read = EntryRead{};
    const bool shared = share.count > LISTING_SHARE_CHUNK;
    if (shared) {
        pthread_mutex_lock(&ahead.lock);
        share.open = true;
        ++ahead.open_listing_shares;
        call_helpers();
        pthread_mutex_unlock(&ahead.lock);
    }
    stat_chunks(share, clock, read);
    if (shared) {
        pthread_mutex_lock(&ahead.lock);
        share.open = false;
        --ahead.open_listing_shares;
        while (share.joined > 0) pthread_cond_wait(&ahead.share_done, &ahead.lock);
        pthread_mutex_unlock(&ahead.lock);
        read->stats += share.read.stats;
        dos_keep_stat_error(&read->stat_error, share.read.stat_error);
    }
    uint32_t kept = first;
    uint32_t names_at = names_first;
    for (uint32_t i = first; i < out.count; ++i) {
        EntryStat e = out.entries[i];
        if (e.flags & ENTRY_GONE) continue;
        if (e.name_at != names_at) std::memmove(out.names + names_at, out.names + e.name_at, e.length + 1u);
        e.name_at = names_at;
        names_at += e.length + 1u;
        out.entries[kept++] = e;
    }
    out.count = kept;
    out.names_used = names_at;
}

// Reads the directory `host` below `parent_fd` into `out` for request `seq`: its stat, then every
// entry but the dot names with a stat of its own (entries whose stat fails are left out), by the
// reader the walking thread uses, each buffer's stats shared through `share`. Stops where the
// buffer fills, leaving the rest for the caller to read on; a directory read whole is named here
// too. The directory stays open for the walk, which takes it as its own descriptor of the
// directory, unless its read failed.
void read_listing(const DosHostCalls& calls, int parent_fd, const char* host, uint64_t seq, RawListing& out,
                  char* dirents, LocalClock& clock, const NamingScratch& scratch, StatShare& share) {
    out.is_named = false;
    out.error = 0;
    out.opened = false;
    out.fd = -1;
    out.rest_unread = false;
    out.close_fd = calls.close;
    out.stat_error = 0;
    out.count = 0;
    out.names_used = 0;
    int fd = calls.open_at(parent_fd, host, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        out.error = errno;
        return;
    }
    struct stat dir;
    if (calls.stat_fd(fd, &dir) != 0) {
        out.error = errno;
        calls.close(fd);
        return;
    }
    out.opened = true;
    out.device = uint64_t(dir.st_dev);
    out.inode = uint64_t(dir.st_ino);
    out.mtime_sec = dir.st_mtim.tv_sec;
    out.mtime_nsec = dir.st_mtim.tv_nsec;
    struct timespec now = {};
    calls.clock_time(CLOCK_REALTIME, &now);
    out.read_sec = now.tv_sec;
    out.read_nsec = now.tv_nsec;
    ahead.tally.reads.fetch_add(1, std::memory_order_relaxed);
    EntryRead read;
    int rc = 1;
    for (;;) {
        // Room for no more entries and name bytes than the buffer has left: each record takes at
        // least SMALLEST_RECORD bytes, and holds its name and NUL.
        size_t room = WORKER_DIRENT_BYTES;
        size_t entries_room = size_t(AHEAD_ENTRIES - out.count) * SMALLEST_RECORD;
        size_t names_room = AHEAD_NAME_BYTES - out.names_used;
        if (entries_room < room) room = entries_room;
        if (names_room < room) room = names_room;
        room &= ~size_t(7);
        if (room < LONGEST_RECORD) {
            out.rest_unread = true;  // full: the rest is read by the caller
            break;
        }
        rc = dos_read_entries(calls, fd, dirents, room, EntryStats::later, out.entries + out.count, &read);
        if (rc <= 0) break;
        // The host names move from the read's buffer to the listing's own, then are stated.
        const uint32_t first = out.count;
        const uint32_t names_first = out.names_used;
        for (uint32_t k = 0; k < read.count; ++k) {
            EntryStat& e = out.entries[out.count + k];
            std::memcpy(out.names + out.names_used, dirents + e.name_at, e.length);
            out.names[out.names_used + e.length] = '\0';
            e.name_at = out.names_used;
            out.names_used += e.length + 1u;
        }
        out.count += read.count;
        share.calls = calls;
        share.fd = fd;
        state_batch(share, seq, out, first, names_first, clock, &read);
    }
    if (rc < 0) out.error = errno;
    ahead.tally.stats.fetch_add(read.stats, std::memory_order_relaxed);
    out.stat_error = read.stat_error;
    if (out.error != 0) {
        calls.close(fd);
        return;
    }
    out.fd = fd;
    if (!out.rest_unread) name_listing(out, scratch);
}

// Worker `id`'s clock, started afresh when it last packed under an earlier epoch.
void fresh_clock(intptr_t id, uint32_t epoch) {
    if (worker_clock_epochs[id] == epoch) return;
    if (worker_clock_epochs[id] != 0) worker_clocks[id] = LocalClock{};
    worker_clock_epochs[id] = epoch;
}

// Whether the stats being shared out have records left to claim (the lock held).
bool share_open() {
    return ahead.share != nullptr && ahead.share->next.load(std::memory_order_relaxed) < ahead.share->count;
}

void* worker_main(void* arg) {
    const intptr_t id = reinterpret_cast<intptr_t>(arg);
    char* dirents = worker_dirents[id];
    LocalClock& clock = worker_clocks[id];
    const NamingScratch scratch = {worker_naming_keys[id], worker_naming_sets[id]};
    // Takes part in the stats of a table or listing another thread owns (the lock held).
    auto join = [&](StatShare& share, pthread_cond_t& ended) {
        fresh_clock(id, ahead.clock_epoch);
        const uint32_t conversions = clock.conversions;
        take_part(share, clock, ended);
        ahead.tally.conversions.fetch_add(clock.conversions - conversions, std::memory_order_relaxed);
    };
    pthread_mutex_lock(&ahead.lock);
    for (;;) {
        // Whether stats are shared out is asked once a turn: the share's claims move without the
        // lock, so a second look could find it closed and take a request that is not there, or a
        // listing when none is free.
        bool sharing = false;
        StatShare* helping = nullptr;  // a listing's stats, when there is nothing else to do
        while (!ahead.stop && !(sharing = share_open()) && ahead.close_count == 0 &&
               (ahead.next == ahead.tail || ahead.free_listings == 0) &&
               (helping = waited_share()) == nullptr) {
            ++ahead.idle;
            pthread_cond_wait(&ahead.work, &ahead.lock);
            --ahead.idle;
        }
        if (ahead.stop) break;
        // Stats shared out go first: the walk waits for them.
        if (sharing) {
            join(*ahead.share, ahead.done);
            continue;
        }
        if (ahead.close_count > 0) {
            const PendingClose pending = ahead.closes[--ahead.close_count];
            ++ahead.reading;
            pthread_mutex_unlock(&ahead.lock);
            pending.close(pending.fd);
            pthread_mutex_lock(&ahead.lock);
            --ahead.reading;
            if (ahead.waiting_for_all && ahead.reading == 0) wake_unlocked(ahead.done);
            continue;
        }
        if (helping != nullptr) {
            join(*helping, ahead.share_done);
            continue;
        }
        Job& job = job_ring[ahead.next % AHEAD_JOBS];
        ++ahead.next;
        // The last request handed out: the walk's helpers may state the listing it waits for.
        call_helpers();
        job.state = JobState::reading;
        job.listing = int16_t(take_listing());
        const uint64_t seq = job.seq;
        const int p = job.parent;
        const int l = job.listing;
        // The request's slot may be given to another once the walk goes past it: what the read
        // needs is copied out.
        char host[NAME_MAX + 1];
        std::memcpy(host, job.host, std::strlen(job.host) + 1);
        const DosHostCalls calls = ahead.parents[p].calls;
        const int parent_fd = ahead.parents[p].fd;
        const uint32_t epoch = ahead.clock_epoch;
        ++ahead.reading;
        pthread_mutex_unlock(&ahead.lock);

        fresh_clock(id, epoch);
        const uint32_t conversions = clock.conversions;
        read_listing(calls, parent_fd, host, seq, ahead.listings[l], dirents, clock, scratch,
                     listing_shares[id]);
        ahead.tally.conversions.fetch_add(clock.conversions - conversions, std::memory_order_relaxed);

        pthread_mutex_lock(&ahead.lock);
        --ahead.reading;
        Job& same = job_ring[seq % AHEAD_JOBS];
        if (seq >= ahead.head && same.seq == seq && same.state == JobState::reading)
            same.state = JobState::done;
        else
            free_listing(l);  // given up while it was read
        unref_parent(p);
        if (claim_ready() || (ahead.waiting_for_all && ahead.reading == 0)) wake_unlocked(ahead.done);
    }
    pthread_mutex_unlock(&ahead.lock);
    return nullptr;
}

// ---- The pool -----------------------------------------------------------------------------------

// The threads asked for (the test seam, else DELVEX_THREADS), else the cores this process may
// run on, at most `most`.
int threads_wanted(int most) {
    if (ahead.wanted > 0) return ahead.wanted;
    if (const char* text = std::getenv("DELVEX_THREADS"); text != nullptr && text[0] != '\0') {
        char* end = nullptr;
        long n = std::strtol(text, &end, 10);
        if (*end == '\0' && n >= 1) return n > AHEAD_THREADS_MAX ? AHEAD_THREADS_MAX : int(n);
    }
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
    int n = CPU_COUNT(&cores);
    return n < 1 ? 1 : n > most ? most : n;
}

// Every request and listing given up (the lock held).
void drop_everything() {
    drop_until(ahead.tail);
}

// Closes the descriptors no worker has taken yet (the lock held).
void close_pending() {
    while (ahead.close_count > 0) {
        const PendingClose& pending = ahead.closes[--ahead.close_count];
        pending.close(pending.fd);
    }
}

void stop_pool() {
    pthread_mutex_lock(&ahead.lock);
    drop_everything();
    ahead.stop = true;
    pthread_cond_broadcast(&ahead.work);
    pthread_mutex_unlock(&ahead.lock);
    for (int i = 0; i < ahead.running; ++i) pthread_join(ahead.workers[i], nullptr);
    pthread_mutex_lock(&ahead.lock);
    ahead.running = 0;
    ahead.stop = false;
    close_pending();
    pthread_mutex_unlock(&ahead.lock);
}

// A child of fork has none of the workers: it starts with a fresh pool of its own, and closes
// the descriptors the requests held.
void before_fork() {
    pthread_mutex_lock(&ahead.lock);
}
void after_fork_in_parent() {
    pthread_mutex_unlock(&ahead.lock);
}
void after_fork_in_child() {
    // The lock is this thread's (before_fork took it); the workers that waited are gone.
    pthread_cond_init(&ahead.work, nullptr);
    pthread_cond_init(&ahead.done, nullptr);
    ahead.running = 0;
    ahead.idle = 0;
    ahead.stop = false;
    ahead.waiting_for = 0;
    ahead.waiting_for_all = false;
    ahead.reading = 0;
    ahead.share = nullptr;
    pthread_cond_init(&ahead.share_done, nullptr);
    ahead.open_listing_shares = 0;
    for (StatShare& share : listing_shares) {
        share.open = false;
        share.joined = 0;
    }
    for (uint64_t seq = ahead.head; seq < ahead.tail; ++seq) {
        Job& job = job_ring[seq % AHEAD_JOBS];
        if (job.state == JobState::reading) job.state = JobState::queued;  // its worker is gone
    }
    drop_everything();
    close_pending();  // this process's copies: the parent's workers close the parent's
    for (int l = 0; l < AHEAD_LISTINGS; ++l)
        if (ahead.listing_used[l]) free_listing(l);
    for (Parent& p : ahead.parents) {
        if (p.fd >= 0) p.calls.close(p.fd);
        p = Parent{};
    }
    pthread_mutex_unlock(&ahead.lock);
}

// Starts workers until `count` run, with every signal blocked, which they keep: a signal that
// ends the process always runs its handler (the rollback) on the thread that walks.
void grow_pool(int count) {
    if (ahead.running >= count) return;
    if (!ahead.fork_handlers) {
        pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
        ahead.fork_handlers = true;
        for (int l = 0; l < AHEAD_LISTINGS; ++l) {
            ahead.listings[l].entries = listing_entries[l];
            ahead.listings[l].names = listing_names[l];
            ahead.listings[l].dirs = listing_dirs[l];
        }
    }
    ThreadStart quiet(WORKER_STACK_BYTES);
    while (ahead.running < count && quiet.start(&ahead.workers[ahead.running], worker_main,
                                                reinterpret_cast<void*>(intptr_t(ahead.running))))
        ++ahead.running;
}

int chosen_threads() {
    if (ahead.chosen == 0) ahead.chosen = threads_wanted(AHEAD_THREADS_DEFAULT);
    return ahead.chosen;
}

}  // namespace

bool dos_read_ahead_on() {
    return chosen_threads() > 1;
}

// Workers are started as requests come, up to the thread count chosen: no more than there are
// requests waiting for one, so a walk of few directories has few threads.
void dos_read_ahead(int parent_fd, const DirIdentity& parent_id, const AheadRequest* requests, int count) {
    if (ahead.running > chosen_threads()) stop_pool();
    if (count == 0) {
        dos_host.close(parent_fd);
        return;
    }
    if (count > 0 && ahead.running == 0) grow_pool(1);
    pthread_mutex_lock(&ahead.lock);
    int p = -1;
    for (int i = 0; i < AHEAD_PARENTS && p < 0 && count > 0 && ahead.running > 0; ++i)
        if (ahead.parents[i].refs == 0) p = i;
    int queued = 0;
    if (p >= 0) {
        Parent& parent = ahead.parents[p];
        parent.fd = parent_fd;
        parent.calls = dos_host;
        for (int k = 0; k < count && ahead.tail - ahead.head < uint64_t(AHEAD_JOBS); ++k) {
            if (std::strlen(requests[k].host) > NAME_MAX) continue;
            Job& job = job_ring[ahead.tail % AHEAD_JOBS];
            job.seq = ahead.tail++;
            job.state = JobState::queued;
            job.parent = int16_t(p);
            job.listing = -1;
            job.device = requests[k].device;
            job.inode = requests[k].inode;
            job.parent_id = parent_id;
            std::strcpy(job.host, requests[k].host);
            ++queued;
        }
        parent.refs = queued;
        if (queued == 0) parent.fd = -1;
        wake_workers(queued);
    }
    // Workers busy or about to be woken: more are started for the requests still waiting.
    int waiting = int(ahead.tail - ahead.next) - ahead.idle;
    pthread_mutex_unlock(&ahead.lock);
    if (queued == 0) dos_host.close(parent_fd);
    if (waiting > 0) {
        int want = ahead.running + waiting;
        grow_pool(want < chosen_threads() ? want : chosen_threads());
    }
}

namespace {

// Takes the listing of request `found` (0: none), waiting for its read when it is under way; the
// requests before it are given up. The lock held.
const RawListing* claim_request(uint64_t found) {
    const RawListing* out = nullptr;
    if (found != 0) {
        drop_until(found);
        Job& job = job_ring[found % AHEAD_JOBS];
        if (job.state == JobState::reading) {
            // While its worker states it, this thread states part of it too.
            ahead.waiting_for = found;
            if (waited_share() != nullptr) wake_workers(1);
            while (job.state == JobState::reading) {
                StatShare* share = waited_share();
                if (share != nullptr)
                    take_part(*share, dos.local, ahead.share_done);
                else
                    pthread_cond_wait(&ahead.done, &ahead.lock);
            }
            ahead.waiting_for = 0;
        }
        if (job.state == JobState::done) {
            out = &ahead.listings[job.listing];
            job.state = JobState::queued;  // the listing is the caller's now, not the ring's
            job.listing = -1;
            ahead.head = found + 1;
            if (ahead.next < ahead.head) ahead.next = ahead.head;
        } else {
            // Still waiting for a worker: the caller reads it as soon as a worker could.
            drop_until(found + 1);
        }
    }
    return out;
}

}  // namespace

const RawListing* dos_read_ahead_claim(uint64_t device, uint64_t inode) {
    pthread_mutex_lock(&ahead.lock);
    uint64_t found = 0;
    for (uint64_t seq = ahead.head; seq < ahead.tail && found == 0; ++seq) {
        const Job& job = job_ring[seq % AHEAD_JOBS];
        if (job.device == device && job.inode == inode) found = seq;
    }
    const RawListing* out = claim_request(found);
    pthread_mutex_unlock(&ahead.lock);
    return out;
}

const RawListing* dos_read_ahead_claim_below(const DirIdentity& parent, const char* host, int* fd) {
    *fd = -1;
    if (ahead.head == ahead.tail) return nullptr;  // head and tail move only on this thread
    pthread_mutex_lock(&ahead.lock);
    uint64_t found = 0;
    for (uint64_t seq = ahead.head; seq < ahead.tail && found == 0; ++seq) {
        const Job& job = job_ring[seq % AHEAD_JOBS];
        if (job.parent_id.inode == parent.inode && job.parent_id.device == parent.device &&
            std::strcmp(job.host, host) == 0)
            found = seq;
    }
    const uint64_t device = found != 0 ? job_ring[found % AHEAD_JOBS].device : 0;
    const uint64_t inode = found != 0 ? job_ring[found % AHEAD_JOBS].inode : 0;
    const RawListing* out = claim_request(found);
    pthread_mutex_unlock(&ahead.lock);
    // The claimed listing is this thread's alone: its descriptor may change hands without the lock.
    if (out != nullptr && out->opened && out->error == 0 && out->fd >= 0 && out->device == device &&
        out->inode == inode) {
        RawListing& mine = ahead.listings[out - ahead.listings];
        *fd = mine.fd;
        mine.fd = -1;
    }
    return out;
}

namespace {
StatShare posted;  // the stats dos_read_ahead_stat_begin shared out
}  // namespace

void dos_read_ahead_stat_begin(int fd, const char* names, NameEntry* entries, uint32_t count,
                               ListedDirectory* dirs, uint32_t dirs_room) {
    StatShare& share = posted;
    share.calls = dos_host;
    share.fd = fd;
    share.names = names;
    share.entries = entries;
    share.raw = nullptr;
    share.count = count;
    share.chunk = STAT_SHARE_CHUNK;
    share.dirs = dirs;
    share.dirs_room = dirs_room;
    share.next.store(0, std::memory_order_relaxed);
    share.dirs_used.store(0, std::memory_order_relaxed);
    share.joined = 0;
    share.read = EntryRead{};
    if (count > STAT_SHARE_CHUNK && chosen_threads() > 1) {
        if (ahead.running < chosen_threads()) grow_pool(chosen_threads());
        pthread_mutex_lock(&ahead.lock);
        ahead.share = &share;
        wake_workers(int((count - 1) / STAT_SHARE_CHUNK));
        pthread_mutex_unlock(&ahead.lock);
    }
}

uint32_t dos_read_ahead_stat_end(EntryRead* read) {
    StatShare& share = posted;
    stat_chunks(share, dos.local, read);
    if (ahead.share == &share) {
        // Every entry is claimed: the workers that took some finish theirs.
        pthread_mutex_lock(&ahead.lock);
        while (share.joined > 0) pthread_cond_wait(&ahead.done, &ahead.lock);
        ahead.share = nullptr;
        pthread_mutex_unlock(&ahead.lock);
    }
    ahead.tally.stats.fetch_add(share.read.stats, std::memory_order_relaxed);
    dos_keep_stat_error(&read->stat_error, share.read.stat_error);
    const uint32_t noted = share.dirs_used.load(std::memory_order_relaxed);
    return noted < share.dirs_room ? noted : share.dirs_room;
}

uint32_t dos_read_ahead_stat(int fd, const char* names, NameEntry* entries, uint32_t count,
                             ListedDirectory* dirs, uint32_t dirs_room, EntryRead* read) {
    dos_read_ahead_stat_begin(fd, names, entries, count, dirs, dirs_room);
    return dos_read_ahead_stat_end(read);
}

void dos_read_ahead_release(const RawListing* listing) {
    pthread_mutex_lock(&ahead.lock);
    free_listing(int(listing - ahead.listings));
    wake_workers(1);
    pthread_mutex_unlock(&ahead.lock);
}

void dos_read_ahead_close(int fd) {
    if (fd < 0) return;
    if (ahead.running > 0) {
        pthread_mutex_lock(&ahead.lock);
        const bool taken = ahead.close_count < CLOSES_HELD;
        if (taken) {
            ahead.closes[ahead.close_count++] = {fd, dos_host.close};
            wake_workers(1);
        }
        pthread_mutex_unlock(&ahead.lock);
        if (taken) return;
    }
    dos_host.close(fd);
}

// head and tail move only on the caller's thread, which may look at them without the lock.
void dos_read_ahead_drop() {
    if (ahead.head == ahead.tail) return;
    pthread_mutex_lock(&ahead.lock);
    drop_everything();
    pthread_mutex_unlock(&ahead.lock);
}

void dos_read_ahead_fall_back() {
    dos_quiesce_read_ahead();
    if (ahead.running > 0) stop_pool();
    ahead.chosen = 1;
}

void dos_quiesce_read_ahead() {
    if (ahead.running == 0) return;  // no worker has ever run: nothing can be under way
    pthread_mutex_lock(&ahead.lock);
    drop_everything();
    // A descriptor handed over is closed before this returns, by its worker or here.
    close_pending();
    ahead.waiting_for_all = true;
    while (ahead.reading > 0) pthread_cond_wait(&ahead.done, &ahead.lock);
    ahead.waiting_for_all = false;
    pthread_mutex_unlock(&ahead.lock);
}

void dos_read_ahead_reset() {
    dos_quiesce_read_ahead();
    pthread_mutex_lock(&ahead.lock);
    ++ahead.clock_epoch;
    pthread_mutex_unlock(&ahead.lock);
    ahead.chosen = 0;
    ahead.tally.clear();
}

DosCounters dos_read_ahead_counters() {
    return ahead.tally.counters();
}

void dos_set_read_ahead(int threads) {
    ahead.wanted = threads < 0 ? 0 : threads > AHEAD_THREADS_MAX ? AHEAD_THREADS_MAX : threads;
    ahead.chosen = 0;
    if (ahead.running > chosen_threads()) stop_pool();
}

int dos_read_ahead_threads() {
    return chosen_threads();
}

int dos_disk_walk_threads() {
    return threads_wanted(AHEAD_THREADS_MAX);
}
