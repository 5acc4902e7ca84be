// Session tickets, session reports, abuse reports and the network keys, as client requests.
#include "account/client.h"

namespace account {

Result<sessions::Ticket, Failure> Client::session_ticket(
    std::string_view host_id, const std::optional<std::array<uint8_t, 32>>& viewer_key, bool agent) {
    const nlohmann::ordered_json body = sessions::ticket_body(host_id, viewer_key, agent);
    return authed<sessions::Ticket>("POST", "/v1/sessions", &body, sessions::read_ticket);
}

std::optional<Failure> Client::session_report(std::string_view session_id,
                                              const sessions::SessionReport& report) {
    // The id goes into the path: anything but the service's own form could reach another route.
    if (!sessions::valid_session_id(session_id)) return Failure(failure::kNotFound);
    const nlohmann::ordered_json body = sessions::to_json(report);
    return authed_empty("POST", "/v1/sessions/" + std::string(session_id) + "/report", &body);
}

std::optional<Failure> Client::report_abuse(std::span<const uint8_t> host_ticket,
                                            const std::optional<std::string>& claimed) {
    const nlohmann::ordered_json body = sessions::abuse_body(host_ticket, claimed);
    return authed_empty("POST", "/v1/abuse", &body);
}

Result<std::vector<sessions::NetworkKey>, Failure> Client::network_keys() {
    auto reply = api_.call("GET", "/v1/network/keys", std::nullopt);
    if (!reply) return reply.error();
    auto keys = sessions::read_network_keys(reply.value());
    if (!keys) return Failure(failure::kNetwork);
    return std::move(*keys);
}

}  // namespace account
