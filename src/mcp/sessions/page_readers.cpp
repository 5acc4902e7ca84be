// The page's computer list and tab outcomes, read member by member so that a refusal names what
// was wrong.
#include "mcp/sessions/page_readers.h"

#include <fmt/format.h>

#include <optional>
#include <string>

namespace mcp::sessions {
namespace {

using nlohmann::json;

// A member of the object `value` that must be a text; the reader's error otherwise.
std::optional<::engine::Error> text_member(const json& value, const char* key, std::string& out) {
    // Both callers check that `value` is an object first, so an end iterator here means that the
    // member is absent.
    const auto it = value.find(key);
    if (it == value.end()) return ::engine::Error{fmt::format("missing field `{}`", key)};
    if (!it->is_string())
        return ::engine::Error{
            fmt::format("invalid type: {}, expected a string for `{}`", it->type_name(), key)};
    // `out` is written only once the type is known to fit, so a refused member leaves it as it
    // was.
    out = it->get<std::string>();
    return std::nullopt;
}

}  // namespace

::engine::Result<std::vector<CatalogEntry>> read_catalog(const json& computers) {
    if (!computers.is_array())
        return ::engine::Error{
            fmt::format("invalid type: {}, expected a sequence", computers.type_name())};
    std::vector<CatalogEntry> list;
    list.reserve(computers.size());
    for (const auto& element : computers) {
        if (!element.is_object())
            return ::engine::Error{"invalid type: expected an object for a computer"};
        CatalogEntry e;
        // The members are tried in this order and the first fault ends the reading: `{"name": 5}`
        // is refused for the missing `id`, and its wrong `name` is not mentioned. The pointers
        // lead into `e`, so `e` may be moved into the list only after the loop.
        for (auto [key, out] : {std::pair{"id", &e.id}, {"name", &e.name}, {"os", &e.os}})
            if (auto fault = text_member(element, key, *out)) return *fault;
        list.push_back(std::move(e));
    }
    return list;
}

::engine::Result<uint64_t> read_request(const json& value) {
    // Unsigned as stored, so that numbers above the signed range read too.
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    // is_number_integer is true for unsigned numbers as well, so the unsigned test has to come
    // first. What gets here is stored signed, such as a json built from a C++ int: 7 is returned
    // as 7, -1 is refused.
    if (value.is_number_integer()) {
        const auto n = value.get<int64_t>();
        if (n < 0) return ::engine::Error{"expected an unsigned integer"};
        return static_cast<uint64_t>(n);
    }
    // A number stored as floating point ends up here even when it is whole, so 3.0 is refused.
    return ::engine::Error{fmt::format("invalid type: {}, expected an integer", value.type_name())};
}

::engine::Result<OpenResult> read_open_result(const json& value) {
    if (!value.is_object()) return ::engine::Error{"invalid type: expected an object"};
    std::string outcome;
    if (auto fault = text_member(value, "outcome", outcome)) return *fault;
    OpenResult r;
    // OpenResult starts out as Waiting with empty texts, so there is nothing to fill in. The match
    // is exact: "Waiting" would fall through to the unknown variant.
    if (outcome == "waiting") return r;
    if (outcome == "session") {
        if (auto fault = text_member(value, "session", r.session)) return *fault;
        const auto attached = value.find("attached");
        if (attached == value.end()) return ::engine::Error{"missing field `attached`"};
        if (!attached->is_boolean())
            return ::engine::Error{fmt::format(
                "invalid type: {}, expected a boolean for `attached`", attached->type_name())};
        // The outcome is set after the required members have been read; on a fault the half-filled
        // `r` is dropped and only the error is returned.
        r.outcome = OpenResult::Outcome::Session;
        r.attached = attached->get<bool>();
        return r;
    }
    if (outcome == "failed") {
        if (auto fault = text_member(value, "code", r.code)) return *fault;
        r.outcome = OpenResult::Outcome::Failed;
        return r;
    }
    return ::engine::Error{fmt::format(
        "unknown variant `{}`, expected one of `session`, `waiting`, `failed`", outcome)};
}

}  // namespace mcp::sessions
