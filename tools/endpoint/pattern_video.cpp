// The host's still desktop picture through the portable encoder.
#include "pattern_video.h"

#include <chrono>

#include "desk/vte.h"
#include "platform/linux_video.h"
#include "support/desktop_picture.h"

namespace tool {
namespace {

using Clock = std::chrono::steady_clock;

struct Send {
    zn_ep* ep;
    uint64_t session;
    std::atomic<uint64_t>* sent;
};

// The encoder's output callback. The session number goes along with each frame, and only frames
// the endpoint took are counted.
void send_frame(void* user, const uint8_t* data, size_t length, int key, uint32_t frame, uint64_t) {
    auto* s = static_cast<Send*>(user);
    if (zn_ep_send_video_in_session(s->ep, s->session, data, length, frame, key ? 1 : 0, 0,
                                    zn_now_us()) == 0)
        ++*s->sent;
}

}  // namespace

bool PatternSender::start() {
    // A second start while running returns true without making another thread.
    if (running_.exchange(true)) return true;
    // Made here so that a size the encoder refuses fails the start, not the first session.
    desk::vte* probe = desk::vte_new(platform::linux_video_backend(), width_, height_, 60, 1000,
                                     send_frame, nullptr);
    if (probe == nullptr) {
        running_ = false;
        return false;
    }
    desk::vte_free(probe);
    thread_ = std::thread([this] { loop(); });
    return true;
}

// The thread notices the flag at its next round. The joinable test lets this run without a start
// and again from the destructor.
void PatternSender::stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
}

// One encoder per session, so that every session starts with a key frame numbered 1.
void PatternSender::loop() {
    test_support::DesktopPicture picture(width_, height_);
    picture.draw(0);
    platform::PixelBuffer pixels;
    pixels.width = width_;
    pixels.height = height_;
    // The buffer points into the picture's own memory, so the picture has to outlive every encode;
    // it is drawn once and never changes.
    pixels.planes[0] = picture.data();
    pixels.strides[0] = picture.stride();
    // The encoder keeps a pointer to this local, which is why it is freed before the function
    // returns.
    Send send{ep_, 0, &sent_};
    desk::vte* encoder = nullptr;
    uint32_t frame = 0;
    uint32_t kbps = 0;
    const auto every = std::chrono::microseconds(16'667);
    auto next = Clock::now();
    while (running_) {
        std::this_thread::sleep_until(next);
        // Steps from the planned time, not from now, so the delays of single rounds do not add up;
        // 16,667 microseconds is a sixtieth of a second.
        next += every;
        const uint64_t session = zn_ep_video_epoch(ep_);
        if (session == 0) continue;
        if (session != send.session || encoder == nullptr) {
            desk::vte_free(encoder);
            kbps = bps_ / 1000;
            send.session = session;
            encoder = desk::vte_new(platform::linux_video_backend(), width_, height_, 60, int(kbps),
                                    send_frame, &send);
            frame = 0;
            want_key_ = true;
            if (encoder == nullptr) continue;
        }
        // Compares whole kilobits, so a change from 8,000,000 to 8,000,400 bits leaves the encoder
        // alone.
        if (bps_ / 1000 != kbps) {
            kbps = bps_ / 1000;
            desk::vte_set_kbps(encoder, int(kbps));
        }
        // Skips the frame while too much is queued. This comes before the key flag is taken, so a
        // pending key-frame ask survives the skip.
        if (zn_ep_backlog_ms(ep_) > 120) continue;
        const bool key = want_key_.exchange(false);
        // A failed encode gives its number back, so the next frame uses it and the sequence has no
        // gap.
        if (desk::vte_encode(encoder, pixels, ++frame, zn_now_us(), key ? 1 : 0) != 0) --frame;
    }
    desk::vte_free(encoder);
}

}  // namespace tool
