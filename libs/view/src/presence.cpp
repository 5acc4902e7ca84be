/*
 * Turns asked ids into presence answers: query maps entries to wire targets, hands them to ask,
 * and pairs the replies with the ids by position. encode and conn_id give the exchange underneath
 * its request bytes and request ids. The only state kept between calls is the atomic counter
 * behind those ids.
 */
#include "view/presence.h"

#include <atomic>
#include <chrono>

#include "rv_wire.h"

namespace presence {

// A key that decodes wins; one that does not falls through to the address, which must hold exactly
// nine digits. Other characters are skipped, so "123-456 789" gives 123456789.
std::optional<Target> target(const Asked& asked) {
    if (asked.key) {
        if (auto key = dial::bytes32(*asked.key)) return Target{Target::Kind::Key, *key, 0};
    }
    if (!asked.address) return std::nullopt;
    uint64_t id = 0;
    int digits = 0;
    for (const char c : *asked.address) {
        if (c < '0' || c > '9') continue;
        if (++digits > 9) return std::nullopt;
        id = id * 10 + static_cast<uint64_t>(c - '0');
    }
    if (digits != 9) return std::nullopt;
    return Target{Target::Kind::Id, {}, id};
}

std::vector<uint8_t> encode(uint64_t request_id, std::span<const uint8_t> ticket, std::span<const Target> targets) {
    namespace rv = zn::rv;
    rv::PresenceRequest req;
    req.conn_id = request_id;
    req.ticket.assign(ticket.begin(), ticket.end());
    req.targets.reserve(targets.size());
    for (const Target& t : targets) {
        rv::PresenceTarget w;
        w.kind = static_cast<uint8_t>(t.kind);
        w.key = t.key;
        w.id = t.id;
        req.targets.push_back(w);
    }
    std::vector<uint8_t> out(kMaxDatagram);
    out.resize(rv::encode(req, out));
    return out;
}

// fetch_add returns the old value, so the first id is wall_ns itself. The step is odd, so calls
// with an equal wall_ns still get different ids until the counter has run through all 2^64 values.
uint64_t conn_id_at(uint64_t wall_ns) {
    static std::atomic<uint64_t> counter{0};
    return wall_ns ^ counter.fetch_add(0x9e3779b97f4a7c15ull, std::memory_order_relaxed);
}

uint64_t conn_id() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return conn_id_at(ns > 0 ? static_cast<uint64_t>(ns) : 0);
}

Result<std::vector<Item>> query(std::span<const Asked> asked, const dial::HostPort& rendezvous,
                                std::span<const uint8_t> ticket, std::chrono::milliseconds wait) {
    std::vector<const std::string*> ids;
    std::vector<Target> targets;
    // ids and targets grow together, so index i means the same entry in both. An Asked without a
    // target is left out of the result, not reported as offline.
    for (const Asked& a : asked) {
        if (auto t = target(a)) {
            ids.push_back(&a.id);
            targets.push_back(*t);
        }
    }
    if (targets.empty()) return std::vector<Item>{};
    auto answer = ask(rendezvous.host, rendezvous.port, ticket, targets, wait);
    if (auto* f = std::get_if<Failure>(&answer)) return *f;
    const auto& seen = std::get<0>(answer);
    std::vector<Item> items;
    items.reserve(seen.size());
    for (size_t i = 0; i < seen.size() && i < ids.size(); ++i)
        items.push_back({*ids[i], seen[i].online, seen[i].rtt_ms});
    return items;
}

}  // namespace presence
