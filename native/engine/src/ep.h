#pragma once
// The endpoint object. Its protocol logic never opens a socket, starts a thread or reads a clock
// of its own: datagrams and the time come in, datagrams leave through the Net seam. The engine
// thread (engine_loop.cpp) is the driver for real sockets; tests drive the same core on virtual
// time.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "admission_state.h"
#include "attempt_state.h"
#include "base/clock.h"
#include "net_addr.h"
#include "media.h"
#include "peer.h"
#include "reliable.h"
#include "repair_ring.h"
#include "rv_state.h"
#include "send_queue.h"
#include "session_state.h"
#include "zn/zn.h"

namespace zn {

// Where datagrams leave. The real one is the endpoint's UDP socket (with NAT64 synthesis);
// tests put a simulated network here.
class Net {
public:
    virtual ~Net() = default;
    virtual void send(const Ip4Addr& to, const uint8_t* data, size_t len) = 0;
};

// Name resolution (IPv4). Called on the engine thread; the real one releases the endpoint lock
// while it waits.
using Resolver = std::function<bool(const char* host, uint16_t port, Ip4Addr* out)>;

struct Deps {
    const base::Clock* clock = nullptr;
    Net* net = nullptr;
    Resolver resolve;
};

constexpr uint16_t kDefaultRvPort = 21700;

}  // namespace zn

struct zn_fx;

struct zn_ep {
    // -- configuration
    EndpointConfig cfg;  // the password field is cleared after its private copy is taken
    char name[33];
    uint32_t rv_port;
    zn::Deps deps;

    // -- life
    std::recursive_mutex lock;
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::atomic<bool> thread_running{false};
    int sock = -1;
    std::unique_ptr<zn::Net> udp;
    int wake_rd = -1;
    int wake_wr = -1;
    uint8_t nat64_prefix[16] = {};
    int nat64_len = 0;  // bits; nonzero means an IPv6 socket
    char* start_password = nullptr;  // private copy until the engine thread makes the verifier

    // -- identity
    zn_identity ident{};
    char fingerprint[16] = {};
    uint8_t address_key[32] = {};
    uint64_t my_id = 0;
    uint16_t bound_port = 0;

    // -- sessions
    uint64_t session_number = 0;
    zn::zn_peer sess{};
    zn::SessionTransport st{};
    zn::EntryPool pool;
    zn::RepairRing ring;
    zn::VideoRx vrx;  // viewer
    zn::Reliable rel{};  // reliable messages, both directions

    // -- handshake, admission, rendezvous
    zn::Verifier verifier{};
    zn::Attempt attempt{};
    zn::Admission adm{};
    zn::Rendezvous rv{};

    // -- file transfer (fx.h)
    zn_fx* fx = nullptr;        // nullptr: this endpoint runs without file transfer
    bool peer_has_fx = false;   // the peer's last "fx" control said it has file transfer
    uint64_t fx_control_us = 0;  // when our own "fx" control was last queued

    // -- switches
    bool rtt_trace = false;
    double env_parity = 0;  // ZENTRA_FEC
    uint64_t env_keepalive_us = 0;  // ZENTRA_RV_KA_MS

    bool is_host() const { return cfg.role == ZN_ROLE_HOST; }
    uint64_t now() const { return deps.clock->now_us(); }
};

namespace zn {

// Formats into 256 bytes (longer texts are cut) and calls on_status when set.
void status(zn_ep* ep, uint32_t code, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// One byte into the wake pipe so that the engine thread's poll returns now; a full pipe is fine.
void ep_wake(zn_ep* ep);

// ---- the core turn (engine thread, lock held) ----

// Builds an endpoint without socket or thread. NULL when the configuration is refused or the
// identity cannot be loaded. The caller owns the result and frees it with ep_destroy.
zn_ep* ep_create(const EndpointConfig* cfg, const RequestQueueConfig* queue,
                 zn_admission_fn admit, void* admit_user, Deps deps);
// Connects the endpoint to where its datagrams leave and logs the start line.
void ep_attach_net(zn_ep* ep, Net* net, uint16_t bound_port);
// Wipes every secret and frees the endpoint (no thread may still use it).
void ep_destroy(zn_ep* ep);

// Engine-thread start work: the verifier of the start password.
void ep_thread_start(zn_ep* ep);
// One received datagram.
void ep_receive(zn_ep* ep, const Ip4Addr& from, const uint8_t* data, size_t len, uint64_t now);
// After a turn's datagrams: the held pong.
void ep_after_receive(zn_ep* ep, uint64_t now);
// Timers in their fixed order, then pacing and the send drain.
void ep_timers(zn_ep* ep, uint64_t now);
// How long the driver may wait for input before the next turn.
int ep_poll_timeout_ms(zn_ep* ep);

}  // namespace zn
