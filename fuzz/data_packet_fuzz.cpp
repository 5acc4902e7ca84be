// Data packets into a host with a session up. The first byte chooses: odd seals the rest as a
// plaintext under the session's key (it must open, once, and its repeat must count as a
// duplicate); even feeds the rest as a raw datagram (nothing may open). Bits 1..7 advance the
// clock, so the timers run too.
#include <sodium.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "bytes.h"
#include "datagram.h"
#include "fuzz_support.h"
#include "seal.h"
#include "session.h"

namespace {

constexpr uint64_t kConn = 0x0123456789abcdef;
const zn::Ip4Addr kViewer{0x0a000002, 4001};

void on_control(void*, const char* key, const char* value) {
    CHECK(std::strlen(key) <= 63 && std::strlen(value) <= 1023);
}
void on_clip(void*, const char* text) { CHECK(std::strlen(text) <= 1048576); }

struct World {
    base::ManualClock clock;
    fuzz::NullNet net;
    zn_ep* host = nullptr;
    uint64_t next_pn = 0;

    World() {
        EndpointConfig cfg{};
        cfg.role = ZN_ROLE_HOST;
        cfg.on_control = on_control;
        cfg.on_clip = on_clip;
        host = fuzz::make_endpoint(cfg, clock, net);
    }

    void ensure_up() {
        if (host->sess.state == zn::kUp) return;
        host->sess.conn_id = kConn;
        host->sess.addr = kViewer;
        std::memset(host->sess.keys.v2h, 0x42, sizeof host->sess.keys.v2h);
        std::memset(host->sess.keys.h2v, 0x24, sizeof host->sess.keys.h2v);
        zn::sess_up(host, clock.now_us());
        next_pn = 0;
    }
};

World& world() {
    static World w;
    return w;
}

std::vector<uint8_t> seal(uint64_t pn, const uint8_t* pt, size_t n) {
    std::vector<uint8_t> d(zn::kDataHeaderLen + n + zn::kTagLen);
    d[0] = zn::kPacketData;
    zn::put_u64(d.data() + 1, kConn);
    zn::put_u48(d.data() + 9, pn);
    const uint8_t* key = world().host->sess.keys.v2h;
    CHECK(zn::zn_seal(key, pn, d.data(), zn::kDataHeaderLen, pt, n, d.data() + zn::kDataHeaderLen) ==
          static_cast<int>(n + zn::kTagLen));
    return d;
}

void feed_sealed(World& w, const uint8_t* data, size_t size) {
    uint8_t pt[zn::kMaxPlaintext] = {};
    const size_t n = std::max<size_t>(4, std::min(size, sizeof pt));
    std::memcpy(pt, data, std::min(size, sizeof pt));
    const auto d = seal(w.next_pn++, pt, n);
    const uint64_t session = w.host->session_number;
    const uint64_t received = w.host->st.counters.data_packets_received;
    zn::data_receive(w.host, kViewer, d.data(), d.size(), w.clock.now_us());
    if (w.host->session_number != session || w.host->sess.state != zn::kUp) return;  // a close frame
    CHECK(w.host->st.counters.data_packets_received == received + 1);
    const uint64_t dups = w.host->st.counters.duplicates;
    zn::data_receive(w.host, kViewer, d.data(), d.size(), w.clock.now_us());
    CHECK(w.host->st.counters.duplicates == dups + 1);
    CHECK(w.host->st.counters.data_packets_received == received + 1);
}

void feed_raw(World& w, const uint8_t* data, size_t size) {
    const uint64_t received = w.host->st.counters.data_packets_received;
    zn::data_receive(w.host, kViewer, data, size, w.clock.now_us());
    if (w.host->sess.state == zn::kUp) CHECK(w.host->st.counters.data_packets_received == received);
}

void check_queues(const zn_ep* ep) {
    for (const auto& q : ep->st.queues) {
        size_t bytes = 0, count = 0;
        for (const zn::QEntry* e = q.head; e != nullptr; e = e->next) {
            CHECK(e->len <= zn::kMaxDatagram);
            bytes += e->len;
            ++count;
        }
        CHECK(bytes == q.bytes && count == q.count);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    World& w = world();
    std::lock_guard<std::recursive_mutex> hold(w.host->lock);
    w.ensure_up();
    if (data[0] & 1) {
        feed_sealed(w, data + 1, size - 1);
    } else {
        feed_raw(w, data + 1, size - 1);
    }
    const uint64_t now = w.clock.now_us();
    zn::rtt_after_receive(w.host, now);
    zn::idle_timer(w.host, now);
    zn::loss_and_ping_timer(w.host, now);
    zn::pace_and_drain(w.host, now);
    check_queues(w.host);
    w.clock.advance_us(static_cast<uint64_t>(data[0] >> 1) * 1000);
    return 0;
}
