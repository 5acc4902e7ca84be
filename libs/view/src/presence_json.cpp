/*
 * Reads an Asked from JSON and writes an Item back. asked_from_json accepts an object with named
 * fields or an array in the order id, key, address, and both readers share the same type checks
 * and error wording. Errors come back as Failure values, and the first bad field ends the reading.
 */
#include "view/presence_json.h"

#include <string>

namespace presence {
namespace {

using nlohmann::json;

// What a value is, in the reader's wording of its errors.
std::string unexpected(const json& j) {
    switch (j.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean `" + j.dump() + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + j.dump() + "`";
        case json::value_t::number_float: return "floating point `" + j.dump() + "`";
        // The replace handler keeps dump from throwing on invalid UTF-8, so even a malformed
        // string can be quoted in the error.
        case json::value_t::string: return "string " + j.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

// For the number 5 where text is wanted: "invalid type: integer `5`, expected a string".
Failure invalid_type(const json& j, const char* expected) {
    return Failure{"invalid type: " + unexpected(j) + ", expected " + expected};
}

// A field that may be missing or null; false (with the failure) for anything but a string.
bool optional_text(const json& j, std::optional<std::string>& out, Failure& failure) {
    // Null leaves out as it was, which is nullopt in both callers, so null and a missing field
    // read the same.
    if (j.is_null()) return true;
    if (!j.is_string()) {
        failure = invalid_type(j, "a string");
        return false;
    }
    out = j.get<std::string>();
    return true;
}

// Trailing elements may be left out: ["a"] and ["a", null, null] give the same Asked, while an
// empty array or four elements fail on length.
Result<Asked> from_array(const json& j) {
    if (j.empty() || j.size() > 3)
        return Failure{"invalid length " + std::to_string(j.size()) + ", expected struct Asked with 3 elements"};
    if (!j[0].is_string()) return invalid_type(j[0], "a string");
    Asked a{j[0].get<std::string>(), std::nullopt, std::nullopt};
    Failure f;
    if (j.size() > 1 && !optional_text(j[1], a.key, f)) return f;
    if (j.size() > 2 && !optional_text(j[2], a.address, f)) return f;
    return a;
}

// Unknown fields are ignored. A missing id and a null id are both refused, but with different
// messages.
Result<Asked> from_object(const json& j) {
    const auto id = j.find("id");
    if (id == j.end()) return Failure{"missing field `id`"};
    if (!id->is_string()) return invalid_type(*id, "a string");
    Asked a{id->get<std::string>(), std::nullopt, std::nullopt};
    Failure f;
    if (const auto k = j.find("key"); k != j.end() && !optional_text(*k, a.key, f)) return f;
    if (const auto ad = j.find("address"); ad != j.end() && !optional_text(*ad, a.address, f)) return f;
    return a;
}

}  // namespace

Result<Asked> asked_from_json(const json& j) {
    if (j.is_object()) return from_object(j);
    if (j.is_array()) return from_array(j);
    return invalid_type(j, "struct Asked");
}

nlohmann::json to_json(const Item& item) {
    // rtt_ms is written as null when unknown, so the key is present in every item.
    return {{"id", item.id}, {"online", item.online}, {"rtt_ms", item.rtt_ms ? json(*item.rtt_ms) : json(nullptr)}};
}

}  // namespace presence
