// A captured picture on its way to the viewer: the key-frame and pacing rules, the encoder that
// follows the stream and the picture size, and the encoder's output to the endpoint.
#include <future>
#include <utility>

#include "host_capture.h"
#include "host_media.h"
#include "host_parts.h"
#include "zh_state.h"

namespace desk {
namespace {

constexpr double kBacklogLimitMs = 120;
constexpr uint64_t kIdentityEveryUs = 5'000'000;
constexpr int kFps = 60;

void on_encoded(void* user, const uint8_t* data, size_t length, int key_frame, uint32_t frame,
                uint64_t capture_us) {
    auto* epoch = static_cast<HostEpoch*>(user);
    HostGuard guard(*epoch->owner, epoch->epoch);
    if (!guard || guard.host()->capture_on == 0) return;
    zn_ep_send_video_in_session(guard.host()->ep, epoch->epoch, data, length, frame,
                                key_frame ? 1 : 0, 0, capture_us);
}

std::unique_ptr<zh::PreparedEncoder> take_prepared(zh* h) {
    std::lock_guard hold(h->prepared_mu);
    return std::move(h->prepared);
}

// Frees a prepared encoder once its opening has ended.
void discard(std::unique_ptr<zh::PreparedEncoder> p) {
    if (p) vte_free(p->made.get());
}

void drop_encoder(zh* h) {
    vte_free(h->encoder);
    h->encoder = nullptr;
    h->encoder_epoch.reset();
}

// A new encoder (*made) when there is none, or the stream or the picture size changed. False when
// none can be made.
bool ensure_encoder(zh* h, uint64_t generation, uint64_t epoch, int width, int height, bool* made) {
    int w = 0, hh = 0;
    {
        std::lock_guard hold(h->geometry_mu);
        w = h->geometry.width;
        hh = h->geometry.height;
    }
    if (h->encoder != nullptr && h->encoder_generation == generation && w == width &&
        hh == height) {
        return true;
    }
    drop_encoder(h);
    *made = true;
    h->encoder_generation = generation;
    {
        std::lock_guard hold(h->geometry_mu);
        h->geometry.width = width;
        h->geometry.height = height;
    }
    std::unique_ptr<zh::PreparedEncoder> p = take_prepared(h);
    if (p && p->generation == generation && p->width == width && p->height == height) {
        h->encoder_epoch = std::move(p->epoch);
        h->encoder = p->made.get();
        if (h->encoder != nullptr) return true;
    } else {
        discard(std::move(p));
    }
    h->encoder_epoch = std::make_shared<HostEpoch>(HostEpoch{h->owner, epoch});
    h->encoder = vte_new(*h->platform.video, width, height, kFps, h->target_kbps, on_encoded,
                         h->encoder_epoch.get());
    return h->encoder != nullptr;
}

// Whether the picture is encoded, given the key frame this frame owes (taken by the caller).
bool encode(zh* h, uint64_t generation, uint64_t epoch, const platform::ScreenFrame& f, int& key) {
    if (f.status != platform::FrameStatus::kComplete &&
        !(key && f.status == platform::FrameStatus::kIdle)) {
        return false;
    }
    if (f.picture.width <= 0 || f.picture.height <= 0) return false;
    bool made = false;
    if (!ensure_encoder(h, generation, epoch, f.picture.width, f.picture.height, &made)) {
        return false;
    }
    if (made) key = 1;
    if (h->rate_changed.exchange(0)) vte_set_kbps(h->encoder, h->target_kbps);
    if (!key && zn_ep_backlog_ms(h->ep) > kBacklogLimitMs) return true;  // paced out, not owed
    const uint64_t now = host_now_us(h);
    const uint64_t last = h->identity_us;
    if (last == 0 || now - last > kIdentityEveryUs) {
        send_identity_in_session(h, epoch);
        h->identity_us = now;
    }
    ++h->frame_counter;
    return vte_encode(h->encoder, f.picture, h->frame_counter, f.capture_us, key) == 0;
}

}  // namespace

void prepare_encoder(zh* h, uint64_t generation, uint64_t epoch, int width, int height) {
    auto p = std::make_unique<zh::PreparedEncoder>();
    p->generation = generation;
    p->width = width;
    p->height = height;
    p->epoch = std::make_shared<HostEpoch>(HostEpoch{h->owner, epoch});
    p->made = std::async(std::launch::async,
                         [&video = *h->platform.video, width, height, kbps = int(h->target_kbps),
                          user = p->epoch.get()] {
                             return vte_new(video, width, height, kFps, kbps, on_encoded, user);
                         });
    std::unique_ptr<zh::PreparedEncoder> old;
    {
        std::lock_guard hold(h->prepared_mu);
        old = std::exchange(h->prepared, std::move(p));
    }
    discard(std::move(old));
}

void free_encoder(zh* h) {
    drop_encoder(h);
    discard(take_prepared(h));
}

void on_screen_frame(zh* h, uint64_t generation, uint64_t epoch, const platform::ScreenFrame& f) {
    if (h->capture_on == 0 || h->video_paused != 0) return;
    int key = h->key_frame_wanted.exchange(0);
    // A key frame that was asked for stays owed until a picture is encoded as one.
    if (!encode(h, generation, epoch, f, key) && key) h->key_frame_wanted = 1;
}

}  // namespace desk
