// Request ids and requester comparison.
#include "engine/incoming/pending.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace engine::incoming {

// Tells whether two descriptions come from one requester and builds the id under which a request
// is queued. Tickets are compared through a borrowed span cut at the cap, so it must not outlive
// the peer's bytes, and bytes beyond the cap do not count.
std::span<const uint8_t> ticket_of(const PeerInfo& peer) {
    const size_t n = std::min<size_t>(peer.auth_info_len, kMaxTicketBytes);
    return {peer.auth_info, n};
}

bool same_requester(const PeerInfo& a, const PeerInfo& b) {
    const auto ta = ticket_of(a);
    const auto tb = ticket_of(b);
    return std::memcmp(a.viewer_key, b.viewer_key, sizeof a.viewer_key) == 0 &&
           std::ranges::equal(ta, tb) && a.looked_up_by == b.looked_up_by &&
           std::memcmp(a.sas, b.sas, sizeof a.sas) == 0;
}

std::string request_id(std::string_view run_tag, uint64_t native_id) {
    // Room for the sixteen hexadecimal digits of a 64-bit id and the terminator; id 255 with run
    // tag "ab" gives "q-ab-ff".
    char hex[17];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(native_id));
    std::string id = "q-";
    id.append(run_tag).append("-").append(hex);
    return id;
}

bool Pending::matches(const PeerInfo& other) const {
    return other.password_proven == 0 && same_requester(peer, other);
}

}  // namespace engine::incoming
