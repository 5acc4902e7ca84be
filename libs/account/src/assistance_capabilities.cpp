// Whether the service offers remote help: one plain GET, asked before anyone signs in.
#include "account/assistance.h"
#include "plain_get.h"

namespace account::assistance {

nlohmann::ordered_json Offer::to_json() const {
    nlohmann::ordered_json out;
    out["available"] = available;
    // The member is left out, not written as null, when no lifetime is known.
    if (ttl_seconds) out["ttl_seconds"] = *ttl_seconds;
    return out;
}

// An empty base gives a default offer without any request. No reply and an unreadable one both
// become the network failure, while a reply outside 2xx becomes "unavailable", so callers can tell
// a refusal from a broken connection.
Result<Offer, Failure> capabilities(std::string_view base, std::string_view user_agent) {
    if (base.empty()) return Offer{};
    auto service = origin(base);
    if (!service) return service.error();
    const auto reply = detail::plain_get(service.value() + "/v1/assistance/capabilities", user_agent);
    if (!reply) return Failure(failure::kNetwork);
    if (reply->status < 200 || reply->status > 299) return Failure("unavailable");
    auto read = Capabilities::read(reply->body);
    if (!read) return Failure(failure::kNetwork);
    return Offer{read.value().guest_v1, read.value().ttl_seconds};
}

}  // namespace account::assistance
