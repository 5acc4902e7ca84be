#pragma once
// The viewer's timers on its executor: a one-shot timer on a serial queue that every arming
// pushes back (the present timer), and a repeating main-thread timer (the pad timer).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/executor.h"

namespace desk {

class QueueTimer : public std::enable_shared_from_this<QueueTimer> {
  public:
    QueueTimer(std::shared_ptr<platform::SerialQueue> queue, std::function<void()> fire);
    // Fires once, `delay_us` from now, on the queue; an earlier arming that has not fired yet
    // never will. Any thread.
    void arm(uint64_t delay_us);
    // Nothing fires after this returns (except a firing already running). Any thread.
    void cancel();

  private:
    std::mutex mu_;
    std::weak_ptr<platform::SerialQueue> queue_;
    std::function<void()> fire_;
    uint64_t armed_ = 0;  // which arming may fire
    bool cancelled_ = false;
};

class MainTicker : public std::enable_shared_from_this<MainTicker> {
  public:
    MainTicker(platform::Executor& executor, uint64_t period_us, std::function<void()> tick);
    void start();
    // Main thread: no tick runs after this.
    void stop();

  private:
    void schedule();

    platform::Executor& executor_;
    uint64_t period_us_;
    std::function<void()> tick_;
    bool running_ = false;
};

}  // namespace desk
