// The host's side of the input channel: events applied strictly by number, the newest pointer
// position by packet order, the controller state, and the acknowledgements.
#include <cstring>

#include "bytes.h"
#include "datagram.h"
#include "input.h"
#include "session.h"

namespace zn {
namespace {

// What the reading of one frame must re-check after every callback.
struct Guard {
    zn_ep* ep;
    uint64_t session;
    uint64_t conn_id;
    bool holds() const {
        return ep->sess.state == kUp && ep->session_number == session && ep->sess.conn_id == conn_id;
    }
};

// False when a callback ended the session (or a new one began).
bool deliver(const Guard& g, const InputEvent& ev) {
    zn_ep* ep = g.ep;
    if (ep->cfg.on_input) ep->cfg.on_input(ep->cfg.user, &ev);
    return g.holds();
}

// One numbered event. Returns false when the session went; *applied tells whether it counted.
bool apply_event(const Guard& g, const InputItem& item, uint64_t now, bool* applied) {
    zn_ep* ep = g.ep;
    *applied = false;
    if (item.kind != kInPad && ep->cfg.on_input_gate) {
        const int open = ep->cfg.on_input_gate(ep->cfg.user);
        if (!g.holds()) return false;
        // Not now: left unacknowledged, so it comes again and the events behind it wait.
        if (open == 0) return true;
    }
    InputRx& rx = ep->st.in_rx;
    ++rx.expected;
    *applied = true;
    note_activity(ep, now);
    if (item.kind == kInPad) {
        pad_take_event(rx.pad, pad_event_of(item), now);
        return true;
    }
    return deliver(g, input_event_of(item));
}

// False when the session went.
bool apply_events(const Guard& g, const InputFrame& f, uint64_t now, bool* moved) {
    InputRx& rx = g.ep->st.in_rx;
    for (uint32_t i = 0; i < f.n_read; ++i) {
        // Already applied, or past a gap: skipped by number.
        if (f.first_seq + i != rx.expected) continue;
        bool applied = false;
        if (!apply_event(g, f.events[i], now, &applied)) return false;
        if (applied && f.events[i].kind == kInMove) *moved = true;
    }
    return true;
}

// An older packet's absolute position must not undo newer moves, relative ones included.
bool apply_pointer(const Guard& g, const InputFrame& f, bool moved, uint64_t pn, uint64_t now) {
    InputRx& rx = g.ep->st.in_rx;
    if (!f.has_pointer) {
        if (moved && pn > rx.pos_pn) rx.pos_pn = pn;
        return true;
    }
    if (pn < rx.pos_pn) return true;
    rx.pos_pn = pn;
    if (rx.have_pos && rx.x == f.x && rx.y == f.y) return true;
    rx.have_pos = true;
    rx.x = f.x;
    rx.y = f.y;
    note_activity(g.ep, now);
    InputEvent ev{};
    ev.x = f.x;
    ev.y = f.y;
    return deliver(g, ev);
}

}  // namespace

void on_input_frame(zn_ep* ep, const uint8_t* body, size_t len, uint64_t pn, uint64_t now) {
    if (!ep->is_host() || ep->sess.state != kUp) return;
    InputFrame f;
    if (!parse_input_frame(body, len, &f)) return;
    if (f.count != 0) ep->st.in_rx.seen = true;
    const Guard g{ep, ep->session_number, ep->sess.conn_id};
    bool moved = false;
    if (!apply_events(g, f, now, &moved)) return;
    if (!apply_pointer(g, f, moved, pn, now)) return;
    if (f.has_pad && pad_take_trailer(ep->st.in_rx.pad, f.pad, now)) note_activity(ep, now);
    host_pad_tick(ep, now);
}

void input_after_packet(zn_ep* ep) {
    InputRx& rx = ep->st.in_rx;
    if (!ep->is_host() || ep->sess.state != kUp || !rx.seen) return;
    rx.seen = false;
    uint8_t body[kInputAckLen];
    put_u32(body, rx.expected);
    queue_frame(ep, kQControl, kFrameInputAck, body, sizeof body, false, 0);
}

void host_pad_tick(zn_ep* ep, uint64_t now) {
    if (!ep->is_host() || ep->sess.state != kUp) return;
    const PadState s = pad_tick(ep->st.in_rx.pad, now);
    static_assert(sizeof s == sizeof ep->st.last_pad);
    if (std::memcmp(&s, ep->st.last_pad, sizeof s) == 0) return;
    std::memcpy(ep->st.last_pad, &s, sizeof s);
    uint8_t reported[sizeof s];
    std::memcpy(reported, &s, sizeof s);
    if (ep->cfg.on_pad) ep->cfg.on_pad(ep->cfg.user, reported);
}

void input_timers(zn_ep* ep, uint64_t now) {
    if (ep->sess.state != kUp) return;
    if (ep->is_host()) {
        host_pad_tick(ep, now);
    } else {
        input_flush(ep, false, now);
    }
}

}  // namespace zn
