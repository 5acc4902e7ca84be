// Offer announcements travel as reliable messages of kind 5.
#include "fx_reliable_seam.h"

#include "reliable.h"

namespace zn::fx {
namespace {

bool is_announcement_fragment(const QEntry& e, const void* ctx) {
    return e.reliable && e.msg_id == *static_cast<const uint32_t*>(ctx);
}

}  // namespace

int send_announcement(zn_ep* ep, const uint8_t* data, size_t len) {
    return ro_replace(ep, kAnnouncementKind, data, len);
}

void purge_announcements(zn_ep* ep) {
    rel_revoke_inbox(ep, kAnnouncementKind, 0, false);
    const RelOutbox& o = ep->rel.out;
    // A message of another kind in the outbox is left alone, together with its fragments.
    if (!o.busy || o.kind != kAnnouncementKind) return;
    // Copied before the message is dropped, since its fragments in the send queues are found by
    // this id.
    const uint32_t msg_id = o.msg_id;
    remove_queued(ep, is_announcement_fragment, &msg_id);
    ro_drop_kind(ep, kAnnouncementKind);
}

}  // namespace zn::fx
