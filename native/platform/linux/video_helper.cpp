/*
 * Parks one thread between jobs: run_both publishes a job under the mutex and wakes loop, does its
 * own share, then blocks until loop clears busy_.
 */
#include "video_helper.h"

namespace platform::av {

HelperThread::HelperThread() : thread_([this] { loop(); }) {}

HelperThread::~HelperThread() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void HelperThread::run_both(const std::function<void()>& mine,
                            const std::function<void()>& theirs) {
    {
        std::lock_guard lock(mutex_);
        job_ = &theirs;
        busy_ = true;
    }
    wake_.notify_one();
    mine();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return !busy_; });
}

void HelperThread::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || busy_; });
        if (stop_) return;
        const auto* job = job_;
        // The job runs unlocked, so that run_both can take the mutex and wait on done_ meanwhile.
        lock.unlock();
        (*job)();
        lock.lock();
        busy_ = false;
        job_ = nullptr;
        done_.notify_one();
    }
}

}  // namespace platform::av
