// Rows of items worked in small pieces by a few threads kept for a whole task, and by the caller
// while it waits for a row: the stats of the directories of a tree, one row of children after
// another, for the whole-tree stale-index check (tree_stamps.cpp).
#include <pthread.h>

#include "dos/dos_internal.h"
#include "dos/thread_start.h"

namespace {

constexpr uint32_t ROW_PIECE = 32;  // items a thread takes from a row at a time

struct Row {
    int fd = -1;
    uint32_t next = 0;  // the first item no thread has taken yet
    uint32_t end = 0;
    uint32_t left = 0;  // items taken or not whose work is not done
};

// The rows put and not yet finished by the caller, oldest first, in a ring; every field below
// `lock` is read and written under it.
struct WorkRows {
    SliceRoutine work = nullptr;
    pthread_t threads[WORK_ROWS_THREADS_MAX] = {};
    int started = 0;
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake = PTHREAD_COND_INITIALIZER;  // a row put, or the end
    pthread_cond_t done = PTHREAD_COND_INITIALIZER;  // a row worked whole
    Row rows[WORK_ROWS_MAX] = {};
    uint32_t oldest = 0;  // counts of rows finished and put; the ring index is the count's rest
    uint32_t put = 0;
    bool ending = false;
};
constinit WorkRows work_rows{};

// The next piece of the oldest row with items not taken, under the lock: false when none.
bool take_piece(WorkSlice* piece, Row** from) {
    for (uint32_t k = work_rows.oldest; k != work_rows.put; ++k) {
        Row& row = work_rows.rows[k % WORK_ROWS_MAX];
        if (row.next == row.end) continue;
        const uint32_t n = row.end - row.next < ROW_PIECE ? row.end - row.next : ROW_PIECE;
        *piece = {row.fd, row.next, row.next + n};
        row.next += n;
        *from = &row;
        return true;
    }
    return false;
}

// Works one piece outside the lock and counts it done, under the lock again.
void work_piece(const WorkSlice& piece, Row* row) {
    pthread_mutex_unlock(&work_rows.lock);
    work_rows.work(piece);
    pthread_mutex_lock(&work_rows.lock);
    row->left -= piece.to - piece.from;
    if (row->left == 0) pthread_cond_signal(&work_rows.done);
}

void* run_rows(void*) {
    pthread_mutex_lock(&work_rows.lock);
    while (!work_rows.ending) {
        WorkSlice piece;
        Row* row;
        if (take_piece(&piece, &row))
            work_piece(piece, row);
        else
            pthread_cond_wait(&work_rows.wake, &work_rows.lock);
    }
    pthread_mutex_unlock(&work_rows.lock);
    return nullptr;
}

}  // namespace

void dos_rows_begin(int threads, SliceRoutine work) {
    work_rows.work = work;
    work_rows.oldest = work_rows.put = 0;
    work_rows.ending = false;
    work_rows.started = 0;
    if (threads > WORK_ROWS_THREADS_MAX) threads = WORK_ROWS_THREADS_MAX;
    // The threads start with every signal blocked, so that signals reach the main thread; one
    // that cannot be started leaves its share to the others and the caller.
    ThreadStart quiet(64u << 10);
    for (int t = 1; t < threads; ++t)
        if (quiet.start(&work_rows.threads[work_rows.started], run_rows, nullptr)) ++work_rows.started;
}

void dos_rows_put(int fd, uint32_t from, uint32_t to) {
    pthread_mutex_lock(&work_rows.lock);
    Row& row = work_rows.rows[work_rows.put % WORK_ROWS_MAX];
    row = Row{fd, from, to, to - from};
    ++work_rows.put;
    // One piece wakes one thread; a longer row every thread.
    if (to - from > ROW_PIECE)
        pthread_cond_broadcast(&work_rows.wake);
    else
        pthread_cond_signal(&work_rows.wake);
    pthread_mutex_unlock(&work_rows.lock);
}

void dos_rows_finish() {
    pthread_mutex_lock(&work_rows.lock);
    if (work_rows.oldest != work_rows.put) {
        Row& row = work_rows.rows[work_rows.oldest % WORK_ROWS_MAX];
        while (row.left > 0) {
            WorkSlice piece;
            Row* from;
            if (take_piece(&piece, &from))
                work_piece(piece, from);
            else
                pthread_cond_wait(&work_rows.done, &work_rows.lock);
        }
        ++work_rows.oldest;
    }
    pthread_mutex_unlock(&work_rows.lock);
}

void dos_rows_end() {
    while (work_rows.oldest != work_rows.put) dos_rows_finish();
    pthread_mutex_lock(&work_rows.lock);
    work_rows.ending = true;
    pthread_cond_broadcast(&work_rows.wake);
    pthread_mutex_unlock(&work_rows.lock);
    for (int t = 0; t < work_rows.started; ++t) pthread_join(work_rows.threads[t], nullptr);
    work_rows.started = 0;
}
