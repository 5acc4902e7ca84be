// The application's input calls: events and controller states in (viewer), and the queue's
// numbers out.
#include <mutex>

#include "input.h"
#include "session.h"

namespace {

bool sends_input(const zn_ep* ep) { return !ep->is_host() && ep->sess.state == zn::kUp; }

}  // namespace

extern "C" {

void zn_ep_send_input(zn_ep* ep, const InputEvent* event) {
    if (ep == nullptr || event == nullptr) return;
    {
        std::lock_guard<std::recursive_mutex> hold(ep->lock);
        if (!sends_input(ep)) return;
        zn::input_queue_event(ep, *event, ep->now());
    }
    // Also after a drop: the engine thread's flush may free room.
    zn::ep_wake(ep);
}

int zn_ep_send_input_in_session(zn_ep* ep, uintptr_t session, const InputEvent* event) {
    if (ep == nullptr || event == nullptr) return -1;
    std::lock_guard<std::recursive_mutex> hold(ep->lock);
    if (!zn::session_matches(ep, session)) return -1;
    zn_ep_send_input(ep, event);
    return 0;
}

void zn_ep_send_pad(zn_ep* ep, const PadState* state) {
    if (ep == nullptr || state == nullptr) return;
    {
        std::lock_guard<std::recursive_mutex> hold(ep->lock);
        if (!sends_input(ep) || !zn::input_send_pad(ep, *state, ep->now())) return;
    }
    zn::ep_wake(ep);
}

int zn_ep_send_pad_in_session(zn_ep* ep, uintptr_t session, const PadState* state) {
    if (ep == nullptr || state == nullptr) return -1;
    std::lock_guard<std::recursive_mutex> hold(ep->lock);
    if (!zn::session_matches(ep, session)) return -1;
    zn_ep_send_pad(ep, state);
    return 0;
}

uint32_t zn_ep_input_next(zn_ep* ep) {
    if (ep == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> hold(ep->lock);
    return ep->st.in_tx.next_seq;
}

uint32_t zn_ep_input_acked(zn_ep* ep) {
    if (ep == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> hold(ep->lock);
    const zn::InputTx& t = ep->st.in_tx;
    return t.count != 0 ? t.queue[t.head].seq : t.next_seq;
}

int zn_ep_input_room(zn_ep* ep) {
    if (ep == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> hold(ep->lock);
    return static_cast<int>(zn::kInputQueueLen - ep->st.in_tx.count);
}

}  // extern "C"
