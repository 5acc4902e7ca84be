#pragma once
// A timer on virtual time: waits end when the test moves the clock past their deadline (or when
// their own condition variable is notified), and the test can wait until code under test is
// waiting, so that every step of a timed loop is taken in order without a real sleep.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "base/timer.h"

namespace test_support {

class ManualTimer final : public base::Timer {
  public:
    explicit ManualTimer(base::ManualClock& clock) : clock_(clock) {}

    const base::Clock& clock() const override { return clock_; }

    void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    uint64_t deadline_us) const override {
        const Waiter me{&cv, lock.mutex(), deadline_us};
        {
            std::lock_guard hold(mutex_);
            waiters_.push_back(me);
            ++waits_;
        }
        changed_.notify_all();
        // Registered before the clock is read: an advance after this read finds the waiter and
        // notifies it under its own mutex, which this thread holds until it waits.
        if (clock_.now_us() < deadline_us) cv.wait(lock);
        std::lock_guard hold(mutex_);
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), me));
    }

    // Moves the clock and wakes every waiter.
    void advance_us(uint64_t us) {
        clock_.advance_us(us);
        std::vector<Waiter> now;
        {
            std::lock_guard hold(mutex_);
            now = waiters_;
        }
        for (const auto& w : now) {
            std::lock_guard hold(*w.mutex);
            w.cv->notify_all();
        }
    }

    // Waits (up to a generous real-time limit) until the count of waits begun reaches n and a
    // waiter is waiting; false on the limit.
    bool await_waits(uint64_t n, std::chrono::seconds limit = std::chrono::seconds(10)) const {
        std::unique_lock hold(mutex_);
        return changed_.wait_for(hold, limit, [&] { return waits_ >= n && !waiters_.empty(); });
    }

    uint64_t waits() const {
        std::lock_guard hold(mutex_);
        return waits_;
    }

  private:
    struct Waiter {
        std::condition_variable* cv;
        std::mutex* mutex;
        uint64_t deadline_us;
        bool operator==(const Waiter&) const = default;
    };

    base::ManualClock& clock_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::vector<Waiter> waiters_;
    mutable uint64_t waits_ = 0;
};

}  // namespace test_support
