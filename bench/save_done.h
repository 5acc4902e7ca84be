#pragma once
// The end of a viewer's save, as the engine's progress callback reports it, for the benchmarks
// that time saves.
#include <condition_variable>
#include <cstdint>
#include <mutex>

struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    int code = 0;
    static void cb(void* u, int, uint64_t, uint64_t, int code, const char*) {
        if (code == 0) return;
        auto* d = static_cast<Done*>(u);
        std::lock_guard<std::mutex> hold(d->mu);
        d->done = true;
        d->code = code;
        d->cv.notify_all();
    }
};
