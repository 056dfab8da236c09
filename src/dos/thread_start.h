// Starting the drive's own threads: every signal blocked on them, so that a signal that ends the
// process runs its handler (the rollback) on the thread that started them, and a stack of the
// size the work needs.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <cstddef>

// Blocks every signal on the calling thread while it lives, so that the threads it starts begin
// with all of them blocked; the caller's mask comes back when it goes.
struct ThreadStart {
    explicit ThreadStart(size_t stack_bytes) {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, stack_bytes);
    }
    ~ThreadStart() {
        pthread_attr_destroy(&attributes);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    ThreadStart(const ThreadStart&) = delete;
    ThreadStart& operator=(const ThreadStart&) = delete;

    // Whether a thread running `run(arg)` started.
    bool start(pthread_t* thread, void* (*run)(void*), void* arg) {
        return pthread_create(thread, &attributes, run, arg) == 0;
    }

    sigset_t before;
    pthread_attr_t attributes;
};
