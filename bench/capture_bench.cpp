// capture_bench: the host's capture on a private 1920x1080 Xvfb showing the busy test desktop.
// (1) CPU per captured and encoded frame: our screen source with desk::vte, beside ffmpeg's
//     x11grab with libx264 at the same settings (ultrafast, zero latency, crf 20, 4:2:0, two
//     threads) over 600 frames, in the same run. Goal: at most 1.1 times ffmpeg's.
// (2) Capture-to-decoded latency: a host context on that display to a viewer endpoint on
//     loopback, the viewer decoding each frame off its engine thread, p50 and p99 after 2 s.
//     Goal: p50 at most 16 ms at 1080p60.
#include <sodium.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "capture_to_decoded.h"
#include "desk/host_platform.h"
#include "desk/vte.h"
#include "own_session.h"
#include "platform/linux_host.h"
#include "platform/linux_video.h"
#include "platform/thread_executor.h"
#include "session.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kW = 1920, kH = 1080;
constexpr int kFrames = 600;

double cpu_s(const rusage& r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           1e-6 * double(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
}

double self_cpu_s() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return cpu_s(r);
}

// Our CPU milliseconds per frame: grab, pointer, encode.
double ours_ms(const std::string& display) {
    auto executor = std::make_shared<platform::ThreadExecutor>();
    auto queue = executor->make_queue("capture");
    auto source = platform::make_x11_screen_source(display);
    struct Count {
        std::mutex mu;
        std::condition_variable cv;
        int frames = 0;
    } count;
    size_t bytes = 0;
    desk::vte* enc = desk::vte_new(
        platform::linux_video_backend(), kW, kH, 60, 8000,
        [](void* u, const uint8_t*, size_t n, int, uint32_t, uint64_t) {
            *static_cast<size_t*>(u) += n;
        },
        &bytes);
    uint32_t id = 0;
    double start = 0;
    platform::StreamCallbacks cb;
    cb.frame = [&](const platform::ScreenFrame& f) {
        if (f.status != platform::FrameStatus::kComplete) return;
        if (id == 0) start = self_cpu_s();  // from the first frame on, as ffmpeg's count
        ++id;
        if (desk::vte_encode(enc, f.picture, id, f.capture_us, id == 1) != 0) return;
        std::lock_guard hold(count.mu);
        ++count.frames;
        count.cv.notify_all();
    };
    platform::StreamConfig config;
    config.display = {{0, 0, kW, kH}, true, "screen"};
    config.width = kW;
    config.height = kH;
    std::string why;
    auto stream = source->start(config, queue, cb, &why);
    if (!stream) {
        std::fprintf(stderr, "capture_bench: no stream: %s\n", why.c_str());
        return 0;
    }
    std::unique_lock hold(count.mu);
    count.cv.wait(hold, [&] { return count.frames > kFrames; });
    const double used = self_cpu_s() - start;
    hold.unlock();
    stream.reset();
    queue.reset();
    desk::vte_free(enc);
    return used * 1000 / kFrames;
}

// ffmpeg's CPU milliseconds per frame for the same work.
double ffmpeg_ms(const std::string& display) {
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
        execlp("ffmpeg", "ffmpeg", "-loglevel", "fatal", "-benchmark", "-f", "x11grab",
               "-framerate", "60", "-video_size", size.c_str(), "-i", display.c_str(), "-frames:v",
               "600", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-tune",
               "zerolatency", "-crf", "20", "-threads", "2", "-f", "null", "-", nullptr);
        _exit(127);
    }
    int status = 0;
    rusage r{};
    if (pid < 0 || wait4(pid, &status, 0, &r) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "capture_bench: ffmpeg failed\n");
        return 0;
    }
    return cpu_s(r) * 1000 / kFrames;
}

void latency(const std::string& display, double seconds) {
    setenv("DISPLAY", display.c_str(), 1);
    const bench::CaptureToDecoded r = bench::capture_to_decoded("capture_bench", seconds);
    std::printf(
        "latency  capture to decoded, 1080p, %zu frames in %.0f s: p50 %.2f ms  p99 %.2f ms  "
        "(goal: p50 <= 16 ms)\n",
        r.frames, seconds, r.p50_ms, r.p99_ms);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5;
    bench::settings_in_memory();
    test_support::XvfbServer xvfb({.width = kW, .height = kH});
    if (!xvfb.ok()) {
        std::fprintf(stderr, "capture_bench: %s\n", xvfb.error().c_str());
        return 1;
    }
    test_support::ChildProcess desk;
    desk.start({HALVANE_TESTDESK_BIN, "--display", xvfb.display(), "--busy"});
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the desktop draws
    const double ours = ours_ms(xvfb.display());
    const double theirs = ffmpeg_ms(xvfb.display());
    std::printf(
        "cpu      per 1080p frame: ours %.2f ms  ffmpeg x11grab+libx264 %.2f ms  ratio %.2f  "
        "(goal: <= 1.10)\n",
        ours, theirs, theirs > 0 ? ours / theirs : 0);
    latency(xvfb.display(), seconds);
    return 0;
}
