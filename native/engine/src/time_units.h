#pragma once
// Engine times are microseconds of the monotonic clock.
#include <cstdint>

namespace zn {

constexpr uint64_t kMs = 1000;
constexpr uint64_t kSec = 1'000'000;

// Time from then to now, 0 when then is later (a time read on another thread may lie a little
// after the turn's own).
inline uint64_t since(uint64_t now, uint64_t then) { return now > then ? now - then : 0; }

}  // namespace zn
