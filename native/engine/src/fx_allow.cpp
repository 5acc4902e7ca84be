// The allow mask: which kinds of things may be offered and pulled, and what narrowing it cuts.
#include <mutex>

#include "datagram.h"
#include "fx.h"
#include "fx_reliable_seam.h"
#include "fx_save.h"
#include "fx_serve.h"

namespace zn::fx {
namespace {

bool is_file_frame(const QEntry& e, const void*) {
    return !e.resend && e.len > 0 && e.bytes[0] >= kFrameFileFirst && e.bytes[0] <= kFrameFileLast;
}

// Fx lock held: everything outside the new mask is withdrawn or refused.
void narrow_locked(zn_fx* fx, uint32_t mask, Doomed& doomed) {
    fx->allow = mask;
    saves_allow_changed_locked(fx);
    for (auto& o : fx->slots) {
        if (o && !within(o->kind_mask, mask)) drop_locked(o, doomed);
    }
    drop_orphans_locked(fx);
    for (PeerOffer& p : fx->peer_offers) {
        if (p.mask == 0 || !within(p.mask, mask)) p.refused = true;
    }
    pulls_allow_changed_locked(fx);
}

}  // namespace

size_t remove_queued(zn_ep* ep, bool (*match)(const QEntry& e, const void* ctx), const void* ctx) {
    size_t removed = 0;
    for (SendQueue& q : ep->st.queues) {
        QEntry** link = &q.head;
        QEntry* prev = nullptr;
        while (QEntry* e = *link) {
            if (!match(*e, ctx)) {
                prev = e;
                link = &e->next;
                continue;
            }
            *link = e->next;
            if (q.tail == e) q.tail = prev;
            q.bytes -= e->len;
            --q.count;
            ep->pool.put(e);
            ++removed;
        }
    }
    return removed;
}

}  // namespace zn::fx

extern "C" void zn_fx_allow_mask(zn_ep* ep, uint32_t mask) {
    using namespace zn::fx;
    if (ep == nullptr) return;
    mask &= kAllowAll;
    Doomed doomed;  // freed last, after both locks
    {
        std::lock_guard<std::recursive_mutex> hold(ep->lock);
        zn_fx* fx = ep->fx;
        if (fx == nullptr) return;
        uint32_t current;
        {
            std::lock_guard<std::mutex> fx_hold(fx->lock);
            current = fx->allow;
        }
        if ((current & ~mask) != 0) {
            purge_announcements(ep);
            remove_queued(ep, is_file_frame, nullptr);
        }
        {
            std::lock_guard<std::mutex> fx_hold(fx->lock);
            narrow_locked(fx, mask, doomed);
        }
        fx->data.notify_all();
        fx->work.notify_one();
    }
    zn::ep_wake(ep);
}

extern "C" void zn_fx_allow(zn_ep* ep, int on) { zn_fx_allow_mask(ep, on ? zn::fx::kAllowAll : 0); }
