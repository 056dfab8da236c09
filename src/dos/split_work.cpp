// Work over a range of items split among a few short-lived threads: the stats of a batch of
// directories, for the classic stale-index check (entry_paths.cpp).
#include <pthread.h>

#include "dos/dos_internal.h"
#include "dos/thread_start.h"

namespace {

struct SliceRun {
    WorkSlice slice;
    SliceRoutine work;
};

void* run_slice(void* run) {
    const SliceRun& r = *static_cast<SliceRun*>(run);
    r.work(r.slice);
    return nullptr;
}

}  // namespace

void dos_split_work(int fd, uint32_t from, uint32_t to, int parts, SliceRoutine work) {
    if (parts < 1) parts = 1;
    if (parts > SPLIT_THREADS_MAX) parts = SPLIT_THREADS_MAX;
    SliceRun runs[SPLIT_THREADS_MAX];
    const uint64_t count = to - from;
    for (int t = 0; t < parts; ++t)
        runs[t] = {{fd, from + uint32_t(count * uint64_t(t) / uint64_t(parts)),
                    from + uint32_t(count * uint64_t(t + 1) / uint64_t(parts))},
                   work};
    pthread_t threads[SPLIT_THREADS_MAX];
    bool started[SPLIT_THREADS_MAX] = {};
    // The threads start with every signal blocked, so that signals reach the main thread.
    {
        ThreadStart quiet(64u << 10);
        for (int t = 1; t < parts; ++t) started[t] = quiet.start(&threads[t], run_slice, &runs[t]);
    }
    work(runs[0].slice);
    for (int t = 1; t < parts; ++t) {
        if (started[t])
            pthread_join(threads[t], nullptr);
        else
            work(runs[t].slice);  // a thread that could not start leaves its slice to the caller
    }
}
