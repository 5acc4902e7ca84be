// Presence replies and the UI's Asked records. The exchange is driven by the input: each reply
// datagram either carries the current request's id or its own, and some turns are time-outs.
// Whatever arrives, every request fits a datagram and names its batch, a finished exchange
// answers every target in order, and online is the only way to a round trip.
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "rv_wire.h"
#include "view/presence_exchange.h"
#include "view/presence_json.h"

namespace {

#define CHECK(cond) do { if (!(cond)) std::abort(); } while (0)

using presence::Exchange;
using presence::Target;

std::vector<Target> targets_from(uint8_t n, uint8_t kinds) {
    std::vector<Target> out;
    for (uint8_t i = 0; i < n; ++i) {
        Target t{(kinds >> (i % 8)) & 1 ? Target::Kind::Key : Target::Kind::Id, {}, i};
        t.key.fill(i);
        out.push_back(t);
    }
    return out;
}

void check_request(const std::vector<uint8_t>& dgram, size_t batch, uint64_t id) {
    CHECK(!dgram.empty() && dgram.size() <= zn::rv::kMaxDatagram);
    zn::rv::PresenceRequest req;
    CHECK(zn::rv::decode(dgram, req));
    CHECK(req.conn_id == id && req.targets.size() == batch && batch >= 1 && batch <= presence::kMaxTargets);
}

// The size of the batch being asked about: the first whose targets are not all answered yet.
size_t current_batch(const Exchange& ex) {
    size_t answered = 0;
    for (const size_t n : ex.batch_sizes()) {
        if (answered == ex.seen().size()) return n;
        answered += n;
    }
    CHECK(false);
    return 0;
}

void drive(std::span<const uint8_t> in) {
    if (in.size() < 3) return;
    const auto targets = targets_from(static_cast<uint8_t>(in[0] % 80 + 1), in[1]);
    Exchange ex(std::vector<uint8_t>(in[2] * 5u, 0x77), targets, 800'000);
    in = in.subspan(3);
    uint64_t id = 0, now = 1'000'000;
    size_t sends = 0;
    while (ex.next() != Exchange::Next::Done) {
        if (ex.next() == Exchange::Next::Send) {
            ++id;
            ++sends;
            CHECK(sends <= 2 * ex.batch_sizes().size());
            check_request(ex.request(id, now), current_batch(ex), id);
            continue;
        }
        if (in.size() < 2) {
            ex.on_timeout();
            continue;
        }
        const uint8_t len = in[0], flags = in[1];
        in = in.subspan(2);
        std::vector<uint8_t> d(in.begin(), in.begin() + std::min<size_t>(len, in.size()));
        in = in.subspan(std::min<size_t>(len, in.size()));
        now += flags >> 2;
        if (flags & 2) {
            ex.on_timeout();
        } else {
            if ((flags & 1) && d.size() >= 9) for (int i = 0; i < 8; ++i) d[1 + i] = static_cast<uint8_t>(id >> (8 * i));
            ex.on_reply(d, now);
        }
    }
    const std::string& f = ex.failure();
    CHECK(f.empty() || f == "network" || f == "denied" || f == "limited");
    if (f.empty()) CHECK(ex.seen().size() == targets.size());
    else CHECK(ex.seen().empty());
    for (const auto& s : ex.seen()) CHECK(s.online || !s.rtt_ms);
}

void asked(std::span<const uint8_t> in) {
    const auto j = nlohmann::json::parse(in.begin(), in.end(), nullptr, false);
    if (j.is_discarded()) return;
    const auto r = presence::asked_from_json(j);
    if (const auto* a = std::get_if<presence::Asked>(&r)) {
        // The object form of what was read reads back the same.
        nlohmann::json again = {{"id", a->id}};
        if (a->key) again["key"] = *a->key;
        if (a->address) again["address"] = *a->address;
        const auto r2 = presence::asked_from_json(again);
        const auto* b = std::get_if<presence::Asked>(&r2);
        CHECK(b && b->id == a->id && b->key == a->key && b->address == a->address);
    } else {
        CHECK(!std::get<presence::Failure>(r).code.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::span<const uint8_t> in(data + 1, size - 1);
    if (data[0] & 1) asked(in);
    else drive(in);
    return 0;
}
