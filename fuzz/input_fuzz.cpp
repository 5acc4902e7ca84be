// Input frames. The first byte chooses: even parses the rest as one frame body, which must write
// back to bytes that parse to the same events and trailers (and write to themselves), each event
// surviving the trip through the application's record; odd feeds the rest as frame bodies (each
// led by a one-byte length, with a gate answer in its top bit) to a host in session, which must
// apply exactly the run of events that starts at the number it expected, in order.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/clock.h"
#include "datagram.h"
#include "fuzz_support.h"
#include "input.h"
#include "input_wire.h"
#include "session.h"

namespace {

std::vector<InputEvent> g_applied;
bool g_gate_open = true;

void on_input(void*, const InputEvent* e) { g_applied.push_back(*e); }
int on_input_gate(void*) { return g_gate_open ? 1 : 0; }

bool same_item(const zn::InputItem& a, const zn::InputItem& b) {
    return a.kind == b.kind && a.len == b.len && std::memcmp(a.payload, b.payload, a.len) == 0;
}

bool same_frame(const zn::InputFrame& a, const zn::InputFrame& b) {
    if (a.first_seq != b.first_seq || a.n_read != b.n_read || a.has_pointer != b.has_pointer ||
        a.has_pad != b.has_pad) {
        return false;
    }
    for (size_t i = 0; i < a.n_read; ++i) {
        if (!same_item(a.events[i], b.events[i])) return false;
    }
    if (a.has_pointer && (a.x != b.x || a.y != b.y)) return false;
    return !a.has_pad || std::memcmp(&a.pad, &b.pad, sizeof a.pad) == 0;
}

void round_trip(const uint8_t* data, size_t size) {
    zn::InputFrame f, g;
    if (!zn::parse_input_frame(data, size, &f)) {
        CHECK(size < zn::kInputMinBody);
        return;
    }
    CHECK(f.n_read <= f.count);
    for (size_t i = 0; i < f.n_read; ++i) {
        const zn::InputItem& it = f.events[i];
        CHECK(it.kind >= 1 && it.kind <= 6 && it.len == zn::input_payload_len(it.kind));
        zn::InputItem again;
        if (it.kind == zn::kInPad) {
            again = zn::pad_item_of(zn::pad_event_of(it));
        } else {
            CHECK(zn::input_item_of(zn::input_event_of(it), &again));
        }
        CHECK(same_item(it, again));
    }
    std::vector<uint8_t> out(size + 32), out2(size + 32);
    const size_t n = zn::write_input_frame(f, out.data(), out.size());
    CHECK(n != 0);
    CHECK(zn::parse_input_frame(out.data(), n, &g));
    CHECK(g.count == f.n_read && same_frame(f, g));
    CHECK(zn::write_input_frame(g, out2.data(), out2.size()) == n);
    CHECK(std::memcmp(out.data(), out2.data(), n) == 0);
}

fuzz::World& world() {
    static fuzz::World w([] {
        EndpointConfig cfg{};
        cfg.role = ZN_ROLE_HOST;
        cfg.on_input = on_input;
        cfg.on_input_gate = on_input_gate;
        return cfg;
    }());
    return w;
}

// The events of one frame the host applied must be the frame's own, from the expected number on.
void check_applied(const zn::InputFrame& f, uint32_t expected_before, uint32_t expected_after,
                   size_t first_call) {
    const uint32_t advanced = expected_after - expected_before;
    CHECK(advanced <= f.n_read);
    size_t call = first_call;
    for (uint32_t k = 0; k < advanced; ++k) {
        const uint32_t index = expected_before - f.first_seq + k;
        CHECK(index < f.n_read);
        const zn::InputItem& it = f.events[index];
        if (it.kind == zn::kInPad) continue;
        CHECK(call < g_applied.size());
        const InputEvent want = zn::input_event_of(it);
        CHECK(std::memcmp(&g_applied[call++], &want, sizeof want) == 0);
    }
    // Anything further can only be the pointer's new position.
    CHECK(g_applied.size() - call <= 1);
    if (g_applied.size() > call) CHECK(g_applied.back().type == 0 && f.has_pointer);
}

void feed_host(const uint8_t* data, size_t size) {
    fuzz::World& w = world();
    zn_ep* ep = w.ep;
    zn::sess_reset(ep);
    ep->sess.state = zn::kUp;
    ep->session_number = 1;
    uint64_t pn = 0;
    for (size_t at = 0; at < size;) {
        g_gate_open = (data[at] & 0x80) == 0;
        const size_t n = std::min<size_t>(data[at] & 0x7f, size - at - 1);
        zn::InputFrame f;
        zn::parse_input_frame(data + at + 1, n, &f);
        const uint32_t before = ep->st.in_rx.expected;
        g_applied.clear();
        w.clock.advance_us(7'000);
        zn::on_input_frame(ep, data + at + 1, n, ++pn, w.clock.now_us());
        zn::input_after_packet(ep);
        if (n >= zn::kInputMinBody) check_applied(f, before, ep->st.in_rx.expected, 0);
        else CHECK(g_applied.empty() && ep->st.in_rx.expected == before);
        zn::queue_clear(ep->st.queues[zn::kQControl], ep->pool);
        at += 1 + n;
    }
    zn::sess_reset(ep);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if ((data[0] & 1) == 0) {
        round_trip(data + 1, size - 1);
    } else {
        feed_host(data + 1, size - 1);
    }
    return 0;
}
