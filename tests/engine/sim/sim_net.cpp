#include "sim/sim_net.h"

#include <algorithm>
#include <mutex>

namespace sim {

struct SimNet::Port final : zn::Net {
    SimNet* net;
    Ip4Addr self;
    Port(SimNet* n, Ip4Addr a) : net(n), self(a) {}
    void send(const Ip4Addr& to, const uint8_t* data, size_t len) override {
        net->send(self, to, data, len);
    }
};

SimNet::SimNet(uint64_t seed) : rng_(seed) {}

SimNet::~SimNet() {
    for (auto& n : nodes_) {
        if (n->ep) zn::ep_destroy(n->ep);
    }
}

zn_ep* SimNet::add_endpoint(const EndpointConfig& cfg, Ip4Addr addr,
                            const RequestQueueConfig* queue, zn_admission_fn admit,
                            void* admit_user) {
    zn::Deps deps;
    deps.clock = &clock;
    deps.resolve = [this](const char* host, uint16_t port, Ip4Addr* out) {
        if (on_resolve) on_resolve(host);
        auto it = names_.find(host);
        if (it == names_.end()) return false;
        *out = Ip4Addr{it->second, port};
        return true;
    };
    zn_ep* ep = zn::ep_create(&cfg, queue, admit, admit_user, std::move(deps));
    if (ep == nullptr) return nullptr;
    auto node = std::make_unique<Node>();
    node->addr = addr;
    node->ep = ep;
    node->port = std::make_unique<Port>(this, addr);
    zn::ep_attach_net(ep, node->port.get(), addr.port);
    zn::ep_thread_start(ep);
    nodes_.push_back(std::move(node));
    return ep;
}

void SimNet::remove_endpoint(zn_ep* ep) {
    auto it = std::find_if(nodes_.begin(), nodes_.end(), [ep](auto& n) { return n->ep == ep; });
    if (it == nodes_.end()) return;
    zn::ep_destroy(ep);
    nodes_.erase(it);
}

void SimNet::add_node(Ip4Addr addr, Receive on_datagram, Tick on_tick) {
    auto node = std::make_unique<Node>();
    node->addr = addr;
    node->on_datagram = std::move(on_datagram);
    node->on_tick = std::move(on_tick);
    nodes_.push_back(std::move(node));
}

void SimNet::send(const Ip4Addr& from, const Ip4Addr& to, const uint8_t* data, size_t len) {
    Datagram d{from, to, std::vector<uint8_t>(data, data + len)};
    if (record) sent.push_back(d);
    if (filter && !filter(d)) return;
    if (link.loss > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < link.loss) return;
    const uint64_t delay = delay_of ? delay_of(d) : link.delay_us;
    in_flight_.push_back(InFlight{now() + delay, seq_++, std::move(d)});
}

SimNet::Node* SimNet::node_at(const Ip4Addr& a) {
    for (auto& n : nodes_) {
        if (n->addr == a) return n.get();
    }
    return nullptr;
}

void SimNet::deliver_due() {
    // Stable by send order among datagrams due at the same time.
    std::vector<InFlight> due;
    auto keep = std::stable_partition(in_flight_.begin(), in_flight_.end(),
                                      [this](const InFlight& f) { return f.due_us > now(); });
    due.assign(std::make_move_iterator(keep), std::make_move_iterator(in_flight_.end()));
    in_flight_.erase(keep, in_flight_.end());
    std::sort(due.begin(), due.end(), [](const InFlight& a, const InFlight& b) {
        return a.due_us != b.due_us ? a.due_us < b.due_us : a.seq < b.seq;
    });
    for (auto& f : due) {
        Node* n = node_at(f.d.to);
        if (n == nullptr) continue;
        if (n->ep) {
            std::lock_guard<std::recursive_mutex> hold(n->ep->lock);
            zn::ep_receive(n->ep, f.d.from, f.d.bytes.data(), f.d.bytes.size(), now());
        } else if (n->on_datagram) {
            n->on_datagram(f.d.from, f.d.bytes, now());
        }
    }
}

void SimNet::turn(Node& n) {
    if (n.ep) {
        std::lock_guard<std::recursive_mutex> hold(n.ep->lock);
        if (n.ep->stopping) return;
        zn::ep_after_receive(n.ep, now());
        zn::ep_timers(n.ep, now());
    } else if (n.on_tick) {
        n.on_tick(now());
    }
}

void SimNet::step(uint64_t us) {
    clock.advance_us(us);
    deliver_due();
    // Turns may add nodes (a test callback); index so that growth is safe.
    for (size_t i = 0; i < nodes_.size(); ++i) turn(*nodes_[i]);
}

void SimNet::run_for(uint64_t us, uint64_t step_us) {
    for (uint64_t t = 0; t < us; t += step_us) step(step_us);
}

bool SimNet::run_until(const std::function<bool()>& pred, uint64_t max_us, uint64_t step_us) {
    for (uint64_t t = 0; t < max_us; t += step_us) {
        if (pred()) return true;
        step(step_us);
    }
    return pred();
}

}  // namespace sim
