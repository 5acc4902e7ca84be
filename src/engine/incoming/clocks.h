#pragma once
// The clocks incoming requests are timed by: the engine's monotonic microseconds and the wall
// clock in milliseconds. Tests on the simulated network hand in the simulation's.
#include <functional>

#include "engine/incoming/arrival.h"

namespace engine::incoming {

// Both readings now; the wall clock reads 0 before 1970.
Clocks read_clocks();

// Replaces the readings process-wide; an empty function restores the real clocks.
void set_clock_source(std::function<Clocks()> source);

}  // namespace engine::incoming
