// The hub's rumble: one order at a time on the controller in use, at most a second long, and a
// safety lock while a rumble that would not stop is still running.
#include <algorithm>

#include "ac_hub.h"

namespace desk {

// Keeps rumble to one order at a time by recording a lease with a deadline for each order the
// controller accepts. Before a new order, and before the controller closes, unexpired leases are
// stopped; when a stop fails, new orders are locked out until that lease's deadline. rumble checks
// the client's right to the device on the hub's queue and then goes through play. The rest makes
// the process's shared hub and forwards calls that accept a null client.
void AcHub::stop_output() {
    const uint64_t now = now_ms();
    std::vector<Lease> kept;
    for (const Lease& lease : leases_) {
        if (lease.deadline_ms <= now) continue;
        if (controller_ && controller_->rumble(0, 0, 0)) continue;
        // It may run on until its deadline: start nothing new before then.
        blocked_until_ms_ = std::max(blocked_until_ms_, lease.deadline_ms);
        // Kept so that the next call tries the stop again while this controller is open.
        if (controller_) kept.push_back(lease);
    }
    leases_ = std::move(kept);
}

bool AcHub::play(int large, int small, uint32_t ms) {
    stop_output();
    if (now_ms() < blocked_until_ms_) return false;
    // Zero strength is a plain stop, already done above, and counts as success. Strength with 0 ms
    // does too, though rumble turns that order away before it gets here.
    if ((large == 0 && small == 0) || ms < 1 || ms > kMostRumbleMs) return ms <= kMostRumbleMs;
    if (!output_) return true;
    // 257 stretches a byte over the full 16 bits: 255 becomes 65535 and 128 becomes 32896.
    const uint16_t low = uint16_t(large * 257), high = uint16_t(small * 257);
    if (!controller_->rumble(low, high, ms)) {
        stop_output();
        return false;
    }
    leases_.push_back({now_ms() + ms});
    schedule_pump(kFastPumpUs);
    return true;
}

int AcHub::rumble(AcClient* client, uint64_t device, int large, int small, uint32_t ms) {
    if (client == nullptr || device == 0) return 0;
    large = std::clamp(large, 0, 255);
    small = std::clamp(small, 0, 255);
    int result = 0;
    sync([&] {
        if (!client->registered || owner_ != client || device != device_ || !output_) return;
        // A malformed order still silences what is playing, but reports 0.
        if (ms > kMostRumbleMs || (ms == 0 && (large != 0 || small != 0))) {
            stop_output();
            return;
        }
        if (play(large, small, ms))
            result = 1;
        else if (now_ms() >= blocked_until_ms_)
            result = -1;
    });
    return result;
}

std::shared_ptr<AcHub> ac_process_hub(
    platform::Executor& executor,
    const std::function<std::unique_ptr<platform::Controllers>()>& make_backend,
    const AppActiveWatch& watch_app_active) {
    static std::mutex mu;
    // Weak, so the hub lives as long as its clients and other holders, not until the process ends.
    static std::weak_ptr<AcHub> hub;
    static platform::Executor* made_for = nullptr;
    std::lock_guard lock(mu);
    auto held = hub.lock();
    if (held && made_for == &executor) return held;
    auto backend = make_backend ? make_backend() : nullptr;
    // Without a backend there is no hub; ac_new then returns null, which the calls below accept.
    if (!backend) return nullptr;
    held = std::make_shared<AcHub>(executor.make_queue("app.halvane.desktop.apple-controller"),
                                   std::move(backend), executor.clock());
    if (watch_app_active) {
        // The hub owns this watch, so a strong reference here would form a cycle and keep it alive
        // for good.
        held->app_watch = watch_app_active([weak = std::weak_ptr<AcHub>(held)](bool active) {
            if (auto h = weak.lock()) h->set_app_active(active);
        });
    }
    hub = held;
    made_for = &executor;
    return held;
}

}  // namespace desk

namespace desk {

AcClient* ac_new(const std::shared_ptr<AcHub>& hub, const AcCallbacks& callbacks, void* user) {
    return hub ? hub->add(callbacks, user) : nullptr;
}

void ac_set_active(AcClient* client, bool active) {
    if (client != nullptr) client->hub->set_active(client, active);
}

void ac_perform(AcClient* client, std::function<void()> job) {
    if (client != nullptr) client->hub->perform(client, std::move(job));
}

int ac_rumble(AcClient* client, uint64_t device, int large, int small, uint32_t ms) {
    return client != nullptr ? client->hub->rumble(client, device, large, small, ms) : 0;
}

}  // namespace desk
