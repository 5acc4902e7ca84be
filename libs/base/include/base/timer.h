#pragma once
// Timed waits against an injectable clock: code that sleeps until a deadline waits through a
// Timer, so that tests run it on virtual time (a timer that wakes its waiters when the test moves
// its clock) and the program on the real one.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/clock.h"

namespace base {

class Timer {
  public:
    virtual ~Timer() = default;

    // The clock deadlines are read on.
    virtual const Clock& clock() const = 0;
    // Called with lock held on the mutex that guards what cv announces; returns with it held
    // once cv is notified, the clock has reached deadline_us, or spuriously. Callers loop on
    // their own condition and the clock.
    virtual void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            uint64_t deadline_us) const = 0;
};

// Real time: waits for as long as the clock says is left until the deadline.
class SystemTimer final : public Timer {
  public:
    explicit SystemTimer(const Clock& clock = SystemClock::instance()) : clock_(clock) {}

    const Clock& clock() const override { return clock_; }
    void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    uint64_t deadline_us) const override;

  private:
    const Clock& clock_;
};

}  // namespace base
