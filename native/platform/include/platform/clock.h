#pragma once
// The seam's clock is base::Clock: the monotonic microseconds every backend and driver reads,
// and base::ManualClock for virtual time in the headless backends and tests. Portable logic never
// reads it; it takes `now_us` from its driver.
#include "base/clock.h"

namespace platform {

using Clock = base::Clock;

}  // namespace platform
