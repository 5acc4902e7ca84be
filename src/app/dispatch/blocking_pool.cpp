// The growing pool of blocking steps.
#include "app/dispatch/blocking_pool.h"

namespace app::dispatch {

BlockingPool::~BlockingPool() {
    std::vector<std::thread> workers;
    {
        std::lock_guard hold(mutex_);
        closing_ = true;
        // Swapped out so that the joins run without the mutex, which each worker needs in order to
        // leave work().
        workers.swap(workers_);
    }
    ready_.notify_all();
    for (auto& w : workers) w.join();
}

void BlockingPool::submit(std::function<void()> step) {
    std::lock_guard hold(mutex_);
    if (closing_) return;
    // With one idle worker and one step already queued, this makes two: 1 >= 2 fails and a thread
    // starts.
    steps_.push_back(std::move(step));
    // Every idle worker may already be promised to a step queued before this one.
    if (idle_ >= steps_.size()) {
        ready_.notify_one();
        return;
    }
    workers_.emplace_back([this] { work(); });
}

size_t BlockingPool::threads() const {
    std::lock_guard hold(mutex_);
    return workers_.size();
}

void BlockingPool::work() {
    std::unique_lock hold(mutex_);
    for (;;) {
        if (steps_.empty()) {
            // Checked only on an empty queue, so steps queued before closing still run.
            if (closing_) return;
            ++idle_;
            ready_.wait(hold, [this] { return closing_ || !steps_.empty(); });
            --idle_;
            continue;
        }
        auto step = std::move(steps_.front());
        steps_.pop_front();
        hold.unlock();
        step();
        // Destroys what the step captured while the mutex is free.
        step = nullptr;
        hold.lock();
    }
}

}  // namespace app::dispatch
