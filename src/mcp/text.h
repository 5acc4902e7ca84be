#pragma once
// Reading JSON lines from outside and writing them back, without ever throwing.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "mcp/utf8.h"

namespace mcp {

// Values nest at most this deep: writing and comparing values recurse, and a line of a million
// brackets must not run the stack out. Tool arguments and results nest a few levels.
inline constexpr std::size_t kMaxDepth = 128;

struct ParsedJson {
    nlohmann::json value;
    // Objects in which a key occurred twice (the later value was kept), by the address of their
    // member map, which stays put while the value lives.
    std::unordered_set<const nlohmann::json::object_t*> repeated;
    bool repeats(const nlohmann::json& obj) const {
        return obj.is_object() && repeated.count(&obj.get_ref<const nlohmann::json::object_t&>()) != 0;
    }
};

// The whole text as one JSON value, white space around it allowed; nothing for malformed JSON,
// trailing data, invalid UTF-8 inside strings, or nesting deeper than kMaxDepth.
std::optional<ParsedJson> parse_json(std::string_view text);

// Compact text; bytes that are not UTF-8 become U+FFFD instead of throwing.
std::string dump(const nlohmann::json& v);
std::string dump(const nlohmann::ordered_json& v);

// The first `n` Unicode scalar values of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);

// The text without Unicode white space at either end.
std::string trim_unicode(std::string_view text);

}  // namespace mcp
