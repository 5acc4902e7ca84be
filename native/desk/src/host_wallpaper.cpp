// The host's desktop picture.
#include "desk/host_wallpaper.h"

#include <cstring>

namespace desk {

// Hands out an encoded picture from a cache guarded by mu_ and asks for a new one when it is
// missing or too old. The caller gets what is stored at once, possibly nothing, and running_ lets
// one refresh through at a time. own() keeps a separate single result under own_mu_.
std::optional<std::vector<uint8_t>> HostWallpaper::for_viewer() {
    std::optional<std::vector<uint8_t>> out;
    bool stale;
    {
        std::lock_guard hold(mu_);
        stale = !made_ || clock_.now_us() - made_us_ > kMaxAgeUs || picture_.empty();
        if (!picture_.empty()) out = picture_;
    }
    // Called with mu_ released, because store() locks it too.
    if (stale) refresh();
    return out;
}

void HostWallpaper::refresh() {
    if (running_.exchange(true)) return;
    spawn_([this] {
        // The full quality: no byte limit.
        store(encode_(kSide, 0));
        running_.exchange(false);
    });
}

void HostWallpaper::store(std::optional<std::vector<uint8_t>> picture) {
    std::lock_guard hold(mu_);
    if (picture && !picture->empty()) picture_ = std::move(*picture);
    // Stamped on failure as well: an old picture stays and is not retried until it ages again.
    made_us_ = clock_.now_us();
    made_ = true;
}

size_t HostWallpaper::own(uint8_t* buffer, size_t capacity) {
    if (buffer == nullptr || capacity == 0) return 0;
    const auto id = identify_();
    if (!id) return 0;
    const std::string key = *id + "|" + std::to_string(capacity);
    std::lock_guard hold(own_mu_);
    if (key != own_key_) {
        // A failure is kept as an empty result, so it is not repeated until the id or capacity
        // changes.
        own_ = encode_(kOwnSide, capacity).value_or(std::vector<uint8_t>{});
        own_key_ = key;
    }
    if (own_.empty() || own_.size() > capacity) return 0;
    std::memcpy(buffer, own_.data(), own_.size());
    return own_.size();
}

}  // namespace desk
