#pragma once
// The agent side's instants: the steady clock's, or a manual clock's in tests.
#include <chrono>

namespace mcp::sessions {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

}  // namespace mcp::sessions
