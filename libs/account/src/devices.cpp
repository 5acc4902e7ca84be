// The device list's records, their interface form and the identifier test.
#include "account/devices.h"

#include "account/b64_field.h"
#include "account/device_keys.h"
#include "json_fields.h"

namespace account::devices {
namespace {

using nlohmann::json;

// Each member is required: read_text and read_flag answer false for a missing member and for a
// wrong type alike, so one bad member refuses the whole record.
std::optional<RemoteDevice> read_device(const json& value) {
    RemoteDevice d;
    if (!value.is_object() || !detail::read_text(value, "id", d.id) ||
        !detail::read_text(value, "name", d.name) ||
        !detail::read_text(value, "platform", d.platform) ||
        !detail::read_text(value, "status", d.status) ||
        !detail::read_text(value, "created_at", d.created_at) ||
        !detail::read_text(value, "last_seen_at", d.last_seen_at) ||
        !detail::read_flag(value, "current", d.current)) {
        return std::nullopt;
    }
    // The key arrives as base64 and is kept as decoded bytes. to_json encodes it again, and infos
    // derives the device code from it.
    const auto key = value.find("wrap_key");
    if (key == value.end()) return std::nullopt;
    auto bytes = api::read_b64(*key);
    if (!bytes) return std::nullopt;
    d.wrap_key = std::move(*bytes);
    return d;
}

bool hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// All or nothing: one bad record gives nullopt, so a caller never takes a shortened list for the
// full one. An empty "devices" array is a valid, empty list.
std::optional<std::vector<RemoteDevice>> read_device_list(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto list = value.find("devices");
    if (list == value.end() || !list->is_array()) return std::nullopt;
    std::vector<RemoteDevice> out;
    out.reserve(list->size());
    for (const json& entry : *list) {
        auto device = read_device(entry);
        if (!device) return std::nullopt;
        out.push_back(std::move(*device));
    }
    return out;
}

// Writes the shape read_device_list reads, so a member renamed in one must be renamed in the
// other.
json to_json(const std::vector<RemoteDevice>& list) {
    json devices = json::array();
    for (const RemoteDevice& d : list) {
        devices.push_back({{"id", d.id},
                           {"name", d.name},
                           {"platform", d.platform},
                           {"status", d.status},
                           {"created_at", d.created_at},
                           {"last_seen_at", d.last_seen_at},
                           {"current", d.current},
                           {"wrap_key", api::b64(d.wrap_key)}});
    }
    return {{"devices", std::move(devices)}};
}

std::vector<DeviceInfo> infos(const std::vector<RemoteDevice>& list) {
    std::vector<DeviceInfo> out;
    out.reserve(list.size());
    for (const RemoteDevice& d : list) {
        // Values are matched to DeviceInfo's members by position. The wrap key itself stays
        // behind; only the code computed from it goes on.
        out.push_back({d.id, d.name, d.platform, d.status, device::device_code(d.wrap_key),
                       d.created_at, d.last_seen_at, d.current});
    }
    return out;
}

// nlohmann::json finds this overload by argument-dependent lookup, so it has to stay in
// DeviceInfo's namespace.
void to_json(json& out, const DeviceInfo& info) {
    out = {{"id", info.id},
           {"name", info.name},
           {"platform", info.platform},
           {"status", info.status},
           {"code", info.code},
           {"created_at", info.created_at},
           {"last_seen_at", info.last_seen_at},
           {"current", info.current}};
}

bool uuid_like(std::string_view id) {
    if (id.size() != 36) return false;
    for (size_t i = 0; i < id.size(); ++i) {
        // The dashes split 32 hex digits into groups of 8, 4, 4, 4 and 12, which with the 4 dashes
        // makes 36 characters. Either letter case passes, and version and variant digits are not
        // looked at.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-' : !hex_digit(id[i])) return false;
    }
    return true;
}

}  // namespace account::devices
