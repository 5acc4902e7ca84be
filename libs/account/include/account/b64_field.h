#pragma once
// Byte fields of the service's JSON records: standard base64 with "=" padding, read only in the
// one canonical spelling, so that a field that fails to decode makes its whole record unreadable.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace account::api {

std::string b64(std::span<const uint8_t> bytes);

// None for any text that b64 would not write.
std::optional<std::vector<uint8_t>> read_b64(const nlohmann::json& field);

// An optional byte field: null is absent (an empty optional inside); a string reads as read_b64.
// The outer optional is none when the field is unreadable.
std::optional<std::optional<std::vector<uint8_t>>> read_b64_opt(const nlohmann::json& field);

}  // namespace account::api
