// The viewer's side of the input channel: the queue of unacknowledged events, the pointer and
// controller state, and the frames that carry them.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bytes.h"
#include "datagram.h"
#include "input.h"
#include "time_units.h"

namespace zn {
namespace {

constexpr uint64_t kMinGapUs = 4'000;
constexpr uint64_t kRepeatSlackUs = 3'000;
constexpr double kRepeatRtts = 1.2;
constexpr uint64_t kPointerFreshUs = 250'000;
constexpr uint64_t kPadLingerUs = 250'000;  // trailers go on this long after the state went neutral
constexpr uint64_t kPadRepeatUs = 50'000;
constexpr uint16_t kNoPosition = 0xffff;
constexpr int32_t kMaxAmount = 32767;

// Calls from the application may stamp a time later than the turn's own.

InputQueued& at(InputTx& t, uint32_t i) { return t.queue[(t.head + i) % kInputQueueLen]; }

bool enqueue(InputTx& t, const InputItem& item) {
    if (t.count >= kInputQueueLen) return false;
    InputQueued& q = at(t, t.count);
    q.item = item;
    q.sent = false;
    q.seq = t.next_seq++;
    ++t.count;
    return true;
}

// Moves made before a flush travel as one event while both sums fit 16 bits.
bool merge_move(InputTx& t, const InputItem& item) {
    if (t.count == 0) return false;
    InputQueued& q = at(t, t.count - 1);
    if (q.sent || q.item.kind != kInMove) return false;
    InputEvent sum = input_event_of(q.item);
    const InputEvent add = input_event_of(item);
    sum.dx += add.dx;
    sum.dy += add.dy;
    if (std::abs(sum.dx) > kMaxAmount || std::abs(sum.dy) > kMaxAmount) return false;
    return input_item_of(sum, &q.item);
}

bool pad_active(const InputTx& t, uint64_t now) {
    return t.pad_on && (!pad_is_neutral(t.pad) || since(now, t.pad_neutral_us) < kPadLingerUs);
}

bool queue_due(zn_ep* ep, bool force, uint64_t now) {
    InputTx& t = ep->st.in_tx;
    if (t.count == 0) return false;
    const uint64_t gap = since(now, t.queue_frame_us);
    const double repeat_us = kRepeatRtts * ep->st.rtt.srtt_us + kRepeatSlackUs;
    return force || (!at(t, t.count - 1).sent && gap >= kMinGapUs) ||
           static_cast<double>(gap) > repeat_us;
}

bool pad_due(const InputTx& t, uint64_t now) {
    const uint64_t gap = since(now, t.pad_trailer_us);
    return pad_active(t, now) && (gap >= kPadRepeatUs || (t.pad_changed && gap >= kMinGapUs));
}

void fill_frame(InputTx& t, uint64_t now, InputFrame* f) {
    f->first_seq = t.count != 0 ? at(t, 0).seq : t.next_seq;
    f->n_read = static_cast<uint8_t>(std::min<uint32_t>(t.count, kInputMaxPerFrame));
    for (uint32_t i = 0; i < f->n_read; ++i) {
        f->events[i] = at(t, i).item;
        at(t, i).sent = true;
    }
    if (t.has_pos && since(now, t.pos_us) < kPointerFreshUs) {
        f->has_pointer = true;
        f->x = t.x;
        f->y = t.y;
        ++t.pointer_trailers;
    }
    if (pad_active(t, now)) {
        const PadState& s = t.pad;
        f->has_pad = true;
        f->pad = PadTrailer{t.pad_seq, s.left_x, s.left_y, s.right_x, s.right_y, s.left_trigger,
                            s.right_trigger};
        t.pad_changed = false;
        t.pad_trailer_us = now;
        ++t.pad_trailers;
    }
}

}  // namespace

void input_queue_event(zn_ep* ep, const InputEvent& ev, uint64_t now) {
    InputTx& t = ep->st.in_tx;
    if (ev.type == 0) {
        t.has_pos = true;
        t.pos_changed = true;
        t.x = static_cast<uint16_t>(ev.x);
        t.y = static_cast<uint16_t>(ev.y);
        t.pos_us = now;
        input_flush(ep, false, now);
        return;
    }
    InputItem item;
    if (!input_item_of(ev, &item)) return;
    if (item.kind == kInMove) {
        // A relative move leaves no absolute position to repeat.
        t.has_pos = false;
        t.pos_changed = false;
        if (!merge_move(t, item)) enqueue(t, item);
        input_flush(ep, false, now);
        return;
    }
    if (!enqueue(t, item)) return;
    const auto x = static_cast<uint16_t>(ev.x);
    const auto y = static_cast<uint16_t>(ev.y);
    if ((item.kind == kInButton || item.kind == kInScroll) && !(x == kNoPosition && y == kNoPosition)) {
        t.has_pos = true;
        t.x = x;
        t.y = y;
        t.pos_us = now;
    }
    input_flush(ep, true, now);
}

bool input_send_pad(zn_ep* ep, const PadState& s, uint64_t now) {
    InputTx& t = ep->st.in_tx;
    if (!t.pad_on || pad_same(s, t.pad)) return false;
    t.pad = s;
    ++t.pad_seq;
    t.pad_changed = true;
    if (pad_is_neutral(s)) t.pad_neutral_us = now;
    const PadState& q = t.pad_queued;
    const bool crossed = (s.left_trigger < kTriggerPulled) != (q.left_trigger < kTriggerPulled) ||
                         (s.right_trigger < kTriggerPulled) != (q.right_trigger < kTriggerPulled);
    if (s.buttons == q.buttons && !crossed) {
        input_flush(ep, false, now);
        return true;
    }
    // Without room the state is not remembered, so the next change queues the difference.
    if (enqueue(t, pad_item_of(PadEvent{s.buttons, s.left_trigger, s.right_trigger, t.pad_seq}))) {
        t.pad_queued = s;
    }
    input_flush(ep, true, now);
    return true;
}

void input_flush(zn_ep* ep, bool force, uint64_t now) {
    if (ep->is_host() || ep->sess.state != kUp) return;
    InputTx& t = ep->st.in_tx;
    const bool events = queue_due(ep, force, now);
    const bool pointer = t.pos_changed && since(now, t.frame_us) >= kMinGapUs;
    const bool pad = pad_due(t, now);
    if (!force && !events && !pointer && !pad) return;
    if (t.count == 0 && !t.pos_changed && !pad) return;
    const bool carried_events = t.count != 0;
    InputFrame f{};
    fill_frame(t, now, &f);
    uint8_t body[kInputMaxBody];
    const size_t len = write_input_frame(f, body, sizeof body);
    if (len != 0) queue_frame(ep, kQControl, kFrameInput, body, len, false, 0);
    if (carried_events) t.queue_frame_us = now;
    t.pos_changed = false;
    t.frame_us = now;
}

void on_input_ack_frame(zn_ep* ep, const uint8_t* body, size_t len) {
    if (ep->is_host() || len < kInputAckLen) return;
    const uint32_t next = get_u32(body);
    InputTx& t = ep->st.in_tx;
    while (t.count != 0 && static_cast<int32_t>(at(t, 0).seq - next) < 0) {
        t.head = (t.head + 1) % kInputQueueLen;
        --t.count;
    }
}

void input_pad_control(zn_ep* ep, const char* value) {
    if (ep->is_host()) return;
    ep->st.in_tx.pad_on = std::strcmp(value, "xinput") == 0 || std::strcmp(value, "uinput") == 0;
}

}  // namespace zn
