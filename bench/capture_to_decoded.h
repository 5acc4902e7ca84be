#pragma once
// Capture to decoded picture: a host context on this process's display to a viewer endpoint on
// loopback (bench::HostViewerLoopback), the viewer decoding each frame on a thread of its own
// (not its engine thread), times from the frame's capture to its decoded picture taken after 2 s.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "desk/vtd.h"
#include "ep.h"
#include "host_viewer_loopback.h"
#include "platform/linux_video.h"

namespace bench {

struct CaptureToDecoded {
    size_t frames = 0;
    double p50_ms = 0, p99_ms = 0;
};

inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

namespace capture_detail {

struct Viewer {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::pair<uint64_t, std::vector<uint8_t>>> frames;
    std::vector<double> latency_ms;
    std::atomic<bool> record{false}, quit{false};
    desk::vtd* vtd = desk::vtd_new(
        platform::linux_video_backend(), [](void*, const auto&, uint32_t) {}, nullptr);

    static void on_video(void* u, const VideoFrame* f) {
        auto* v = static_cast<Viewer*>(u);
        std::lock_guard hold(v->mu);
        v->frames.emplace_back(f->capture_us, std::vector<uint8_t>(f->data, f->data + f->length));
        v->cv.notify_all();
    }
    void run() {
        std::unique_lock hold(mu);
        while (!quit) {
            cv.wait(hold, [&] { return quit || !frames.empty(); });
            if (frames.empty()) continue;
            auto [capture, data] = std::move(frames.front());
            frames.pop_front();
            hold.unlock();
            const bool ok = desk::vtd_decode(vtd, data.data(), data.size(), 0) == 0;
            const double ms = double(zn_now_us() - capture) / 1000;
            hold.lock();
            if (ok && record) latency_ms.push_back(ms);
        }
    }
};

}  // namespace capture_detail

// Runs for 2 s plus `seconds` on the display in $DISPLAY.
inline CaptureToDecoded capture_to_decoded(const char* name, double seconds) {
    capture_detail::Viewer v;
    HostViewerLoopback pair(name, &v, capture_detail::Viewer::on_video);
    std::thread decoder([&v] { v.run(); });
    pair.up();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    v.record = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    v.record = false;
    CaptureToDecoded out;
    {
        std::lock_guard hold(v.mu);
        out = {v.latency_ms.size(), percentile(v.latency_ms, 0.5), percentile(v.latency_ms, 0.99)};
    }
    pair.stop();
    {
        std::lock_guard hold(v.mu);
        v.quit = true;
        v.cv.notify_all();
    }
    decoder.join();
    desk::vtd_free(v.vtd);
    return out;
}

}  // namespace bench
