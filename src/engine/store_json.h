#pragma once
// What the host's store readers share: strict parsing of a file's text (a member given twice is an
// error) and typed member reads that tell a missing member from one of the wrong type.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace engine::store_json {

using Json = nlohmann::json;
// Written members keep the order they were added in: the files fix their members' order.
using Ordered = nlohmann::ordered_json;

// The value of a text that is exactly one JSON value (white space around it allowed) with no
// member repeated in any object; none otherwise. When map_member is given, the object that is the
// value of the top-level member of that name is read as a map instead: a key repeated there keeps
// its last value.
std::optional<Json> parse(std::string_view text, std::string_view map_member = {});

// Compact text (no spaces, no line breaks). Invalid UTF-8 in a string is written as U+FFFD, so
// that writing never fails and never loses the other entries.
std::string dump(const Ordered& value);

// Every element of a text that is one JSON array, each read by element(); none when the text is
// not an array or an element does not read.
template <class T, class Reader>
std::optional<std::vector<T>> read_array(std::string_view text, Reader element) {
    const auto value = parse(text);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<T> out;
    out.reserve(value->size());
    for (const auto& item : *value) {
        std::optional<T> read = element(item);
        if (!read) return std::nullopt;
        out.push_back(std::move(*read));
    }
    return out;
}

// A required string member: false when it is missing or not a string.
bool string_member(const Json& object, const char* name, std::string& out);

}  // namespace engine::store_json
