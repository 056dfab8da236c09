// The threads that run the parts of a split run (parts.h): started at the first run that needs
// them, every signal blocked, and woken for each run through one lock and two conditions.
#include "dos/parts.h"

#include <pthread.h>
#include <sched.h>

#include <cstdlib>

#include "dos/thread_start.h"

namespace {

struct PartsPool {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t go = PTHREAD_COND_INITIALIZER;    // a run was handed out, or stop
    pthread_cond_t done = PTHREAD_COND_INITIALIZER;  // a part of the run finished
    pthread_t threads[PARTS_MAX] = {};
    int running = 0;  // threads started
    int wanted = 0;   // the test seam: 0 for the default rule
    int cores = 0;    // the cores this process may run on, once asked
    PartRoutine routine = nullptr;
    int parts = 0;     // parts of the run under way
    int next = 0;      // the next part nobody has taken
    int finished = 0;  // parts of the run done
    bool stop = false;
};
PartsPool pool{};

// Takes and runs parts of the current run until none is left; called with the lock held, returns
// with it held.
void run_untaken() {
    while (pool.next < pool.parts) {
        const int part = pool.next++;
        const PartRoutine routine = pool.routine;
        const int parts = pool.parts;
        pthread_mutex_unlock(&pool.lock);
        routine(part, parts);
        pthread_mutex_lock(&pool.lock);
        if (++pool.finished == pool.parts) pthread_cond_broadcast(&pool.done);
    }
}

void* worker(void*) {
    pthread_mutex_lock(&pool.lock);
    for (;;) {
        while (!pool.stop && pool.next >= pool.parts) pthread_cond_wait(&pool.go, &pool.lock);
        if (pool.stop) break;
        run_untaken();
    }
    pthread_mutex_unlock(&pool.lock);
    return nullptr;
}

// Starts threads until `count` are running (the lock held); stops at the first that fails.
void start_threads(int count) {
    if (count > PARTS_MAX) count = PARTS_MAX;
    if (pool.running >= count) return;
    ThreadStart quiet(256u << 10);
    while (pool.running < count && quiet.start(&pool.threads[pool.running], worker, nullptr)) ++pool.running;
}

}  // namespace

int dos_parts_wanted() {
    int n = pool.wanted;
    if (n <= 0) {
        if (const char* text = std::getenv("DELVEX_THREADS"); text != nullptr && text[0] != '\0') {
            char* end = nullptr;
            const long asked = std::strtol(text, &end, 10);
            if (*end == '\0' && asked >= 1) n = asked > PARTS_MAX ? PARTS_MAX : int(asked);
        }
    }
    if (n <= 0) {
        // The cores are asked once: a search asks for its parts every time.
        if (pool.cores == 0) {
            cpu_set_t cores;
            CPU_ZERO(&cores);
            pool.cores = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
        }
        n = pool.cores;
    }
    return n < 1 ? 1 : n > PARTS_MAX ? PARTS_MAX : n;
}

void dos_run_parts(int parts, PartRoutine routine) {
    if (parts < 1) parts = 1;
    if (parts > PARTS_MAX) parts = PARTS_MAX;
    if (parts == 1) {
        routine(0, 1);
        return;
    }
    pthread_mutex_lock(&pool.lock);
    // The caller runs a part itself: one thread fewer than parts is enough.
    start_threads(parts - 1);
    pool.routine = routine;
    pool.parts = parts;
    pool.finished = 0;
    pool.next = 1;
    if (pool.running > 0) pthread_cond_broadcast(&pool.go);
    pthread_mutex_unlock(&pool.lock);
    routine(0, parts);
    pthread_mutex_lock(&pool.lock);
    ++pool.finished;
    run_untaken();
    while (pool.finished < pool.parts) pthread_cond_wait(&pool.done, &pool.lock);
    pool.parts = 0;
    pool.next = 0;
    pthread_mutex_unlock(&pool.lock);
}

void dos_set_parts(int parts) {
    pool.wanted = parts < 0 ? 0 : parts;
}

void dos_stop_parts() {
    pthread_mutex_lock(&pool.lock);
    pool.stop = true;
    pthread_cond_broadcast(&pool.go);
    pthread_mutex_unlock(&pool.lock);
    for (int i = 0; i < pool.running; ++i) pthread_join(pool.threads[i], nullptr);
    pthread_mutex_lock(&pool.lock);
    pool.running = 0;
    pool.stop = false;
    pthread_mutex_unlock(&pool.lock);
}
