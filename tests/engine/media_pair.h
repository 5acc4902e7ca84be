#pragma once
// A session pair with a synthetic video source on the host: frames of a fixed size at a fixed
// rate, a key frame first and again after every key-frame ask, each frame's bytes made from its
// number so that the viewer's copy can be checked.
#include <vector>

#include "session_pair.h"

namespace test {

inline void fill_frame(std::vector<uint8_t>& buf, uint32_t id) {
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(id * 131 + i * 7 + (i >> 8));
}

struct VideoSource {
    zn_ep* host = nullptr;
    const Seen* seen = nullptr;  // the host's: key-frame asks arrive as on_recovery
    size_t bytes = 40'000;
    uint64_t every_us = 16'667;
    uint32_t next_id = 1;
    uint64_t next_us = 0;
    size_t asks_seen = 0;
    std::vector<uint32_t> sums;  // by frame id - 1
    std::vector<uint8_t> buf;
    bool skip_when_backlogged = false;  // as a capture path does above 120 ms of backlog
    bool follow_rate = false;           // frame size from the last on_rate, as an encoder's target

    void tick(uint64_t now) {
        if (now < next_us) return;
        if (skip_when_backlogged && zn_ep_backlog_ms(host) > 120) {
            next_us += every_us;
            return;
        }
        const bool key = next_id == 1 || seen->recoveries.size() > asks_seen;
        asks_seen = seen->recoveries.size();
        if (follow_rate && !seen->rates.empty()) bytes = seen->rates.back() / 8 * every_us / 1'000'000;
        buf.resize(bytes);
        fill_frame(buf, next_id);
        sums.push_back(frame_sum(buf.data(), buf.size()));
        ASSERT_EQ(zn_ep_send_video(host, buf.data(), buf.size(), next_id, key ? 1 : 0, 0, now), 0);
        ++next_id;
        next_us = next_us == 0 ? now + every_us : next_us + every_us;
    }
    uint32_t sent() const { return next_id - 1; }
};

class MediaPair : public SessionPair {
protected:
    void start_media() {
        start();
        bring_up();
        source.host = host;
        source.seen = &host_seen;
    }
    // Runs the net, and the source while sending is on.
    void run(uint64_t us, uint64_t step_us = 500) {
        const uint64_t end = net.now() + us;
        while (net.now() < end) {
            if (sending) source.tick(net.now());
            net.step(step_us);
        }
    }
    // Frames came strictly in order, each with the bytes it was sent with.
    void expect_in_order_and_whole() const {
        const auto& f = viewer_seen.frames;
        for (size_t i = 0; i < f.size(); ++i) {
            if (i > 0) {
                ASSERT_LT(f[i - 1], f[i]) << "at " << i;
            }
            ASSERT_LE(f[i], source.sums.size());
            ASSERT_EQ(viewer_seen.frame_sums[i], source.sums[f[i] - 1]) << "frame " << f[i];
        }
    }

    VideoSource source;
    bool sending = true;
};

}  // namespace test
