// The sending side of reliable messages: the outbox, its resend timer, acknowledgements, and the
// application's calls that fill it.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "bytes.h"
#include "datagram.h"
#include "ep.h"
#include "reliable.h"

namespace zn {
namespace {

void free_outbox(RelOutbox& o) {
    o.data.reset();
    o.frags.reset();
    o = RelOutbox{};
}

int accept(zn_ep* ep, int kind, const uint8_t* data, size_t len) {
    if (len > kRelMaxMessage || (len > 0 && data == nullptr)) return -1;
    const uint16_t count = rel_fragment_count(len);
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[len == 0 ? 1 : len]);
    std::unique_ptr<RelFragmentState[]> frags(new (std::nothrow) RelFragmentState[count]());
    if (!copy || !frags) return -1;
    if (len > 0) std::memcpy(copy.get(), data, len);
    RelOutbox& o = ep->rel.out;
    o.busy = true;
    o.msg_id = ++ep->rel.counter;
    o.kind = static_cast<uint8_t>(kind);
    o.data = std::move(copy);
    o.len = len;
    o.count = count;
    o.unacked = count;
    o.frags = std::move(frags);
    o.accepted_us = ep->now();
    return 0;
}

uint64_t resend_after_us(const zn_ep* ep) {
    return std::max<uint64_t>(60'000, static_cast<uint64_t>(1.5 * ep->st.rtt.srtt_us) + 20'000);
}

// One fragment record on the reliable queue; false when memory runs out.
bool queue_fragment(zn_ep* ep, uint16_t index) {
    const RelOutbox& o = ep->rel.out;
    const size_t off = static_cast<size_t>(index) * kRelFragment;
    const size_t n = std::min(kRelFragment, o.len - off);
    uint8_t body[kRelHeaderLen + kRelFragment];
    ByteWriter w(body, sizeof body);
    w.u32(o.msg_id).u8(o.kind).u16(index).u16(o.count).u32(static_cast<uint32_t>(o.len));
    w.bytes(o.data.get() + off, n);
    QEntry* e = make_frame(ep->pool, kFrameReliable, body, w.size());
    if (e == nullptr) return false;
    e->reliable = true;
    e->msg_id = o.msg_id;
    e->frag_index = index;
    queue_push(ep->st.queues[kQReliable], e);
    return true;
}

}  // namespace

int ro_replace(zn_ep* ep, int kind, const uint8_t* data, size_t len) {
    free_outbox(ep->rel.out);
    return accept(ep, kind, data, len);
}

int ro_accept_blob(zn_ep* ep, int kind, const uint8_t* data, size_t len, int* id) {
    if (ep->rel.out.busy) return -2;
    if (accept(ep, kind, data, len) != 0) return -1;
    if (id != nullptr) *id = static_cast<int>(ep->rel.out.msg_id);
    return 0;
}

void ro_drop_kind(zn_ep* ep, int kind) {
    if (ep->rel.out.busy && ep->rel.out.kind == kind) free_outbox(ep->rel.out);
}

void ro_timer(zn_ep* ep, uint64_t now) {
    RelOutbox& o = ep->rel.out;
    if (!o.busy) return;
    if (now > o.accepted_us && now - o.accepted_us > kRelGiveUpUs) {
        // The peer's partial copy stays until another message replaces it.
        free_outbox(o);
        return;
    }
    const uint64_t rto = resend_after_us(ep);
    size_t made = 0;
    for (uint16_t i = 0; i < o.count && made < kRelRecordsPerTurn; ++i) {
        RelFragmentState& f = o.frags[i];
        if (f.acked || f.queued) continue;
        if (f.sent_us != 0 && now - f.sent_us < rto) continue;
        if (!queue_fragment(ep, i)) return;
        f.queued = true;
        ++made;
    }
    if (made > 0) ep_wake(ep);
}

bool ro_take(zn_ep* ep, const QEntry& e, uint64_t now) {
    RelOutbox& o = ep->rel.out;
    if (!o.busy || o.msg_id != e.msg_id || e.frag_index >= o.count) return false;
    RelFragmentState& f = o.frags[e.frag_index];
    f.queued = false;
    if (f.acked) return false;
    // The resend time runs from when the fragment really left.
    f.sent_us = now;
    ++ep->st.counters.reliable_fragments_sent;
    return true;
}

void on_rel_ack_frame(zn_ep* ep, const uint8_t* body, size_t len) {
    if (len < kRelAckLen) return;
    RelOutbox& o = ep->rel.out;
    const uint32_t msg_id = get_u32(body);
    const uint16_t index = get_u16(body + 4);
    if (!o.busy || msg_id != o.msg_id || index >= o.count || o.frags[index].acked) return;
    o.frags[index].acked = true;
    if (--o.unacked == 0) free_outbox(o);
}

}  // namespace zn

extern "C" {

int zn_ep_send_clip(zn_ep* ep, const char* text) {
    if (ep == nullptr || text == nullptr) return -1;
    const size_t len = strnlen(text, zn::kRelMaxMessage + 1);
    if (len > zn::kRelMaxMessage) return -1;
    int result;
    {
        std::lock_guard<std::recursive_mutex> hold(ep->lock);
        result = ep->sess.state == zn::kUp
                     ? zn::ro_replace(ep, zn::kRelClip, reinterpret_cast<const uint8_t*>(text), len)
                     : -1;
    }
    zn::ep_wake(ep);
    return result;
}

int zn_ep_send_blob_id(zn_ep* ep, int kind, const uint8_t* data, size_t length, int* id) {
    if (ep == nullptr || kind < 0 || kind >= 256 || kind == zn::kRelClip ||
        length > zn::kRelMaxMessage || (length > 0 && data == nullptr)) {
        return -1;
    }
    int result;
    {
        std::lock_guard<std::recursive_mutex> hold(ep->lock);
        result = ep->sess.state == zn::kUp ? zn::ro_accept_blob(ep, kind, data, length, id) : -1;
    }
    zn::ep_wake(ep);
    return result;
}

int zn_ep_send_blob(zn_ep* ep, int kind, const uint8_t* data, size_t length) {
    return zn_ep_send_blob_id(ep, kind, data, length, nullptr);
}

int zn_ep_blob_busy(zn_ep* ep) {
    if (ep == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> hold(ep->lock);
    return ep->rel.out.busy ? 1 : 0;
}

}  // extern "C"
