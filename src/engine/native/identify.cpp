// Who a requester or the session's viewer is, from its host ticket and the keys the host holds.
#include "engine/incoming/events.h"
#include "engine/incoming/road.h"
#include "engine/native/now.h"
#include "engine/native/state.h"

namespace engine {
using host_ticket::TicketCheck;

// Checks the host tickets of waiting requesters and of the session's viewer against the signing
// keys held. identify makes one check; check_again_ordered repeats it for those still without an
// identity, once newer keys may have arrived. It runs under the publication lock its caller passes
// in, and takes the keys lock while holding inner, so code that holds keys must not then lock
// inner.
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
    std::vector<nlohmann::json> updates;
    bool session_recorded = false;
    {
        auto in = inner.lock();
        for (auto& p : in->queue.items()) {
            // A peer already identified is skipped, so repeated runs send one update for each
            // newly named peer.
            if (p.identity) continue;
            auto who = incoming::identify_peer(*this, *in, p.peer).identity;
            if (!who) continue;
            p.request["viewer_name"] = who->name;
            p.request["account_age_days"] = who->age_days;
            p.request["is_agent"] = who->agent;
            p.identity = std::move(who);
            // The event is built after the request has its new fields, and emitted below once
            // inner is released.
            updates.push_back(incoming::update_event(p.request));
        }
        incoming::show_head(*in);
        session_recorded = in->session.has_value();
        ViewerFacts& viewer = in->viewer;
        if (session_recorded && !viewer.identity && !viewer.ticket.empty()) {
            TicketCheck id = identify(viewer.ticket, viewer.key, viewer.dialed, in->address);
            if (id.kind == TicketCheck::Kind::identified) {
                (*in->session)["viewer_name"] = id.name;
                viewer.identity = std::move(id);
            }
        }
    }
    for (const auto& update : updates) app.emit("engine-incoming", update);
    if (!updates.empty()) incoming::publish_head(*this);
    // Tells the caller whether a session was recorded, named or not; run_key_fetch publishes the
    // status only then.
    return session_recorded;
}

}  // namespace engine
