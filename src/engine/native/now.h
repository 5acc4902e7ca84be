#pragma once
// The binding's wall-clock readings in whole seconds.
#include <cstdint>
#include <string>

namespace engine {

// Unix seconds; 0 when the clock is set before 1970.
uint64_t unix_now();

// unix_now() as "YYYY-MM-DDTHH:MM:SSZ" in UTC.
std::string now_iso();

}  // namespace engine
