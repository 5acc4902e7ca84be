// Session ticket, report, abuse and network-key records: readers and writers.
#include "account/sessions.h"

#include <limits>

#include "account/b64_field.h"
#include "base/hex.h"
#include "json_fields.h"

namespace account::sessions {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// An integer written as one (no decimal point, no exponent) from 0 to 65535.
std::optional<uint16_t> read_port(const json& object) {
    const auto it = object.find("port");
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const uint64_t v = it->get<uint64_t>();
        if (v > 65535) return std::nullopt;
        return static_cast<uint16_t>(v);
    }
    const int64_t v = it->get<int64_t>();
    if (v < 0 || v > 65535) return std::nullopt;
    return static_cast<uint16_t>(v);
}

std::optional<Relay> read_relay(const json& value) {
    Relay relay;
    if (!value.is_object() || !detail::read_text(value, "id", relay.id) ||
        !detail::read_text(value, "ipv4", relay.ipv4)) {
        return std::nullopt;
    }
    const auto port = read_port(value);
    if (!port) return std::nullopt;
    relay.port = *port;
    if (value.contains("region") && !detail::read_text(value, "region", relay.region))
        return std::nullopt;
    return relay;
}

// A JSON integer from 0 to UINT32_MAX.
bool read_u32(const json& object, const char* name, uint32_t& out) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number_unsigned() || it->get<uint64_t>() > UINT32_MAX)
        return false;
    out = static_cast<uint32_t>(it->get<uint64_t>());
    return true;
}

// A measure: absent stays none; null is a value that was not finite; else a number.
bool read_measure(const json& object, const char* name, std::optional<double>& out) {
    const auto it = object.find(name);
    if (it == object.end()) return true;
    if (it->is_null()) {
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (!it->is_number()) return false;
    out = it->get<double>();
    return true;
}

}  // namespace

ordered_json ticket_body(std::string_view host_id,
                         const std::optional<std::array<uint8_t, 32>>& viewer_key, bool agent) {
    ordered_json body;
    body["host_id"] = std::string(host_id);
    if (viewer_key) body["dev_pk"] = base::to_hex(*viewer_key);
    if (agent) body["agent"] = true;
    return body;
}

std::optional<Ticket> read_ticket(const json& value) {
    Ticket ticket;
    if (!value.is_object() || !detail::read_text(value, "session_id", ticket.session_id) ||
        !detail::read_bytes(value, "net_ticket", ticket.net_ticket) ||
        !detail::read_flag(value, "relay_ok", ticket.relay_ok)) {
        return std::nullopt;
    }
    if (const auto it = value.find("host_ticket"); it != value.end()) {
        auto read = api::read_b64_opt(*it);
        if (!read) return std::nullopt;
        ticket.host_ticket = std::move(*read);
    }
    if (const auto it = value.find("relays"); it != value.end()) {
        if (!it->is_array()) return std::nullopt;
        for (const auto& entry : *it) {
            auto relay = read_relay(entry);
            if (!relay) return std::nullopt;
            ticket.relays.push_back(std::move(*relay));
        }
    }
    return ticket;
}

ordered_json to_json(const Ticket& ticket) {
    ordered_json out;
    out["session_id"] = ticket.session_id;
    out["net_ticket"] = api::b64(ticket.net_ticket);
    out["host_ticket"] = ticket.host_ticket ? ordered_json(api::b64(*ticket.host_ticket)) : nullptr;
    out["relay_ok"] = ticket.relay_ok;
    out["relays"] = ordered_json::array();
    for (const auto& r : ticket.relays) {
        out["relays"].push_back(
            {{"id", r.id}, {"ipv4", r.ipv4}, {"port", r.port}, {"region", r.region}});
    }
    return out;
}

ordered_json to_json(const SessionReport& report) {
    ordered_json out;
    out["duration_s"] = report.duration_s;
    out["path"] = report.path == Path::relay ? "relay" : "direct";
    if (report.connect_ms) out["connect_ms"] = *report.connect_ms;
    // The writer puts null in place of a value that is not finite.
    if (report.rtt_ms) out["rtt_ms"] = *report.rtt_ms;
    if (report.kbps_avg) out["kbps_avg"] = *report.kbps_avg;
    if (report.kbps_max) out["kbps_max"] = *report.kbps_max;
    if (report.loss_pct) out["loss_pct"] = *report.loss_pct;
    if (report.fps) out["fps"] = *report.fps;
    out["app_version"] = report.app_version;
    return out;
}

std::optional<SessionReport> read_report(const json& value) {
    SessionReport report;
    std::string path;
    if (!value.is_object() || !read_u32(value, "duration_s", report.duration_s) ||
        !detail::read_text(value, "path", path) ||
        !detail::read_text(value, "app_version", report.app_version)) {
        return std::nullopt;
    }
    if (path != "relay" && path != "direct") return std::nullopt;
    report.path = path == "relay" ? Path::relay : Path::direct;
    if (value.contains("connect_ms")) {
        uint32_t ms = 0;
        if (!read_u32(value, "connect_ms", ms)) return std::nullopt;
        report.connect_ms = ms;
    }
    if (!read_measure(value, "rtt_ms", report.rtt_ms) ||
        !read_measure(value, "kbps_avg", report.kbps_avg) ||
        !read_measure(value, "kbps_max", report.kbps_max) ||
        !read_measure(value, "loss_pct", report.loss_pct) ||
        !read_measure(value, "fps", report.fps)) {
        return std::nullopt;
    }
    return report;
}

bool valid_session_id(std::string_view id) {
    if (id.empty()) return false;
    for (const char c : id) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '-') return false;
    }
    return true;
}

ordered_json abuse_body(std::span<const uint8_t> host_ticket,
                        const std::optional<std::string>& claimed) {
    ordered_json body;
    body["host_ticket"] = api::b64(host_ticket);
    if (claimed) body["claimed"] = *claimed;
    return body;
}

std::optional<std::vector<NetworkKey>> read_network_keys(const json& value) {
    if (!value.is_object()) return std::nullopt;
    std::vector<NetworkKey> keys;
    const auto list = value.find("keys");
    if (list == value.end() || list->is_null()) return keys;
    if (!list->is_array()) return std::nullopt;
    for (const auto& entry : *list) {
        std::string kid;
        std::vector<uint8_t> public_key;
        if (!entry.is_object() || !detail::read_text(entry, "kid", kid) ||
            !detail::read_bytes(entry, "public_key", public_key)) {
            return std::nullopt;
        }
        NetworkKey key;
        if (!base::from_hex_into(kid, key.kid) || public_key.size() != key.public_key.size())
            continue;  // a key this client cannot use; the others still serve
        std::copy(public_key.begin(), public_key.end(), key.public_key.begin());
        keys.push_back(key);
    }
    return keys;
}

ordered_json to_json(const std::vector<NetworkKey>& keys) {
    ordered_json list = ordered_json::array();
    for (const auto& k : keys)
        list.push_back({{"kid", base::to_hex(k.kid)}, {"public_key", api::b64(k.public_key)}});
    return {{"keys", list}};
}

}  // namespace account::sessions
