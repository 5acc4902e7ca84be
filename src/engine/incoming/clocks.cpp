// The clocks incoming requests are timed by.
#include "engine/incoming/clocks.h"

#include <chrono>
#include <mutex>

#include "zn/zn.h"

namespace engine::incoming {
namespace {

// Hands out both clock readings together, from the installed source if there is one and otherwise
// from the engine and system clocks, with one mutex guarding the source.
std::mutex g_lock;
std::function<Clocks()> g_source;

uint64_t wall_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

}  // namespace

Clocks read_clocks() {
    {
        std::lock_guard hold(g_lock);
        // The source runs with the lock held, so it must not call read_clocks or set_clock_source:
        // the mutex is not recursive.
        if (g_source) return g_source();
    }
    return {zn_now_us(), wall_ms()};
}

void set_clock_source(std::function<Clocks()> source) {
    std::lock_guard hold(g_lock);
    g_source = std::move(source);
}

}  // namespace engine::incoming
