#pragma once
// Two endpoints on the simulated network with a session between them made by hand: both records
// hold the same keys and connection id, and sess_up brings each side up, as the handshake would.
#include <gtest/gtest.h>
#include <sodium.h>

#include <deque>
#include <fstream>
#include <sstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "datagram.h"
#include "session.h"
#include "sim/sim_net.h"
#include "support/temp_dir.h"

namespace test {

// What one endpoint's callbacks saw.
struct Seen {
    std::vector<std::pair<uint32_t, std::string>> statuses;
    std::vector<std::pair<std::string, std::string>> controls;
    std::vector<int> sessions;
    std::vector<std::string> clips;
    std::vector<std::pair<int, std::vector<uint8_t>>> blobs;
    bool blobs_terminated = true;  // every blob had a NUL one byte past its length
    std::vector<std::vector<uint8_t>> pads;
    std::vector<InputEvent> inputs;  // on_input, in order
    uint32_t gate_asks = 0;
    uint32_t gate_shut_every = 0;  // with on_input_gate set: every n-th ask answers "not now"
    std::vector<uint32_t> frames;  // on_video, in order
    std::vector<uint32_t> frame_flags;
    std::vector<uint32_t> frame_sums;  // a checksum of each frame's bytes
    std::vector<uint32_t> recoveries;
    std::vector<uint32_t> rates;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> audio;

    bool has_status(uint32_t code, const std::string& text) const {
        for (const auto& s : statuses) {
            if (s.first == code && s.second == text) return true;
        }
        return false;
    }
    bool has_control(const std::string& key, const std::string& value) const {
        for (const auto& c : controls) {
            if (c.first == key && c.second == value) return true;
        }
        return false;
    }
};

inline void on_status(void* u, uint32_t code, const char* text) {
    static_cast<Seen*>(u)->statuses.emplace_back(code, text);
}
inline void on_control(void* u, const char* k, const char* v) {
    static_cast<Seen*>(u)->controls.emplace_back(k, v);
}
inline void on_session(void* u, int up) { static_cast<Seen*>(u)->sessions.push_back(up); }
inline void on_clip(void* u, const char* t) { static_cast<Seen*>(u)->clips.emplace_back(t); }
inline void on_blob(void* u, int kind, const uint8_t* d, size_t n) {
    auto* s = static_cast<Seen*>(u);
    s->blobs.emplace_back(kind, std::vector<uint8_t>(d, d + n));
    if (d[n] != 0) s->blobs_terminated = false;
}
// A cheap order-sensitive checksum that tells frames and their contents apart.
inline uint32_t frame_sum(const uint8_t* d, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ d[i]) * 16777619u;
    return h ^ static_cast<uint32_t>(n);
}
inline void on_video(void* u, const VideoFrame* f) {
    auto* s = static_cast<Seen*>(u);
    s->frames.push_back(f->frame_id);
    s->frame_flags.push_back(f->flags);
    s->frame_sums.push_back(frame_sum(f->data, f->length));
}
inline void on_recovery(void* u, uint32_t id) { static_cast<Seen*>(u)->recoveries.push_back(id); }
inline void on_rate(void* u, uint32_t bps) { static_cast<Seen*>(u)->rates.push_back(bps); }
inline void on_audio(void* u, const uint8_t* d, int n, uint32_t seq, int64_t) {
    static_cast<Seen*>(u)->audio.emplace_back(seq, std::vector<uint8_t>(d, d + n));
}
inline void on_pad(void* u, const uint8_t s[12]) {
    static_cast<Seen*>(u)->pads.emplace_back(s, s + 12);
}
inline void on_input(void* u, const InputEvent* e) { static_cast<Seen*>(u)->inputs.push_back(*e); }
// Not set by default: tests that hold the input stream install it.
inline int on_input_gate(void* u) {
    auto* s = static_cast<Seen*>(u);
    ++s->gate_asks;
    return s->gate_shut_every == 0 || s->gate_asks % s->gate_shut_every != 0;
}

class SessionPair : public ::testing::Test {
protected:
    static constexpr uint64_t kConn = 0x1122334455667789;

    SessionPair() : dir_(tmp_.path()) {}
    ~SessionPair() override { zn::set_drop_ratio(0); }

    EndpointConfig config(uint32_t role, Seen* seen) {
        EndpointConfig c{};
        c.role = role;
        const std::string sub = dir_ + (role == ZN_ROLE_HOST ? "/host" : "/viewer");
        dirs_.push_back(sub);
        c.state_dir = dirs_.back().c_str();
        c.user = seen;
        c.on_status = on_status;
        c.on_control = on_control;
        c.on_session = on_session;
        c.on_clip = on_clip;
        c.on_blob = on_blob;
        c.on_pad = on_pad;
        c.on_input = on_input;
        c.on_video = on_video;
        c.on_recovery = on_recovery;
        c.on_rate = on_rate;
        c.on_audio = on_audio;
        return c;
    }

    // Starts both endpoints (host_cfg may change the host's configuration first).
    void start(int32_t idle_timeout_ms = 0) {
        EndpointConfig hc = config(ZN_ROLE_HOST, &host_seen);
        hc.idle_timeout_ms = idle_timeout_ms;
        hc.rv_host = host_rv_name;
        host = net.add_endpoint(hc, host_addr);
        viewer = net.add_endpoint(config(ZN_ROLE_VIEWER, &viewer_seen), viewer_addr);
        ASSERT_NE(host, nullptr);
        ASSERT_NE(viewer, nullptr);
    }

    // Both sides up with the same keys, as after a handshake.
    void bring_up() {
        randombytes_buf(keys_.v2h, sizeof keys_.v2h);
        randombytes_buf(keys_.h2v, sizeof keys_.h2v);
        up(host, viewer_addr);
        up(viewer, host_addr);
    }

    void up(zn_ep* ep, const zn::Ip4Addr& peer) {
        std::lock_guard<std::recursive_mutex> hold(ep->lock);
        ep->sess.conn_id = kConn;
        ep->sess.addr = peer;
        ep->sess.keys = keys_;
        ep->sess.keys_ready = true;
        zn::sess_up(ep, net.now());
    }

    bool is_up(zn_ep* ep) {
        std::lock_guard<std::recursive_mutex> hold(ep->lock);
        return ep->sess.state == zn::kUp;
    }

    EngineStats stats(zn_ep* ep) {
        EngineStats s{};
        zn_ep_get_stats(ep, &s);
        return s;
    }

    // Data packets sent from one address, in order.
    std::vector<sim::Datagram> data_from(const zn::Ip4Addr& from) const {
        std::vector<sim::Datagram> out;
        for (const auto& d : net.sent) {
            if (d.from == from && !d.bytes.empty() && d.bytes[0] == zn::kPacketData) out.push_back(d);
        }
        return out;
    }

    // Sends the process's engine log to a file of this test from now on.
    void capture_log() { ASSERT_NE(zn_log_file((dir_ + "/engine.log").c_str()), nullptr); }
    bool logged(const std::string& text) const {
        std::ifstream in(dir_ + "/engine.log");
        std::stringstream all;
        all << in.rdbuf();
        return all.str().find(text) != std::string::npos;
    }

    sim::SimNet net;
    const zn::Ip4Addr host_addr = sim::loopback(1, 4000);
    const zn::Ip4Addr viewer_addr = sim::loopback(2, 4001);
    zn_ep* host = nullptr;
    zn_ep* viewer = nullptr;
    Seen host_seen;
    Seen viewer_seen;
    const char* host_rv_name = nullptr;  // the host's rendezvous service, set before start()
    zn::SessionKeys keys_{};

private:
    test_support::TempDir tmp_{"zn_session"};
    std::string dir_;
    std::deque<std::string> dirs_;  // configurations point into it
};

}  // namespace test
