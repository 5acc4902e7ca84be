// The viewer's input path: key presses and releases at 1000 a second go through the viewer
// context's input gate (on its main thread) to a host engine on loopback, whose on_input notes
// their arrival. Beside it, in the same run, bare one-way UDP datagrams of an input frame's size
// at the same rate between two loopback sockets. Goal: the input path adds at most 1 ms at p99.
//
// Not a Google Benchmark: one real-time trial. Usage: input_bench [seconds]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "desk/zv.h"
#include "desk/zv_platform.h"
#include "loopback_session.h"
#include "platform/headless/view_widget.h"
#include "platform/headless_video.h"
#include "platform/thread_executor.h"
#include "support/temp_dir.h"
#include "zv_input.h"

namespace {

constexpr size_t kFrameBytes = 64;  // about an input frame with one key event

// Takes the vector by value so that sorting leaves the caller's order alone. The index is p times
// the size, rounded down: 5000 samples at 0.99 give element 4950. The clamp keeps p = 1 inside the
// vector, and an empty one gives 0.
double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// The callback's context, passed as the host's user pointer. The mutex covers appends in on_input
// and the final read in through_viewer.
struct Arrivals {
    std::mutex mu;
    std::vector<uint64_t> at;
    static void on_input(void* u, const InputEvent* e) {
        // Other event types are left out because latencies pairs by position, and an extra entry
        // would shift every later pair.
        if (e->type != 3) return;
        auto* a = static_cast<Arrivals*>(u);
        // The clock is read before the lock, so waiting for the mutex does not count as latency.
        const uint64_t now = zn_now_us();
        std::lock_guard lock(a->mu);
        a->at.push_back(now);
    }
};

// Pairs the i-th send with the i-th arrival, so both lists must be in the same order without gaps.
// Extra entries in the longer list are ignored. Microseconds become milliseconds: 250 gives 0.25.
std::vector<double> latencies(const std::vector<uint64_t>& sent, const std::vector<uint64_t>& got) {
    std::vector<double> ms;
    for (size_t i = 0; i < std::min(sent.size(), got.size()); ++i)
        ms.push_back(double(got[i] - sent[i]) / 1000);
    return ms;
}

// Key events through the viewer context to the host engine.
std::vector<double> through_viewer(double seconds, const std::string& dir) {
    platform::ThreadExecutor exec;
    std::thread main_thread([&] { exec.run_main(); });
    platform::HeadlessVideoBackend video;
    desk::ViewerPlatform p;
    p.executor = &exec;
    p.video = &video;
    p.view_widget = [] {
        return std::make_unique<platform::headless::HeadlessViewWidget>(
            std::make_shared<platform::headless::ViewRecord>());
    };
    desk::zv_use_platform(p);
    // Kept in a named string because vc.state_dir only points into it.
    const std::string state = dir + "/viewer";
    ViewerConfig vc{};
    vc.state_dir = state.c_str();
    vc.rendezvous_host = "127.0.0.1";
    zv* v = zv_new(&vc);
    Arrivals arrivals;
    EndpointConfig hc{};
    const std::string host_dir = dir + "/host";
    hc.role = ZN_ROLE_HOST;
    hc.state_dir = host_dir.c_str();
    hc.user = &arrivals;
    hc.on_input = Arrivals::on_input;
    hc.idle_timeout_ms = -1;
    zn_ep* host = zn_ep_start(&hc);
    std::vector<uint64_t> sent;
    if (v != nullptr && host != nullptr) {
        zn::SessionKeys keys{};
        randombytes_buf(&keys, sizeof keys);
        // Each end gets the other's bound port and the same random keys.
        bench::bring_up(host, zv_ep(v)->bound_port, keys);
        bench::bring_up(zv_ep(v), host->bound_port, keys);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::mutex mu;
        const auto count = uint32_t(seconds * 1000);
        auto t = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < count; ++i) {
            // The deadline advances by exactly 1 ms whatever the wake-up time, so a late wake-up
            // shortens the next sleep instead of slowing the rate.
            t += std::chrono::microseconds(1000);
            std::this_thread::sleep_until(t);
            exec.post_main([v, i, &sent, &mu] {
                InputEvent e{};
                e.type = 3;
                // Each key is pressed on an even i and released on the next odd one: i = 0 and 1
                // use key 4, 2 and 3 use key 5, and after key 29 it returns to 4 at i = 52.
                e.key = 4 + i / 2 % 26;
                e.down = i % 2 == 0 ? 1 : 0;
                {
                    std::lock_guard lock(mu);
                    // Stamped inside the posted task, so the wait in the executor's queue is not
                    // measured.
                    sent.push_back(zn_now_us());
                }
                desk::zv_input(v, e);
            });
        }
        // Leaves time for the last events to reach the host before it is stopped.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (host != nullptr) zn_ep_stop_checked(host);
    if (v != nullptr) {
        zv_close(v);
        zv_free_checked(v);
    }
    exec.quit_main();
    // Once the main thread has ended no task can append to sent, so it is read below without its
    // mutex.
    main_thread.join();
    std::lock_guard lock(arrivals.mu);
    return latencies(sent, arrivals.at);
}

// Bare datagrams of the same size and rate, one way over loopback.
std::vector<double> bare_udp(double seconds) {
    const int rx = socket(AF_INET, SOCK_DGRAM, 0), tx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port is still 0 here, so the system picks a free one; getsockname then writes it into
    // addr, which sendto uses as the destination.
    bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &len);
    const auto count = uint32_t(seconds * 1000);
    std::vector<uint64_t> sent(count), got;
    // Only this thread appends to got, and it is read after the join. The loop ends at the full
    // count or when recv returns nothing more.
    std::thread ear([&] {
        uint8_t buf[kFrameBytes];
        while (got.size() < count && recv(rx, buf, sizeof buf, 0) > 0) got.push_back(zn_now_us());
    });
    uint8_t frame[kFrameBytes] = {};
    auto t = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < count; ++i) {
        t += std::chrono::microseconds(1000);
        std::this_thread::sleep_until(t);
        sent[i] = zn_now_us();
        sendto(tx, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    // If datagrams were lost, the receiver is still blocked in recv; this wakes it so that the
    // join can finish.
    shutdown(rx, SHUT_RDWR);
    ear.join();
    close(rx);
    close(tx);
    return latencies(sent, got);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number gives 0, so nothing is sent and the figures print as 0.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    if (zn_crypto_init() != 0) return 1;
    test_support::TempDir dir("input_bench");
    const auto viewer_ms = through_viewer(seconds, dir.path());
    const auto bare_ms = bare_udp(seconds);
    const double p50 = pct(viewer_ms, 0.5), p99 = pct(viewer_ms, 0.99);
    const double b50 = pct(bare_ms, 0.5), b99 = pct(bare_ms, 0.99);
    std::printf("key events %zu arrived | bare datagrams %zu\n", viewer_ms.size(), bare_ms.size());
    std::printf("zv_input->on_input p50 %6.3f ms  p99 %6.3f ms\n", p50, p99);
    std::printf("bare UDP           p50 %6.3f ms  p99 %6.3f ms\n", b50, b99);
    // Subtracts percentiles of two separate runs, not paired samples: p99 of 0.400 against 0.050
    // prints +0.350 and 8.00x. A zero baseline prints a ratio of 0.
    std::printf("input path adds    p50 %+6.3f ms  p99 %+6.3f ms (goal <= 1)  ratio p99 %.2fx\n",
                p50 - b50, p99 - b99, b99 > 0 ? p99 / b99 : 0.0);
    return 0;
}
