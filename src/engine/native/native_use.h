#pragma once
// The native host context for one call into it that must not overlap the stop, which frees the
// context once it has cleared HostShared::host under native_calls.
#include <mutex>

#include "engine/native/host_callbacks.h"
#include "engine/native/state.h"

namespace engine {

class NativeUse {
  public:
    // Holds native_calls, except on the host's own engine thread inside a callback: the stop
    // joins that thread before it frees anything, and the endpoint lock it holds comes after
    // native_calls.
    explicit NativeUse(HostShared& shared) {
        if (!in_host_callback()) hold_ = std::unique_lock(shared.native_calls);
        handle_ = *shared.host.lock();
    }
    // Null once the host has stopped.
    zh* handle() const { return handle_; }

  private:
    std::unique_lock<std::mutex> hold_;
    zh* handle_ = nullptr;
};

// The started host's record, looked up under the host lock and let go at once: a call into the
// native host waits for the endpoint's lock, which the engine thread holds through a storm of
// requests, and must not keep every other command from the host lock meanwhile (NativeUse keeps
// the stop out instead). Null when no host runs; the record itself is never freed.
inline HostShared* started_host(Engine& engine) {
    auto slot = engine.host.lock();
    if (!*slot || (*slot)->handle == nullptr) return nullptr;
    return (*slot)->shared;
}

}  // namespace engine
