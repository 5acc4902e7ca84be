#pragma once
// The presence ticket: what the rendezvous service asks of a presence query, issued by the
// account service for a few minutes and cached by the client while more than a minute of it is
// left.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace account::presence {

// A cached ticket is used while more than this is left of it.
inline constexpr uint64_t kReuseMarginUs = 60'000'000;

// The reply of POST "/v1/network/presence".
struct PresenceTicket {
    std::vector<uint8_t> ticket;  // sent as padded base64
    uint64_t expires_in = 0;  // seconds
};

// "ticket" a required text of canonical padded base64, "expires_in" a required integer of at least 0 written without a
// decimal point or exponent; unknown members skipped. None when the value is not the record.
std::optional<PresenceTicket> read_presence_ticket(const nlohmann::json& value);
nlohmann::ordered_json to_json(const PresenceTicket& ticket);

}  // namespace account::presence
