// The reliable channel's side of file transfer, until that channel exists: nothing can be
// announced, and there is nothing under way to purge.
#include "fx_reliable_seam.h"

namespace zn::fx {

int send_announcement(zn_ep* ep, const uint8_t* data, size_t len) {
    // TODO(reliable): return ro_replace(ep, kAnnouncementKind, data, len).
    (void)ep;
    (void)data;
    (void)len;
    return -1;
}

void purge_announcements(zn_ep* ep) {
    // TODO(reliable): rel_revoke_inbox(ep, kAnnouncementKind, ...); when the outbox holds a
    // kind-5 message, remove its fragments from the send queues (lowering their byte and packet
    // counts) and discard it from the outbox.
    (void)ep;
}

}  // namespace zn::fx
