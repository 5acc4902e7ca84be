#pragma once
// A JSON reader for the account service's texts that refuses what the plain reader would let
// through silently: a member repeated inside one object.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace account::json_text {

// The value, or none for text that is not one JSON value or repeats a member in any object.
// When map_member is given, the object that is the value of the top-level member of that name is
// read as a map instead: a key repeated there keeps its last value. Never throws.
std::optional<nlohmann::json> parse_strict(std::string_view text, std::string_view map_member = {});

}  // namespace account::json_text
