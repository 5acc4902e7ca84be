// Glass to glass at 1080p60: the test desktop paints its frame counter into a corner block on one
// private 1920x1080 X server; halvane-endpoint hosts that display through the local rendezvous
// service; a second halvane-endpoint shows it as a viewer (`viewer --show`, the GTK view) in a
// 1920x1080 window on a second X server; a probe reads the block from that window with
// XShmGetImage every millisecond. The figure is the time from the desktop's paint (the X server
// holds the frame) to the probe first seeing its number, p50 and p99 after 2 s.
//
// Beside it, in the same run, the sum of the parts as the other benchmarks measure them: capture
// to decoded picture (capture_bench's method, on the same desktop) and receive to painted
// (viewer_bench's 1920x1080 trial, run as that program).
//
// Not a Google Benchmark: one real-time trial. Usage: glass_bench [seconds]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture_to_decoded.h"
#include "load_average.h"
#include "own_session.h"
#include "rendezvous_process.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"
#include "tool_process.h"

namespace {

using namespace std::chrono_literals;
constexpr int kW = 1920, kH = 1080;
// The test desktop's counter block: 14 cells of 32x32 at the bottom left, a white cell, 12 bits of
// the frame's number (most significant first), a black cell.
constexpr int kCell = 32, kBits = 12, kCells = kBits + 2;
constexpr double kFrameMs = 1000.0 / 60;

int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The block's number read from its cells' centres, or -1 when the block is not (yet) there.
int read_counter(XImage* img) {
    auto white = [img](int cell) {
        const unsigned long px = XGetPixel(img, cell * kCell + kCell / 2, kCell / 2);
        const unsigned long luma = ((px >> 16) & 0xff) + ((px >> 8) & 0xff) + (px & 0xff);
        return luma > 3 * 128;
    };
    if (!white(0) || white(kCells - 1)) return -1;
    int n = 0;
    for (int i = 1; i <= kBits; ++i) n = n * 2 + (white(i) ? 1 : 0);
    return n;
}

// Reads the viewer window's block until told to stop: each number with the time it first showed.
class Probe {
  public:
    bool open(const std::string& display, unsigned long window) {
        d_ = XOpenDisplay(display.c_str());
        if (d_ == nullptr || !XShmQueryExtension(d_)) return false;
        XWindowAttributes a{};
        if (XGetWindowAttributes(d_, window, &a) == 0 || a.width < kCells * kCell || a.height < kCell)
            return false;
        window_ = window;
        y_ = a.height - kCell;
        img_ = XShmCreateImage(d_, a.visual, unsigned(a.depth), ZPixmap, nullptr, &shm_,
                               kCells * kCell, kCell);
        if (img_ == nullptr) return false;
        shm_.shmid = shmget(IPC_PRIVATE, size_t(img_->bytes_per_line) * size_t(img_->height),
                            IPC_CREAT | 0600);
        if (shm_.shmid < 0) return false;
        shm_.shmaddr = img_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        shm_.readOnly = False;
        const bool attached = XShmAttach(d_, &shm_) != 0;
        XSync(d_, False);
        shmctl(shm_.shmid, IPC_RMID, nullptr);  // gone once both sides detach
        return attached;
    }
    ~Probe() {
        if (img_ != nullptr) {
            XShmDetach(d_, &shm_);
            XDestroyImage(img_);
            shmdt(shm_.shmaddr);
        }
        if (d_ != nullptr) XCloseDisplay(d_);
    }

    // (number, first seen in microseconds) until `stop`.
    std::vector<std::pair<int, int64_t>> run(const std::atomic<bool>& stop) {
        std::vector<std::pair<int, int64_t>> seen;
        int last = -1;
        while (!stop) {
            if (XShmGetImage(d_, window_, img_, 0, y_, AllPlanes)) {
                const int64_t at = now_us();
                const int n = read_counter(img_);
                if (n >= 0 && n != last) seen.emplace_back(n, at);
                if (n >= 0) last = n;
            }
            std::this_thread::sleep_for(1ms);
        }
        return seen;
    }

  private:
    Display* d_ = nullptr;
    unsigned long window_ = 0;
    int y_ = 0;
    XImage* img_ = nullptr;
    XShmSegmentInfo shm_{};
};

// Paint times by number from the desktop's `counter N US` lines.
std::map<int, std::vector<int64_t>> paint_times(const std::vector<std::string>& lines) {
    std::map<int, std::vector<int64_t>> out;
    for (const auto& l : lines) {
        int n = 0;
        long long us = 0;
        if (std::sscanf(l.c_str(), "counter %d %lld", &n, &us) == 2) out[n].push_back(us);
    }
    return out;
}

// Paint to seen in ms for every number seen from `from_us` on, with the paint just before it.
std::vector<double> glass_ms(const std::vector<std::pair<int, int64_t>>& seen,
                             const std::map<int, std::vector<int64_t>>& painted, int64_t from_us) {
    std::vector<double> ms;
    for (const auto& [n, at] : seen) {
        if (at < from_us) continue;
        const auto p = painted.find(n);
        if (p == painted.end()) continue;
        int64_t best = -1;
        for (int64_t t : p->second)
            if (t <= at) best = t;
        if (best >= 0) ms.push_back(double(at - best) / 1000);
    }
    return ms;
}

// viewer_bench's receive->painted p50 and p99 at 1920x1080, from its own run.
std::pair<double, double> receive_to_painted(double seconds) {
    itest::ToolProcess run(HALVANE_VIEWER_BENCH_BIN,
                           {std::to_string(int(std::max(1.0, seconds)))}, {});
    if (run.wait_exit(std::chrono::milliseconds(int64_t(seconds * 2 * 1000) + 180'000)) != 0)
        std::fprintf(stderr, "glass_bench: viewer_bench did not end well\n");
    for (const auto& l : run.lines()) {
        const auto at = l.find("->painted p50");
        if (l.rfind("1920x1080 |", 0) != 0 || at == std::string::npos) continue;
        double p50 = 0, p99 = 0;
        if (std::sscanf(l.c_str() + at, "->painted p50 %lf p99 %lf", &p50, &p99) == 2)
            return {p50, p99};
    }
    return {0, 0};
}

}  // namespace

int main(int argc, char** argv) {
    // The viewer's GTK wants a session bus; its accessibility bridge stays out, as in
    // viewer_bench.
    bench::own_session(argv, bench::Needs::bus);
    bench::settings_in_memory();
    setenv("NO_AT_BRIDGE", "1", 1);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    test_support::XvfbServer desk_x({.width = kW, .height = kH});
    test_support::XvfbServer view_x({.width = kW, .height = kH});
    if (!desk_x.ok() || !view_x.ok()) {
        std::fprintf(stderr, "glass_bench: no X server: %s %s\n", desk_x.error().c_str(),
                     view_x.error().c_str());
        return 1;
    }
    test_support::TempDir dir("glass_bench");
    itest::ToolProcess desk(HALVANE_TESTDESK_BIN, {"--display", desk_x.display(), "--counter"}, {});
    if (desk.wait_line([](const std::string& l) { return l.rfind("ready ", 0) == 0; }, 20s)
            .empty()) {
        std::fprintf(stderr, "glass_bench: the test desktop did not start\n");
        return 1;
    }
    std::vector<double> glass;
    size_t painted_count = 0;
    {
        itest::RendezvousProcess rv(dir.sub("rv"));
        if (!rv.running()) {
            std::fprintf(stderr, "glass_bench: the rendezvous service did not start\n");
            return 1;
        }
        const std::string rv_at = "127.0.0.1:" + std::to_string(rv.port());
        itest::ToolProcess host(HALVANE_ENDPOINT_BIN,
                                {"host", "--rv", rv_at, "--state", dir.sub("host"), "--display",
                                 desk_x.display(), "--ask", "accept", "--password-stdin"},
                                {}, "glass password");
        const std::string id_line = host.wait_line(
            [](const std::string& l) { return l.rfind("status 1 ", 0) == 0; }, 20s);
        std::string target;
        for (char c : id_line.substr(std::min<size_t>(9, id_line.size())))
            if (c >= '0' && c <= '9') target += c;
        if (target.empty()) {
            std::fprintf(stderr, "glass_bench: the host did not register\n");
            return 1;
        }
        itest::ToolProcess viewer(
            HALVANE_ENDPOINT_BIN,
            {"viewer", "--rv", rv_at, "--state", dir.sub("viewer"), "--target", target,
             "--password-stdin", "--show", "--window", std::to_string(kW) + "x" + std::to_string(kH)},
            {"DISPLAY=" + view_x.display()}, "glass password");
        const std::string window_line = viewer.wait_line(
            [](const std::string& l) { return l.rfind("window 0x", 0) == 0; }, 30s);
        Probe probe;
        if (window_line.empty() ||
            !probe.open(view_x.display(), std::stoul(window_line.substr(9), nullptr, 16))) {
            std::fprintf(stderr, "glass_bench: no viewer window to read\n");
            return 1;
        }
        std::atomic<bool> stop{false};
        std::thread timer([&] {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds + 2));
            stop = true;
        });
        const auto seen = probe.run(stop);
        timer.join();
        const auto painted = paint_times(desk.lines());
        const int64_t from = seen.empty() ? 0 : seen.front().second + 2'000'000;
        glass = glass_ms(seen, painted, from);
        for (const auto& [n, times] : painted)
            for (int64_t t : times) painted_count += t >= from ? 1 : 0;
    }
    setenv("DISPLAY", desk_x.display().c_str(), 1);
    const bench::CaptureToDecoded capture = bench::capture_to_decoded("glass_bench", seconds);
    const auto [paint50, paint99] = receive_to_painted(seconds);
    const double g50 = bench::percentile(glass, 0.5), g99 = bench::percentile(glass, 0.99);
    std::printf(
        "glass to glass 1080p60: p50 %.1f ms (goal <= %.1f) p99 %.1f ms (goal <= %.1f), %zu of "
        "%zu frames seen | parts: capture->decoded p50 %.1f p99 %.1f + receive->painted p50 %.1f "
        "p99 %.1f = p50 %.1f p99 %.1f | load %s\n",
        g50, 2 * kFrameMs, g99, 4 * kFrameMs, glass.size(), painted_count, capture.p50_ms,
        capture.p99_ms, paint50, paint99, capture.p50_ms + paint50, capture.p99_ms + paint99,
        bench::load_average().c_str());
    return 0;
}
