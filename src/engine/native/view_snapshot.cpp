// The snapshot's copy runs on the main thread against the very view the command looked up; the
// buffer travels back through a one-slot hand-off that the command awaits with a bound.
#include "engine/native/view_snapshot.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "base/base64.h"
#include "desk/zv.h"
#include "engine/native/state.h"
#include "engine/native/view_end.h"

namespace engine {
namespace {

// Filled once by the main-thread job; the waiter may already have given up.
struct Slot {
    std::mutex mutex;
    std::condition_variable filled;
    std::optional<std::vector<uint8_t>> picture;
};

// The record of the open view under the id while it is still the one looked up first.
bool still_open(Engine& engine, const std::string& id, zv* handle,
                const std::shared_ptr<ViewShared>& shared) {
    auto views = engine.views.lock();
    const auto it = views->find(id);
    return it != views->end() && it->second.handle == handle && it->second.shared == shared;
}

}  // namespace

std::string jpeg_data_url(std::span<const uint8_t> bytes) {
    return "data:image/jpeg;base64," + base::to_base64(bytes);
}

Result<std::optional<std::string>> engine_snapshot(Binding& b, const std::string& id,
                                                   const ViewWallpaper& wallpaper) {
    zv* handle = nullptr;
    std::shared_ptr<ViewShared> shared;
    {
        auto views = b.engine.views.lock();
        const auto it = views->find(id);
        if (it == views->end()) return Error{std::string(kNoSuchSession)};
        handle = it->second.handle;
        shared = it->second.shared;
    }
    auto slot = std::make_shared<Slot>();
    Engine* engine = &b.engine;
    ViewWallpaper copy = wallpaper ? wallpaper : ViewWallpaper(zv_wallpaper);
    const auto refused = b.app.post([slot, engine, id, handle, shared, copy] {
        std::vector<uint8_t> buffer(kSnapshotBytes, 0);
        size_t n = 0;
        // Held here, the record's address cannot come back for a view opened since.
        if (handle != nullptr && still_open(*engine, id, handle, shared))
            n = std::min(copy(handle, buffer.data(), buffer.size()), kSnapshotBytes);
        buffer.resize(n);
        {
            std::lock_guard hold(slot->mutex);
            slot->picture = std::move(buffer);
        }
        slot->filled.notify_all();
    });
    if (refused) return Error{*refused};

    const base::Timer& timer = timer_of(b.services.get());
    const uint64_t deadline = timer.clock().now_us() + kSnapshotWaitUs;
    std::vector<uint8_t> picture;
    {
        std::unique_lock hold(slot->mutex);
        while (!slot->picture && timer.clock().now_us() < deadline)
            timer.wait_until(slot->filled, hold, deadline);
        if (slot->picture) picture = std::move(*slot->picture);
    }
    if (picture.empty()) return std::optional<std::string>();
    return std::optional<std::string>(jpeg_data_url(picture));
}

}  // namespace engine
