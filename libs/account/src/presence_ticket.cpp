// The presence ticket record.
#include "account/presence_ticket.h"

#include "account/b64_field.h"
#include "json_fields.h"

namespace account::presence {

std::optional<PresenceTicket> read_presence_ticket(const nlohmann::json& value) {
    PresenceTicket out;
    if (!value.is_object()) return std::nullopt;
    // Decoded here, so that a ticket that cannot be sent is never cached.
    const auto text = value.find("ticket");
    if (text == value.end()) return std::nullopt;
    auto bytes = api::read_b64(*text);
    if (!bytes) return std::nullopt;
    out.ticket = std::move(*bytes);
    const auto it = value.find("expires_in");
    if (it == value.end() || !it->is_number_integer()) return std::nullopt;
    if (!it->is_number_unsigned() && it->get<int64_t>() < 0) return std::nullopt;
    out.expires_in = it->get<uint64_t>();
    return out;
}

nlohmann::ordered_json to_json(const PresenceTicket& ticket) {
    return {{"ticket", api::b64(ticket.ticket)}, {"expires_in", ticket.expires_in}};
}

}  // namespace account::presence
