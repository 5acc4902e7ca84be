#pragma once
// Reading typed values out of parsed JSON, with one-line fault messages in a fixed vocabulary
// ("invalid type: null, expected a string", "missing field `session`", ...). Agents learn these texts,
// so their wording is part of the interface.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/tools/action.h"

namespace mcp::tools {

using Json = nlohmann::json;

// Where a value is read: inside one action of an act call, or directly in a tool's arguments. The two
// differ in what they say about an over-long array and in the unit value of an enumeration's map form.
enum class Ctx : uint8_t { Action, Args };

// The first fault met while reading, or nothing.
using Fault = std::optional<std::string>;

// What a value is, as a fault message names it: "null", "boolean `true`", "integer `-3`",
// "floating point `2.0`", "string \"x\"", "sequence", "map".
std::string unexpected(const Json& v);
std::string invalid_type(const Json& v, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string unknown_variant(std::string_view found, std::span<const std::string_view> names);
// "1 element in sequence", "4 elements in sequence".
std::string elements_in_sequence(std::size_t n);

// Each reader leaves `out` unspecified when it returns a fault.
Fault read(const Json& v, std::string& out, Ctx ctx);
Fault read(const Json& v, bool& out, Ctx ctx);
Fault read(const Json& v, uint32_t& out, Ctx ctx);
Fault read(const Json& v, uint64_t& out, Ctx ctx);
Fault read(const Json& v, int64_t& out, Ctx ctx);
Fault read(const Json& v, double& out, Ctx ctx);
Fault read(const Json& v, Point& out, Ctx ctx);
Fault read(const Json& v, Rect& out, Ctx ctx);
Fault read(const Json& v, std::vector<std::string>& out, Ctx ctx);
Fault read(const Json& v, Dir& out, Ctx ctx);
Fault read(const Json& v, Until& out, Ctx ctx);
Fault read(const Json& v, TypeMethod& out, Ctx ctx);
Fault read(const Json& v, ShotMode& out, Ctx ctx);
Fault read(const Json& v, DisplaySel& out, Ctx ctx);
Fault read(const Json& v, Action& out, Ctx ctx);
Fault read(const Json& v, std::vector<Action>& out, Ctx ctx);

// JSON null is an absent optional value.
template <class T>
Fault read(const Json& v, std::optional<T>& out, Ctx ctx) {
    if (v.is_null()) {
        out.reset();
        return std::nullopt;
    }
    T value{};
    if (Fault f = read(v, value, ctx)) return f;
    out = std::move(value);
    return std::nullopt;
}

}  // namespace mcp::tools
