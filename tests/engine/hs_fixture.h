#pragma once
// Host and viewer endpoints on the simulated network, for the key exchange and admission tests.
// The viewer is dialled straight at the host's address (as if the lookup had been answered), and
// hosts take hellos that the rendezvous service did not announce.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "admission.h"
#include "handshake.h"
#include "hs_wire.h"
#include "sim/sim_net.h"
#include "support/temp_dir.h"

namespace hstest {

constexpr uint64_t kMs = 1000;
constexpr uint64_t kS = 1'000'000;

// What one endpoint reported through its callbacks.
struct Events {
    std::vector<std::pair<uint32_t, std::string>> status;
    int up = 0;
    int down = 0;
    std::vector<RequestRecord> requests;
    std::vector<std::pair<uint64_t, uint32_t>> gone;
    // The queue's request callback; ask the user (-1) when unset.
    std::function<int(const RequestRecord&)> on_request;

    bool has(uint32_t code, const std::string& text) const {
        for (const auto& [c, t] : status) {
            if (c == code && t == text) return true;
        }
        return false;
    }
    std::string last(uint32_t code) const {
        for (auto it = status.rbegin(); it != status.rend(); ++it) {
            if (it->first == code) return it->second;
        }
        return {};
    }
};

struct HostOptions {
    const char* password = nullptr;
    bool allow_requests = true;
    bool queue = true;
    uint32_t slots = 4;
    zn_admission_fn admit = nullptr;
    void* admit_user = nullptr;
    bool accept_unannounced = true;
};

// A scripted peer that sends raw handshake datagrams and keeps what comes back.
class RawPeer {
public:
    RawPeer(sim::SimNet& net, zn::Ip4Addr addr) : net_(net), addr_(addr) {
        net.add_node(addr, [this](const zn::Ip4Addr&, std::span<const uint8_t> d, uint64_t) {
            got.emplace_back(d.begin(), d.end());
        });
        std::memset(key, 0x21, sizeof key);
        zn_x25519_keypair(eph_pub_, eph_sec_);
    }
    zn::Ip4Addr addr() const { return addr_; }

    void send(const zn::Ip4Addr& to, uint8_t type, uint64_t conn,
              const std::vector<uint8_t>& payload) {
        uint8_t buf[zn::hs::kMaxDatagram];
        const size_t n = zn::hs::datagram(type, conn, payload, buf, sizeof buf);
        net_.send(addr_, to, buf, n);
    }
    // A well-formed hello payload of this peer's key.
    std::vector<uint8_t> hello(uint8_t mode, const char* name = "raw") const {
        zn::hs::Hello h{};
        h.version = 1;
        h.mode = mode;
        std::memcpy(h.eph_pub, eph_pub_, 32);
        std::memset(h.nonce, 0x42, 16);
        std::memcpy(h.key, key, 32);
        h.id = 99;
        std::snprintf(h.name, sizeof h.name, "%s", name);
        uint8_t buf[200];
        const size_t n = zn::hs::build_hello(h, buf, sizeof buf);
        return {buf, buf + n};
    }
    // What arrived since the last call.
    std::vector<std::vector<uint8_t>> take() { return std::exchange(got, {}); }

    uint8_t key[32];
    std::vector<std::vector<uint8_t>> got;

private:
    sim::SimNet& net_;
    zn::Ip4Addr addr_;
    uint8_t eph_pub_[32];
    uint8_t eph_sec_[32];
};

class HsSim : public ::testing::Test {
protected:
    sim::SimNet net{7};
    std::vector<std::unique_ptr<Events>> events_;
    std::vector<std::unique_ptr<test_support::TempDir>> dirs_;

    std::string new_dir() {
        dirs_.push_back(std::make_unique<test_support::TempDir>("hs_sim"));
        if (dirs_.back()->path().empty()) std::abort();
        return dirs_.back()->path();
    }

    static Events& ev(zn_ep* ep) { return *static_cast<Events*>(ep->cfg.user); }

    EndpointConfig base_config(uint32_t role, const char* name) {
        events_.push_back(std::make_unique<Events>());
        dir_texts_.push_back(new_dir());
        EndpointConfig c{};
        c.role = role;
        c.state_dir = dir_texts_.back().c_str();
        c.name = name;
        c.user = events_.back().get();
        c.on_status = [](void* u, uint32_t code, const char* text) {
            static_cast<Events*>(u)->status.emplace_back(code, text);
        };
        // The legacy request callback, used by hosts without a queue.
        c.on_incoming = [](void* u, const PeerInfo* peer) {
            auto* e = static_cast<Events*>(u);
            RequestRecord r{};
            r.peer = *peer;
            e->requests.push_back(r);
            return e->on_request ? e->on_request(r) : -1;
        };
        c.on_session = [](void* u, int up) {
            auto* e = static_cast<Events*>(u);
            (up ? e->up : e->down) += 1;
        };
        return c;
    }

    zn_ep* add_host(const HostOptions& o = {}, uint8_t n = 1) {
        EndpointConfig c = base_config(ZN_ROLE_HOST, "host");
        c.password = o.password;
        c.allow_requests = o.allow_requests ? 1 : 0;
        c.accept_unannounced = o.accept_unannounced ? 1 : 0;
        RequestQueueConfig q{};
        q.size = sizeof q;
        q.slots = o.slots;
        q.user = c.user;
        q.on_incoming = [](void* u, const RequestRecord* r) {
            auto* e = static_cast<Events*>(u);
            e->requests.push_back(*r);
            return e->on_request ? e->on_request(*r) : -1;
        };
        q.on_gone = [](void* u, uint64_t ask, uint32_t code) {
            static_cast<Events*>(u)->gone.emplace_back(ask, code);
        };
        zn_ep* ep = net.add_endpoint(c, sim::loopback(n, 7000), o.queue ? &q : nullptr, o.admit,
                                     o.admit_user);
        EXPECT_NE(ep, nullptr);
        addrs_[ep] = sim::loopback(n, 7000);
        return ep;
    }

    zn_ep* add_viewer(uint8_t n = 2, const char* name = "viewer") {
        EndpointConfig c = base_config(ZN_ROLE_VIEWER, name);
        zn_ep* ep = net.add_endpoint(c, sim::loopback(n, 7001), nullptr);
        EXPECT_NE(ep, nullptr);
        addrs_[ep] = sim::loopback(n, 7001);
        return ep;
    }

    // Starts an attempt of viewer at host, as the rendezvous answer would leave it.
    void dial(zn_ep* viewer, zn_ep* host, const char* password,
              const std::vector<uint8_t>& auth_info = {}) {
        dial_at(viewer, sim_addr(host), password, auth_info);
    }
    // The same at a host endpoint that some other code started at that address.
    void dial_at(zn_ep* viewer, const zn::Ip4Addr& host, const char* password,
                 const std::vector<uint8_t>& auth_info = {}) {
        std::lock_guard<std::recursive_mutex> hold(viewer->lock);
        ASSERT_EQ(zn::viewer_begin(viewer, password, net.now()), 0);
        zn::Attempt& at = viewer->attempt;
        std::copy(auth_info.begin(), auth_info.end(), at.auth_info);
        at.auth_info_len = auth_info.size();
        viewer->sess.state = zn::kHelloSent;
        viewer->sess.cands[0] = host;
        viewer->sess.n_cands = 1;
        at.start_us = net.now();
        at.last_send_us = 0;
    }

    // Dials and waits until the host's user is asked; returns the ask number (0 when not asked).
    uint64_t dial_asked(zn_ep* viewer, zn_ep* host, const char* password = nullptr) {
        const size_t before = ev(host).requests.size();
        dial(viewer, host, password);
        const bool asked = run_until([&] {
            return ev(host).requests.size() > before && viewer->sess.state == zn::kAsking;
        });
        EXPECT_TRUE(asked);
        return asked ? ev(host).requests.back().ask_number : 0;
    }

    zn::Ip4Addr sim_addr(zn_ep* ep) { return addrs_[ep]; }

    bool run_until(const std::function<bool()>& pred, uint64_t max_us = 5 * kS) {
        return net.run_until(pred, max_us);
    }

    static bool up(zn_ep* ep) { return ep->sess.state == zn::kUp; }

private:
    std::deque<std::string> dir_texts_;  // the endpoints keep pointers into these
    std::map<zn_ep*, zn::Ip4Addr> addrs_;
};

}  // namespace hstest
