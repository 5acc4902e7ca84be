// first_second_bench: a session's first second at 1080p. A host context on a private 1920x1080
// Xvfb showing the test desktop (still but for its top band) and a viewer endpoint on loopback;
// the viewer decodes every frame (asking for a key frame when one does not decode, as the viewer
// does) and compares each picture below the band with the desktop's picture.
// Per session: the time from "session up" until every picture from then on is within 3 dB of the
// session's steady quality, the baseline of the same run (the median PSNR of its pictures from
// 1.5 s on), and the lowest PSNR in the first 300 ms. Goal: steady within 300 ms of session up.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "desk/vtd.h"
#include "ep.h"
#include "host_viewer_loopback.h"
#include "own_session.h"
#include "platform/linux_video.h"
#include "support/child_process.h"
#include "support/desktop_picture.h"
#include "support/xvfb_server.h"

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr int kBand = 32;  // the test desktop's changing rows
constexpr double kSteadyFromMs = 1500, kSessionMs = 3000, kGoalMs = 300, kNearDb = 3;

struct Shown {
    double arrived_ms;  // frame complete at the viewer, from session up
    double psnr;
    bool key;
    size_t bytes;
};

// The PSNR of the picture below the band against the desktop's own picture.
double psnr_below_band(const std::vector<uint8_t>& want, const platform::Picture& p) {
    uint64_t sum = 0;
    for (int y = kBand; y < p.height; ++y) {
        const uint8_t* a = want.data() + size_t(y) * p.width * 4;
        const uint8_t* b = p.bgra.data() + size_t(y) * p.stride;
        for (int x = 0; x < p.width * 4; ++x) {
            if (x % 4 == 3) continue;
            const int d = int(a[x]) - int(b[x]);
            sum += uint64_t(d * d);
        }
    }
    const double mse = double(sum) / (double(p.width) * (p.height - kBand) * 3);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The viewer: whole frames from the engine, decoded on a thread of their own.
struct Viewer {
    struct Frame {
        uint32_t id;
        bool key;
        double arrived_ms;
        std::vector<uint8_t> data;
    };
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Frame> frames;
    std::vector<Shown> shown;
    bool quit = false;
    uint64_t up_us = 0;
    std::atomic<zn_ep*> ep{nullptr};
    const std::vector<uint8_t>& want;
    const Frame* current = nullptr;
    desk::vtd* vtd = nullptr;

    explicit Viewer(const std::vector<uint8_t>& w) : want(w) {
        vtd = desk::vtd_new(
            platform::linux_video_backend(),
            [](void* u, const std::shared_ptr<const platform::Picture>& p, uint32_t) {
                auto* v = static_cast<Viewer*>(u);
                const Frame& f = *v->current;
                const Shown s{f.arrived_ms, psnr_below_band(v->want, *p), f.key, f.data.size()};
                std::lock_guard hold(v->mu);
                v->shown.push_back(s);
            },
            this);
    }
    ~Viewer() { desk::vtd_free(vtd); }

    static void on_video(void* u, const VideoFrame* f) {
        auto* v = static_cast<Viewer*>(u);
        std::lock_guard hold(v->mu);
        v->frames.push_back({f->frame_id, (f->flags & 1) != 0,
                             double(zn_now_us() - v->up_us) / 1000,
                             std::vector<uint8_t>(f->data, f->data + f->length)});
        v->cv.notify_all();
    }
    void run() {
        std::unique_lock hold(mu);
        for (;;) {
            cv.wait(hold, [&] { return quit || !frames.empty(); });
            if (frames.empty()) return;
            const Frame f = std::move(frames.front());
            frames.pop_front();
            hold.unlock();
            current = &f;
            if (desk::vtd_decode(vtd, f.data.data(), f.data.size(), f.id) != 0) {
                if (zn_ep* e = ep.load()) zn_ep_request_recovery(e, f.id);
            }
            hold.lock();
        }
    }
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Result {
    double steady_db = 0;     // the baseline: median PSNR from 1.5 s on
    double reached_ms = -1;   // from session up; -1: never
    double first_ms = -1;     // the first picture
    double low_db = 0;        // lowest PSNR in the first 300 ms
    int keys = 0;             // key frames shown
    size_t first_key_kb = 0;  // the first key frame's size
};

Result one_session(const std::vector<uint8_t>& want) {
    Viewer v(want);
    bench::HostViewerLoopback pair("first_second_bench", &v, Viewer::on_video);
    v.ep = pair.viewer();
    std::thread decoder([&v] { v.run(); });
    v.up_us = zn_now_us();
    pair.up();
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(kSessionMs));
    v.ep = nullptr;
    pair.stop();
    {
        std::lock_guard hold(v.mu);
        v.quit = true;
        v.cv.notify_all();
    }
    decoder.join();

    if (std::getenv("FSB_TRACE"))
        for (const Shown& s : v.shown)
            if (s.arrived_ms < 1500)
                std::fprintf(stderr, "  %7.1f ms %5.1f dB %s %zu\n", s.arrived_ms, s.psnr,
                             s.key ? "key" : "", s.bytes);
    Result r;
    std::vector<double> late;
    for (const Shown& s : v.shown)
        if (s.arrived_ms >= kSteadyFromMs) late.push_back(s.psnr);
    r.steady_db = median(late);
    r.low_db = 99;
    for (size_t i = v.shown.size(); i-- > 0;) {
        if (v.shown[i].psnr < r.steady_db - kNearDb) break;
        r.reached_ms = v.shown[i].arrived_ms;
    }
    for (const Shown& s : v.shown) {
        if (r.first_ms < 0) r.first_ms = s.arrived_ms;
        if (s.arrived_ms <= kGoalMs) r.low_db = std::min(r.low_db, s.psnr);
        if (!s.key) continue;
        if (r.keys++ == 0) r.first_key_kb = s.bytes / 1024;
    }
    if (r.first_ms < 0 || r.first_ms > kGoalMs) r.low_db = -1;  // nothing shown in time
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int sessions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    bench::settings_in_memory();
    test_support::XvfbServer xvfb({.width = kW, .height = kH});
    if (!xvfb.ok()) {
        std::fprintf(stderr, "first_second_bench: %s\n", xvfb.error().c_str());
        return 1;
    }
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    test_support::ChildProcess desk;
    desk.start({HALVANE_TESTDESK_BIN, "--display", xvfb.display()});
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the desktop draws
    test_support::DesktopPicture pic(kW, kH);
    pic.draw(0);
    const std::vector<uint8_t> want(pic.data(), pic.data() + size_t(kW) * kH * 4);

    std::vector<double> reached, steady, after_first;
    for (int i = 0; i < sessions; ++i) {
        const Result r = one_session(want);
        char low[48] = "none shown";
        if (r.low_db >= 0) std::snprintf(low, sizeof low, "%.1f dB", r.low_db);
        std::printf(
            "session %d: first picture %.0f ms, %d key frame(s), the first %zu KiB; steady %.1f dB "
            "reached after %.0f ms; lowest in the first 300 ms: %s\n",
            i + 1, r.first_ms, r.keys, r.first_key_kb, r.steady_db, r.reached_ms, low);
        reached.push_back(r.reached_ms < 0 ? 1e9 : r.reached_ms);
        steady.push_back(r.steady_db);
        after_first.push_back(r.reached_ms < 0 ? 1e9 : r.reached_ms - r.first_ms);
    }
    std::printf(
        "first second  1080p, %d sessions: within %.0f dB of the steady quality after p50 %.0f ms, "
        "worst %.0f ms from session up (p50 %.0f ms from the first picture); steady (baseline) "
        "%.1f dB  (goal: <= %.0f ms)\n",
        sessions, kNearDb, median(reached), *std::max_element(reached.begin(), reached.end()),
        median(after_first), median(steady), kGoalMs);
    return 0;
}
