// One-shot queue timers and repeating main-thread timers on the executor's delayed jobs.
#include "zv_timers.h"

#include <utility>

namespace desk {

QueueTimer::QueueTimer(std::shared_ptr<platform::SerialQueue> queue, std::function<void()> fire)
    : queue_(std::move(queue)), fire_(std::move(fire)) {}

// Arming again replaces the earlier shot: after two calls armed_ is 2, so the first job, carrying
// 1, returns without firing.
void QueueTimer::arm(uint64_t delay_us) {
    std::lock_guard lock(mu_);
    auto queue = queue_.lock();
    if (cancelled_ || !queue) return;
    const uint64_t mine = ++armed_;
    queue->post_after(delay_us, [weak = weak_from_this(), mine] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard hold(self->mu_);
            if (self->cancelled_ || self->armed_ != mine) return;
        }
        // Called outside the lock, so the callback may arm or cancel this same timer.
        self->fire_();
    });
}

// Cancelling is final, and later calls to arm do nothing.
void QueueTimer::cancel() {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    queue_.reset();
}

MainTicker::MainTicker(platform::Executor& executor, uint64_t period_us, std::function<void()> tick)
    : executor_(executor), period_us_(period_us), tick_(std::move(tick)) {}

void MainTicker::start() {
    running_ = true;
    schedule();
}

void MainTicker::stop() {
    running_ = false;
}

void MainTicker::schedule() {
    executor_.post_main_after(period_us_, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->running_) return;
        self->tick_();
        // Checked again because the tick may have called stop. The next wait starts after the tick
        // ends, so ticks never overlap.
        if (self->running_) self->schedule();
    });
}

}  // namespace desk
