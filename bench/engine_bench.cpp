// Host and viewer engines on loopback in one process, against bare UDP datagrams of the same
// sizes sent with the same pacing, measured in the same run. For each rate and loss: frames
// delivered, capture-to-callback latency p50/p99, parity overhead, and engine-thread CPU per
// Mbit/s, each beside the baseline and as a ratio to it.
//
// Not a Google Benchmark: one trial per row, real time. Usage: engine_bench [seconds per trial]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "loopback_session.h"
#include "datagram.h"
#include "ep.h"
#include "session.h"
#include "zn/zn.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFps = 60;
constexpr size_t kFragment = 1139;
constexpr size_t kWire = 1198;  // a full video fragment's datagram

double thread_cpu_s(pthread_t t) {
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(t, &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

struct Result {
    uint64_t sent = 0, delivered = 0;
    double p50_ms = 0, p99_ms = 0, cpu_pct = 0, parity = 0, srtt_ms = 0, pacing_bps = 0;
};

// What the viewer's callback saw.
struct Viewer {
    std::mutex mu;
    std::vector<double> latency_ms;
    static void on_video(void* u, const VideoFrame* f) {
        auto* v = static_cast<Viewer*>(u);
        const double ms = (static_cast<double>(zn_now_us()) - static_cast<double>(f->capture_us)) / 1000;
        std::lock_guard<std::mutex> hold(v->mu);
        v->latency_ms.push_back(ms);
    }
};

std::atomic<bool> g_want_key{false};
void on_recovery(void*, uint32_t) { g_want_key = true; }

zn_ep* start_ep(uint32_t role, const std::string& dir, void* user) {
    EndpointConfig c{};
    c.role = role;
    c.state_dir = dir.c_str();
    c.user = user;
    c.on_video = Viewer::on_video;
    c.on_recovery = on_recovery;
    c.idle_timeout_ms = -1;
    return zn_ep_start(&c);
}

// Sends frames at 60 a second for the given time; returns how many went out.
uint64_t send_frames(zn_ep* host, size_t bytes, double seconds, uint32_t* next_id) {
    std::vector<uint8_t> frame(bytes, 0x42);
    const auto every = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / kFps));
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    uint64_t sent = 0;
    const uint64_t session = zn_ep_video_epoch(host);
    for (auto t = Clock::now(); t < end; t += every) {
        std::this_thread::sleep_until(t);
        const uint8_t key = (*next_id == 1 || g_want_key.exchange(false)) ? 1 : 0;
        if (zn_ep_send_video_in_session(host, session, frame.data(), bytes, (*next_id)++, key, 0, zn_now_us()) == 0) ++sent;
    }
    return sent;
}

Result engine_trial(double mbps, double loss, double seconds, const std::string& dir) {
    Viewer seen;
    zn_ep* host = start_ep(ZN_ROLE_HOST, dir + "/host", nullptr);
    zn_ep* viewer = start_ep(ZN_ROLE_VIEWER, dir + "/viewer", &seen);
    Result r;
    if (host == nullptr || viewer == nullptr) return r;
    zn::SessionKeys keys{};
    randombytes_buf(&keys, sizeof keys);
    bench::bring_up(host, viewer->bound_port, keys, 0x5eed);
    bench::bring_up(viewer, host->bound_port, keys, 0x5eed);
    const size_t bytes = static_cast<size_t>(mbps * 1e6 / 8 / kFps);
    uint32_t id = 1;
    zn::set_drop_ratio(loss);
    send_frames(host, bytes, 2.0, &id);  // the rate controller climbs to the offered rate
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EngineStats h0{}, v0{};
    zn_ep_get_stats(host, &h0);
    zn_ep_get_stats(viewer, &v0);
    {
        std::lock_guard<std::mutex> hold(seen.mu);
        seen.latency_ms.clear();
    }
    const double cpu0 = thread_cpu_s(host->thread.native_handle()) + thread_cpu_s(viewer->thread.native_handle());
    r.sent = send_frames(host, bytes, seconds, &id);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpu1 = thread_cpu_s(host->thread.native_handle()) + thread_cpu_s(viewer->thread.native_handle());
    zn::set_drop_ratio(0);
    EngineStats h1{}, v1{};
    zn_ep_get_stats(host, &h1);
    zn_ep_get_stats(viewer, &v1);
    {
        std::lock_guard<std::mutex> hold(seen.mu);
        r.delivered = seen.latency_ms.size();
        r.p50_ms = pct(seen.latency_ms, 0.5);
        r.p99_ms = pct(seen.latency_ms, 0.99);
    }
    const double data = static_cast<double>(r.sent) * ((bytes + kFragment - 1) / kFragment);
    r.parity = static_cast<double>(h1.parity_fragments_sent - h0.parity_fragments_sent) / data;
    r.cpu_pct = (cpu1 - cpu0) / seconds * 100 / mbps;
    r.srtt_ms = h1.rtt_ms;
    r.pacing_bps = h1.pacing_rate_kbps * 1000;
    zn_ep_stop_checked(viewer);
    zn_ep_stop_checked(host);
    return r;
}

// ---- the baseline: bare datagrams of the same sizes at the same pacing ----

int udp_socket(uint16_t* port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    const int buf = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    return fd;
}

struct Baseline {
    int tx = -1, rx = -1;
    uint16_t rx_port = 0;
    std::atomic<bool> running{true};
    std::vector<double> latency_ms;
    std::unordered_map<uint32_t, uint32_t> got;  // frame -> datagrams received

    void receive() {
        uint8_t buf[2048];
        while (running) {
            pollfd p{rx, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = recv(rx, buf, sizeof buf, 0);
            if (n < 16) continue;
            uint32_t id, count;
            uint64_t capture;
            std::memcpy(&id, buf, 4);
            std::memcpy(&count, buf + 4, 4);
            std::memcpy(&capture, buf + 8, 8);
            if (++got[id] == count) latency_ms.push_back((static_cast<double>(zn_now_us()) - capture) / 1000);
        }
    }
};

Result baseline_trial(double mbps, double loss, double seconds, double pacing_bps) {
    Baseline b;
    uint16_t tx_port = 0;
    b.tx = udp_socket(&tx_port);
    b.rx = udp_socket(&b.rx_port);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(b.rx_port);
    std::thread rx([&] { b.receive(); });
    const size_t bytes = static_cast<size_t>(mbps * 1e6 / 8 / kFps);
    const uint32_t count = static_cast<uint32_t>((bytes + kFragment - 1) / kFragment);
    const double cpu0 = thread_cpu_s(pthread_self()) + thread_cpu_s(rx.native_handle());
    // The engine's pacing: a bucket at the pacing rate holding at most max(12,000 bytes, 4 ms).
    const double rate = pacing_bps / 8;
    double bucket = 0;
    auto refill = Clock::now();
    const auto every = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / kFps));
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    uint8_t dgram[kWire] = {};
    Result r;
    uint32_t id = 0;
    for (auto t = start; t < end; t += every) {
        std::this_thread::sleep_until(t);
        ++id;
        const uint64_t capture = zn_now_us();
        for (uint32_t i = 0; i < count;) {
            const auto now = Clock::now();
            bucket = std::min(bucket + rate * std::chrono::duration<double>(now - refill).count(),
                              std::max(12'000.0, rate * 0.004));
            refill = now;
            if (bucket <= 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                continue;
            }
            std::memcpy(dgram, &id, 4);
            std::memcpy(dgram + 4, &count, 4);
            std::memcpy(dgram + 8, &capture, 8);
            if (randombytes_uniform(1'000'000) / 1e6 >= loss) {
                sendto(b.tx, dgram, sizeof dgram, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            }
            bucket -= kWire + 28;
            ++i;
        }
        ++r.sent;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpu1 = thread_cpu_s(pthread_self()) + thread_cpu_s(rx.native_handle());
    b.running = false;
    rx.join();
    close(b.tx);
    close(b.rx);
    r.delivered = b.latency_ms.size();
    r.p50_ms = pct(b.latency_ms, 0.5);
    r.p99_ms = pct(b.latency_ms, 0.99);
    r.cpu_pct = (cpu1 - cpu0) / seconds * 100 / mbps;
    return r;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    if (zn_crypto_init() != 0) return 1;
    char tmpl[] = "/tmp/engine_bench.XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (dir == nullptr) return 1;
    std::printf("engine vs bare paced UDP on loopback, %.0f s a trial, 60 frames/s\n", seconds);
    std::printf("%-5s %-5s | %-15s | %-23s | %-23s | %-6s | %-19s | %s\n", "Mbps", "loss",
                "frames eng/base", "p50 ms eng/base (x)", "p99 ms eng/base (x)", "parity",
                "cpu %/Mbps eng/base", "p99 over base, rtt");
    for (double mbps : {4.0, 10.0, 20.0}) {
        for (double loss : {0.0, 0.01, 0.05}) {
            const Result e = engine_trial(mbps, loss, seconds, dir);
            const Result b = baseline_trial(mbps, loss, seconds, e.pacing_bps);
            std::printf("%-5.0f %-5.2f | %6llu/%-6llu %.2f | %7.2f/%-7.2f (%5.2f) | %7.2f/%-7.2f (%5.2f) | %6.3f | "
                        "%5.2f/%-5.2f (%5.2f) | %+.2f ms, rtt %.2f ms\n",
                        mbps, loss, static_cast<unsigned long long>(e.delivered),
                        static_cast<unsigned long long>(b.delivered), ratio(e.delivered, b.delivered),
                        e.p50_ms, b.p50_ms, ratio(e.p50_ms, b.p50_ms), e.p99_ms, b.p99_ms,
                        ratio(e.p99_ms, b.p99_ms), e.parity, e.cpu_pct, b.cpu_pct,
                        ratio(e.cpu_pct, b.cpu_pct), e.p99_ms - b.p99_ms, e.srtt_ms);
            std::fflush(stdout);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
