#pragma once
// Two endpoints of one process in session on loopback, made by hand (both hold the same keys, as
// after a handshake), and the files the benchmarks move between them.
#include <sodium.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_session.h"
#include "support/pattern_bytes.h"
#include "zn/zn.h"

namespace benchpair {

// A file of n pattern bytes, no two megabytes alike.
inline void write_bytes(const std::string& path, uint64_t n, uint32_t seed) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    test_support::fill_pattern(block.data(), block.size(), seed);
    for (uint64_t left = n; left > 0;) {
        const size_t k = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
        out.write(block.data(), static_cast<std::streamsize>(k));
        left -= k;
        block[0] = static_cast<char>(block[0] + 1);
    }
}

inline zn_ep* start_ep(uint32_t role, const std::string& dir) {
    EndpointConfig c{};
    c.role = role;
    c.state_dir = dir.c_str();
    c.idle_timeout_ms = -1;
    return zn_ep_start(&c);
}

// A host and a viewer in session, the viewer told that the host takes part in file transfer;
// both null when either did not start.
struct Pair {
    zn_ep* host = nullptr;
    zn_ep* viewer = nullptr;

    explicit Pair(const std::string& dir) {
        host = start_ep(ZN_ROLE_HOST, dir + "/host");
        viewer = start_ep(ZN_ROLE_VIEWER, dir + "/viewer");
        if (host == nullptr || viewer == nullptr) return;
        zn::SessionKeys keys{};
        randombytes_buf(&keys, sizeof keys);
        bench::bring_up(host, viewer->bound_port, keys);
        bench::bring_up(viewer, host->bound_port, keys);
        for (int i = 0; i < 500 && zn_fx_peer(viewer) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Pair() {
        zn_ep_stop_checked(viewer);
        zn_ep_stop_checked(host);
    }
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;
    bool ok() const { return host != nullptr && viewer != nullptr; }
};

}  // namespace benchpair
