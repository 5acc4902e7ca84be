// Who a requester or the session's viewer is, from its host ticket and the keys the host holds.
#include "engine/native/now.h"
#include "engine/native/state.h"

namespace engine {
using host_ticket::TicketCheck;

TicketCheck HostShared::identify(std::span<const uint8_t> ticket,
                                 const std::array<uint8_t, 32>& key, uint64_t dialed,
                                 std::string_view address) {
    const std::optional<uint64_t> host_id = dialed != 0 ? dialed : decimal_u64(address);
    if (!host_id || ticket.empty()) return {};
    auto held = keys.lock();
    return host_ticket::check(ticket, *held, *host_id, key, unix_now());
}

bool HostShared::check_again_ordered(const std::unique_lock<std::mutex>&) {
    if (!running.load()) return false;
    auto in = inner.lock();
    if (!in->session) return false;
    ViewerFacts& viewer = in->viewer;
    if (!viewer.identity && !viewer.ticket.empty()) {
        TicketCheck id = identify(viewer.ticket, viewer.key, viewer.dialed, in->address);
        if (id.kind == TicketCheck::Kind::identified) {
            (*in->session)["viewer_name"] = id.name;
            viewer.identity = std::move(id);
        }
    }
    return true;
}

}  // namespace engine
