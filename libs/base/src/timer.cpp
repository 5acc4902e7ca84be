// The real-time timer.
#include "base/timer.h"

#include <chrono>

namespace base {

void SystemTimer::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                             uint64_t deadline_us) const {
    const uint64_t now = clock_.now_us();
    if (now >= deadline_us) return;
    cv.wait_for(lock, std::chrono::microseconds(deadline_us - now));
}

}  // namespace base
