// The services' keychain and timer, with the system's as the fallback.
#include "engine/native/services.h"

#include <condition_variable>
#include <mutex>

namespace engine {

const base::Timer& timer_of(const Services* services) {
    static const base::SystemTimer system;
    return services && services->timer ? *services->timer : system;
}

void pause_for(const base::Timer& timer, uint64_t us) {
    // Shared and never destroyed: a timer may still notify a waiter that has just left.
    static auto* mutex = new std::mutex;
    static auto* never = new std::condition_variable;
    std::unique_lock hold(*mutex);
    const uint64_t deadline = timer.clock().now_us() + us;
    while (timer.clock().now_us() < deadline) timer.wait_until(*never, hold, deadline);
}

account::keychain::SecretAccess& keychain_of(const Services* services) {
    static account::keychain::OsAccess system;
    return services && services->keychain ? *services->keychain : system;
}

}  // namespace engine
