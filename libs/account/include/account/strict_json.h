#pragma once
// A JSON reader for the account service's texts that refuses what the plain reader would let
// through silently: a member repeated inside one object.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace account::json_text {

// The value, or none for text that is not one JSON value or repeats a member in any object.
// Never throws.
std::optional<nlohmann::json> parse_strict(std::string_view text);

}  // namespace account::json_text
