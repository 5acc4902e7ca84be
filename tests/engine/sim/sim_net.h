#pragma once
// A simulated network on virtual time: endpoints and other nodes (a rendezvous service core, a
// scripted peer) exchange datagrams over links with delay and loss, all in one thread. An hour
// of traffic takes a moment, and a failure replays from its seed.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "ep.h"

namespace sim {

using zn::Ip4Addr;

struct Datagram {
    Ip4Addr from;
    Ip4Addr to;
    std::vector<uint8_t> bytes;
};

struct LinkConfig {
    uint64_t delay_us = 1000;  // one way
    double loss = 0;           // 0..1, drawn from the seeded generator
};

class SimNet {
public:
    explicit SimNet(uint64_t seed = 1);
    ~SimNet();
    SimNet(const SimNet&) = delete;
    SimNet& operator=(const SimNet&) = delete;

    base::ManualClock clock;
    LinkConfig link;
    // One-way delay of a datagram when set (per-link delays); link.delay_us otherwise.
    std::function<uint64_t(const Datagram&)> delay_of;
    // Returns false to drop a datagram; sees every datagram as it is sent.
    std::function<bool(const Datagram&)> filter;
    // Every datagram sent, in order (a tap for raw assertions); cleared by the test as it likes.
    std::vector<Datagram> sent;
    bool record = false;

    // An endpoint at addr; NULL when its start is refused. The net owns it.
    zn_ep* add_endpoint(const EndpointConfig& cfg, Ip4Addr addr,
                        const RequestQueueConfig* queue = nullptr,
                        zn_admission_fn admit = nullptr, void* admit_user = nullptr);
    // Frees an endpoint now (as a checked stop would after its thread ended).
    void remove_endpoint(zn_ep* ep);

    using Receive = std::function<void(const Ip4Addr& from, std::span<const uint8_t>, uint64_t now)>;
    using Tick = std::function<void(uint64_t now)>;
    // Any other node: it gets its datagrams and a tick each step, and sends with send().
    void add_node(Ip4Addr addr, Receive on_datagram, Tick on_tick = nullptr);
    void send(const Ip4Addr& from, const Ip4Addr& to, const uint8_t* data, size_t len);

    // Names the resolver of the endpoints knows.
    void add_name(const std::string& name, uint32_t ip) { names_[name] = ip; }
    // Runs inside every lookup of a name, as a slow resolver would (it may move the clock).
    std::function<void(const char* name)> on_resolve;

    // Advances the clock by us, delivering what is due and running every endpoint's turn.
    void step(uint64_t us = 1000);
    void run_for(uint64_t us, uint64_t step_us = 1000);
    // Steps until pred() holds; false when max_us passed first.
    bool run_until(const std::function<bool()>& pred, uint64_t max_us, uint64_t step_us = 1000);

    uint64_t now() const { return clock.now_us(); }

private:
    struct Port;
    struct Node {
        Ip4Addr addr;
        zn_ep* ep = nullptr;
        std::unique_ptr<Port> port;
        Receive on_datagram;
        Tick on_tick;
    };
    struct InFlight {
        uint64_t due_us;
        uint64_t seq;
        Datagram d;
    };

    Node* node_at(const Ip4Addr& a);
    void deliver_due();
    void turn(Node& n);

    std::mt19937_64 rng_;
    std::vector<std::unique_ptr<Node>> nodes_;
    std::vector<InFlight> in_flight_;
    uint64_t seq_ = 0;
    std::map<std::string, uint32_t> names_;
};

// 127.0.0.N:port, for readable test addresses.
inline Ip4Addr loopback(uint8_t n, uint16_t port) { return Ip4Addr{0x7f000000u | n, port}; }

}  // namespace sim
