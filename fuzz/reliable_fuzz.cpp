// Reliable messages. The first byte chooses: even feeds the rest as fragment bodies (each led by
// a one-byte length) to an endpoint, which must acknowledge at most once per body and deliver
// only whole, NUL-terminated messages; odd sends the rest as a message of kind byte 1 through the
// same endpoint's outbox into its inbox, losing early fragments as the input's bits say, and the
// message must arrive exactly once and unchanged.
#include <cstring>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "datagram.h"
#include "fuzz_support.h"
#include "reliable.h"

namespace {

struct Delivered {
    int kind;
    std::vector<uint8_t> data;
};
std::vector<Delivered> g_seen;

void on_clip(void*, const char* text) {
    g_seen.push_back({1, std::vector<uint8_t>(text, text + std::strlen(text))});
}
void on_blob(void*, int kind, const uint8_t* d, size_t n) {
    CHECK(kind != 1 && kind != 5 && n <= zn::kRelMaxMessage && d[n] == 0);
    g_seen.push_back({kind, std::vector<uint8_t>(d, d + n)});
}

fuzz::World& world() {
    static fuzz::World w([] {
        EndpointConfig cfg{};
        cfg.role = ZN_ROLE_HOST;
        cfg.on_clip = on_clip;
        cfg.on_blob = on_blob;
        return cfg;
    }());
    return w;
}

void clear_queue(zn_ep* ep, zn::QueueId q) { zn::queue_clear(ep->st.queues[q], ep->pool); }

void feed_raw(zn_ep* ep, const uint8_t* data, size_t size) {
    for (size_t at = 0; at < size;) {
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        const size_t acks = ep->st.queues[zn::kQControl].count;
        zn::on_rel_frame(ep, data + at + 1, n);
        CHECK(ep->st.queues[zn::kQControl].count - acks <= 1);
        CHECK(!ep->rel.in.in_use || ep->rel.in.received < ep->rel.in.count);
        at += 1 + n;
    }
}

// Hands every acknowledgement queued on the control queue back to the sender.
void return_acks(zn_ep* ep) {
    while (zn::QEntry* e = zn::queue_pop(ep->st.queues[zn::kQControl])) {
        zn::on_rel_ack_frame(ep, e->bytes + zn::kFrameHeaderLen, e->len - zn::kFrameHeaderLen);
        ep->pool.put(e);
    }
}

void round_trip(fuzz::World& w, const uint8_t* data, size_t size) {
    zn_ep* ep = w.ep;
    const int kind = data[0] == 5 ? 6 : data[0];  // announcements need file transfer
    const uint8_t* msg = data + 1;
    const size_t len = size - 1;
    CHECK(zn::ro_replace(ep, kind, msg, len) == 0);
    for (size_t turn = 0; ep->rel.out.busy && turn < 10'000; ++turn) {
        w.clock.advance_us(70'000);  // past the resend time
        zn::ro_timer(ep, w.clock.now_us());
        while (zn::QEntry* e = zn::queue_pop(ep->st.queues[zn::kQReliable])) {
            const bool lost = turn < 3 && len > 0 && (msg[(e->frag_index + turn) % len] & 3) == 0;
            if (zn::ro_take(ep, *e, w.clock.now_us()) && !lost) {
                zn::on_rel_frame(ep, e->bytes + zn::kFrameHeaderLen, e->len - zn::kFrameHeaderLen);
            }
            ep->pool.put(e);
        }
        return_acks(ep);
    }
    CHECK(!ep->rel.out.busy);
    CHECK(g_seen.size() == 1 && g_seen[0].kind == kind);
    CHECK(g_seen[0].data == std::vector<uint8_t>(msg, msg + len) || (kind == 1 && std::memchr(msg, 0, len)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    fuzz::World& w = world();
    std::lock_guard<std::recursive_mutex> hold(w.ep->lock);
    zn::rel_reset(w.ep->rel);
    w.ep->st.rtt.srtt_us = 0;  // resends after 60 ms
    clear_queue(w.ep, zn::kQControl);
    clear_queue(w.ep, zn::kQReliable);
    g_seen.clear();
    if (data[0] % 2 == 0) {
        feed_raw(w.ep, data + 1, size - 1);
    } else {
        round_trip(w, data + 1, size - 1);
    }
    return 0;
}
