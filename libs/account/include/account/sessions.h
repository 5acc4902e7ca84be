#pragma once
// Session tickets and reports: what a viewer asks of the service before it connects (a session
// id, the engine's network ticket, the relay permission and relays, and the host ticket the host
// checks), the quality report it sends when the session ends, the abuse report a host sends about
// a viewer's host ticket, and the service's list of network keys that sign host tickets.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace account::sessions {

// Body of POST "/v1/sessions": {"host_id", "dev_pk" when a viewer key is given (64 lower-case hex
// digits), "agent": true only when agent}, in that order.
nlohmann::ordered_json ticket_body(std::string_view host_id,
                                   const std::optional<std::array<uint8_t, 32>>& viewer_key,
                                   bool agent);

struct Relay {
    std::string id;
    std::string ipv4;
    uint16_t port = 0;
    std::string region;  // empty when the service names none

    bool operator==(const Relay&) const = default;
};

struct Ticket {
    std::string session_id;
    std::vector<uint8_t> net_ticket;
    std::optional<std::vector<uint8_t>> host_ticket;
    bool relay_ok = false;
    std::vector<Relay> relays;

    bool operator==(const Ticket&) const = default;
};

// The service's answer. "session_id", "net_ticket" (canonical base64) and "relay_ok" are
// required; "host_ticket" absent or null is none; "relays" absent is empty. A relay's "port" must
// be an integer from 0 to 65535 written without a decimal point or exponent. Unknown members are
// skipped. None when the value is not the record.
std::optional<Ticket> read_ticket(const nlohmann::json& value);
nlohmann::ordered_json to_json(const Ticket& ticket);

enum class Path { direct, relay };

// The quality report of a finished session. The five measures are written in the shortest form
// that reads back the same; one that is not finite is written as null. Unknown members are left
// out.
struct SessionReport {
    uint32_t duration_s = 0;
    Path path = Path::direct;
    std::optional<uint32_t> connect_ms;
    std::optional<double> rtt_ms;
    std::optional<double> kbps_avg;
    std::optional<double> kbps_max;
    std::optional<double> loss_pct;
    std::optional<double> fps;
    std::string app_version;

    bool operator==(const SessionReport&) const = default;
};

// {"duration_s", "path", "connect_ms", "rtt_ms", "kbps_avg", "kbps_max", "loss_pct", "fps",
// "app_version"} in that order, unknown members left out.
nlohmann::ordered_json to_json(const SessionReport& report);
// The service's reading of a report body: the members above with their types (a measure may be
// null); unknown members skipped. None when the value is not the record.
std::optional<SessionReport> read_report(const nlohmann::json& value);

// A session id as the service names it: not empty, only hexadecimal digits (either case) and "-".
bool valid_session_id(std::string_view id);

// Body of POST "/v1/abuse": {"host_ticket" (base64), "claimed" when given}.
nlohmann::ordered_json abuse_body(std::span<const uint8_t> host_ticket,
                                  const std::optional<std::string>& claimed);

// One key that signs host tickets: its 8-byte id and its 32-byte public key.
struct NetworkKey {
    std::array<uint8_t, 8> kid{};
    std::array<uint8_t, 32> public_key{};

    bool operator==(const NetworkKey&) const = default;
};

// The reply of GET "/v1/network/keys". "keys" absent or null is an empty list; every entry must
// be an object with the texts "kid" and "public_key" (canonical base64), else the whole reply is
// unreadable (none). An entry whose "kid" is not 16 hex digits (either case) or whose key is not
// 32 bytes is left out; the others keep their order.
std::optional<std::vector<NetworkKey>> read_network_keys(const nlohmann::json& value);
// {"keys": [{"kid": 16 lower-case hex digits, "public_key"}]}.
nlohmann::ordered_json to_json(const std::vector<NetworkKey>& keys);

}  // namespace account::sessions
