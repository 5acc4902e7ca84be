/*
 * Sends numbered frames from a thread paced by a clock, and checks received frames by recomputing
 * their bytes. Both directions share byte_at, which derives a frame's content from its id, so
 * nothing but the id has to travel for the check. The sender thread follows the endpoint's video
 * epoch: a changed epoch restarts the ids at 1 and asks for a key frame.
 */
#include "synthetic_video.h"

#include <chrono>
#include <vector>

namespace tool {
namespace {

using Clock = std::chrono::steady_clock;

// For id 1, byte 0 is 131 and byte 256 is 132. Without the i >> 8 term the content would repeat
// after 256 bytes.
uint8_t byte_at(uint32_t id, size_t i) { return static_cast<uint8_t>(id * 131 + i * 7 + (i >> 8)); }

}  // namespace

void VideoSender::start() {
    if (running_.exchange(true)) return;
    thread_ = std::thread([this] { loop(); });
}

void VideoSender::stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
}

// The backlog rule of a capture path: no new frame while the queue needs over 120 ms.
void VideoSender::loop() {
    std::vector<uint8_t> frame(bytes_);
    uint64_t session = 0;
    uint32_t id = 0;
    const auto every = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps_));
    auto next = Clock::now();
    while (running_) {
        std::this_thread::sleep_until(next);
        next += every;
        const uint64_t now_session = zn_ep_video_epoch(ep_);
        if (now_session == 0) continue;
        if (now_session != session) {
            session = now_session;
            id = 0;
            want_key_ = true;
        }
        // Skipping before the id is raised leaves no gap in the numbering and keeps a pending
        // key-frame ask.
        if (zn_ep_backlog_ms(ep_) > 120) continue;
        ++id;
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = byte_at(id, i);
        const uint8_t flags = want_key_.exchange(false) ? 1 : 0;
        const auto capture = static_cast<uint64_t>(zn_now_us());
        if (zn_ep_send_video_in_session(ep_, session, frame.data(), frame.size(), id, flags, 0, capture) == 0) {
            ++sent_;
        }
    }
}

void VideoCheck::on_frame(const VideoFrame* f) {
    ++frames;
    if (first_id == 0) first_id = f->frame_id;
    if (f->frame_id <= last_id && last_id != 0) ++out_of_order;
    last_id = f->frame_id;
    for (size_t i = 0; i < f->length; ++i) {
        if (f->data[i] != byte_at(f->frame_id, i)) {
            ++damaged;
            break;
        }
    }
}

}  // namespace tool
