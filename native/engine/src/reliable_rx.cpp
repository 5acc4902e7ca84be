// The receiving side of reliable messages: fragment checks, acknowledgement, reassembly in the
// inbox, revocation, and the hand-off of whole messages by kind.
#include <cstring>
#include <new>

#include "bytes.h"
#include "datagram.h"
#include "ep.h"
#include "fx_reliable_seam.h"
#include "reliable.h"

namespace zn {
namespace {

struct Fragment {
    uint32_t msg_id;
    uint8_t kind;
    uint16_t index;
    uint16_t count;
    uint32_t total;
    const uint8_t* payload;
    size_t len;
};

// The header checks; false for a fragment that is ignored without acknowledgement.
bool parse_fragment(const uint8_t* body, size_t len, Fragment* f) {
    if (len < kRelHeaderLen) return false;
    f->msg_id = get_u32(body);
    f->kind = body[4];
    f->index = get_u16(body + 5);
    f->count = get_u16(body + 7);
    f->total = get_u32(body + 9);
    f->payload = body + kRelHeaderLen;
    f->len = len - kRelHeaderLen;
    if (f->count == 0 || f->len > kRelFragment || f->index >= f->count) return false;
    if (f->total > kRelMaxMessage || f->count != rel_fragment_count(f->total)) return false;
    const size_t off = static_cast<size_t>(f->index) * kRelFragment;
    const size_t want = f->index + 1 == f->count ? f->total - off : kRelFragment;
    return f->len == want;
}

void acknowledge(zn_ep* ep, const Fragment& f) {
    uint8_t ack[kRelAckLen];
    put_u32(ack, f.msg_id);
    put_u16(ack + 4, f.index);
    queue_frame(ep, kQControl, kFrameReliableAck, ack, sizeof ack, false, 0);
}

void free_inbox(RelInbox& in) { in = RelInbox{}; }

// Opens the inbox for f's message; false when memory cannot be had.
bool open_inbox(RelInbox& in, const Fragment& f) {
    free_inbox(in);
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[f.total + 1]);
    std::unique_ptr<bool[]> got(new (std::nothrow) bool[f.count]());
    if (!buf || !got) return false;
    in.in_use = true;
    in.msg_id = f.msg_id;
    in.kind = f.kind;
    in.count = f.count;
    in.total = f.total;
    in.buf = std::move(buf);
    in.got = std::move(got);
    return true;
}

bool newer(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

void deliver(zn_ep* ep, uint8_t kind, const uint8_t* data, size_t len) {
    if (kind == kRelClip) {
        if (ep->cfg.on_clip) ep->cfg.on_clip(ep->cfg.user, reinterpret_cast<const char*>(data));
    } else if (kind == kRelOffer) {
        if (ep->fx != nullptr) fx::on_announcement(ep, data, len);
    } else if (ep->cfg.on_blob) {
        ep->cfg.on_blob(ep->cfg.user, kind, data, len);
    }
}

// The inbox is emptied before the hand-off, so a callback that re-enters the engine finds it
// in a settled state.
void complete(zn_ep* ep) {
    RelInbox& in = ep->rel.in;
    in.buf[in.total] = 0;
    ep->rel.have_last = true;
    ep->rel.last_done = in.msg_id;
    const std::unique_ptr<uint8_t[]> buf = std::move(in.buf);
    const uint8_t kind = in.kind;
    const size_t len = in.total;
    free_inbox(in);
    deliver(ep, kind, buf.get(), len);
}

}  // namespace

void on_rel_frame(zn_ep* ep, const uint8_t* body, size_t len) {
    Fragment f;
    if (!parse_fragment(body, len, &f)) return;
    acknowledge(ep, f);
    Reliable& r = ep->rel;
    if (f.kind == kRelOffer && r.have_given_up && !newer(f.msg_id, r.given_up)) return;
    // The sender holds one message at a time, so a number not above the last completed one is a
    // late copy: delivering it again could put an older clipboard text over a newer one.
    if (r.have_last && !newer(f.msg_id, r.last_done)) return;
    RelInbox& in = r.in;
    if (in.in_use && in.msg_id == f.msg_id) {
        if (in.kind != f.kind || in.count != f.count || in.total != f.total) return;
    } else if (!open_inbox(in, f)) {
        return;
    }
    if (in.got[f.index]) return;
    if (f.len > 0) std::memcpy(in.buf.get() + static_cast<size_t>(f.index) * kRelFragment, f.payload, f.len);
    in.got[f.index] = true;
    if (++in.received == in.count) complete(ep);
}

void rel_revoke_inbox(zn_ep* ep, int kind, uint32_t given_up, bool valid) {
    Reliable& r = ep->rel;
    auto raise = [&r](uint32_t n) {
        if (!r.have_given_up || newer(n, r.given_up)) {
            r.given_up = n;
            r.have_given_up = true;
        }
    };
    if (valid) raise(given_up);
    if (r.have_last) raise(r.last_done);
    if (r.in.in_use) {
        raise(r.in.msg_id);
        if (r.in.kind == kind) free_inbox(r.in);
    }
}

void rel_reset(Reliable& r) {
    const uint32_t counter = r.counter;
    r = Reliable{};
    r.counter = counter;
}

}  // namespace zn
