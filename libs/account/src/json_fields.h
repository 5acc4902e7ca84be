#pragma once
// Strict reads of single members of the service's JSON records; each answers false, leaving out
// untouched, when the member is missing or not of its type.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"

namespace account::detail {

inline bool read_text(const nlohmann::json& object, const char* name, std::string& out) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

inline bool read_flag(const nlohmann::json& object, const char* name, bool& out) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

// A JSON integer within the signed 64-bit range (no decimal point, no exponent).
inline bool read_int64(const nlohmann::json& object, const char* name, int64_t& out) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer()) return false;
    if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t{INT64_MAX}) return false;
    out = it->get<int64_t>();
    return true;
}

// Canonical padded standard base64.
inline bool read_bytes(const nlohmann::json& object, const char* name, std::vector<uint8_t>& out) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return false;
    auto decoded = base::from_base64(it->get_ref<const std::string&>());
    if (!decoded) return false;
    out = std::move(*decoded);
    return true;
}

}  // namespace account::detail
