#pragma once
// The account's devices as the service lists them, the form the interface shows (the device code
// instead of the wrap key), and the identifier test used before a device is removed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace account::devices {

// One entry of GET "/v1/devices".
struct RemoteDevice {
    std::string id;
    std::string name;
    std::string platform;
    std::string status;  // "pending" while it waits for approval; other values pass through
    std::string created_at;
    std::string last_seen_at;
    bool current = false;
    std::vector<uint8_t> wrap_key;  // 32 bytes for a valid device; other lengths are read as sent

    bool operator==(const RemoteDevice&) const = default;
};

// A device as the interface receives it: the wrap key replaced by its device code.
struct DeviceInfo {
    std::string id;
    std::string name;
    std::string platform;
    std::string status;
    std::string code;
    std::string created_at;
    std::string last_seen_at;
    bool current = false;
};

// {"devices": [...]}: none when any entry lacks a member, has one of the wrong type, or a wrap
// key that is not canonical padded base64.
std::optional<std::vector<RemoteDevice>> read_device_list(const nlohmann::json& value);
nlohmann::json to_json(const std::vector<RemoteDevice>& list);

// Same order; the code of each device's wrap key, whatever its status.
std::vector<DeviceInfo> infos(const std::vector<RemoteDevice>& list);
void to_json(nlohmann::json& out, const DeviceInfo& info);

// 36 bytes, "-" at offsets 8, 13, 18 and 23, hexadecimal digits elsewhere.
bool uuid_like(std::string_view id);

}  // namespace account::devices
