/*
 * Turns byte fields into base64 text for JSON and back, reporting a refused field as an empty
 * optional.
 */
#include "account/b64_field.h"

#include "base/base64.h"

namespace account::api {

std::string b64(std::span<const uint8_t> bytes) { return base::to_base64(bytes); }

std::optional<std::vector<uint8_t>> read_b64(const nlohmann::json& field) {
    if (!field.is_string()) return std::nullopt;
    return base::from_base64(field.get_ref<const std::string&>());
}

// The outer optional says whether the field was acceptable, the inner whether it held bytes: null
// gives a filled outer with an empty inner.
std::optional<std::optional<std::vector<uint8_t>>> read_b64_opt(const nlohmann::json& field) {
    if (field.is_null()) return std::optional<std::vector<uint8_t>>{};
    auto bytes = read_b64(field);
    if (!bytes) return std::nullopt;
    return std::optional<std::vector<uint8_t>>{std::move(*bytes)};
}

}  // namespace account::api
