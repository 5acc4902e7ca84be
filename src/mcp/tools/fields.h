#pragma once
// Reading a record of named fields from a JSON object (by key) or a JSON array (by position).
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "mcp/tools/read.h"

namespace mcp::tools {

// Required: must be given (null is read as the field's type, and refused unless that is optional).
// Optional: may be left out; null counts as absent. Defaulted: may be left out, keeps the record's
// default; null is refused. In the array form only a Defaulted position may be missing.
enum class Presence : uint8_t { Required, Optional, Defaulted };

template <class R, class T>
struct Field {
    std::string_view key;
    T R::*member;
    Presence presence;
};

template <class R, class T>
constexpr Field<R, T> req(std::string_view key, T R::*m) {
    return {key, m, Presence::Required};
}
template <class R, class T>
constexpr Field<R, T> opt(std::string_view key, T R::*m) {
    return {key, m, Presence::Optional};
}
template <class R, class T>
constexpr Field<R, T> def(std::string_view key, T R::*m) {
    return {key, m, Presence::Defaulted};
}

template <class Tuple, class F>
void each_field(const Tuple& fields, F&& f) {
    std::apply([&](const auto&... fd) {
        [[maybe_unused]] std::size_t i = 0;
        (f(i++, fd), ...);
    }, fields);
}

// Keys in ascending byte order: a key naming a field is read, the first fault ends the reading; other
// keys are skipped whatever they hold. Then the first required field not met is missing.
template <class R, class Tuple>
Fault read_fields(const Json& obj, R& out, const Tuple& fields, Ctx ctx) {
    std::array<bool, std::tuple_size_v<Tuple>> seen{};
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const std::string& key = it.key();
        const Json& value = it.value();
        Fault fault;
        each_field(fields, [&](std::size_t i, const auto& fd) {
            if (seen[i] || fd.key != key) return;
            seen[i] = true;
            fault = read(value, out.*fd.member, ctx);
        });
        if (fault) return fault;
    }
    Fault fault;
    each_field(fields, [&](std::size_t i, const auto& fd) {
        if (!fault && !seen[i] && fd.presence == Presence::Required) fault = missing_field(fd.key);
    });
    return fault;
}

// Elements from `first` on are the fields by position. A missing position is refused with `expecting`
// ("struct Click with 5 elements"); extra elements are refused as the context says.
template <class R, class Tuple>
Fault read_positions(const Json& arr, std::size_t first, R& out, const Tuple& fields, Ctx ctx,
                     std::string_view expecting) {
    constexpr std::size_t n = std::tuple_size_v<Tuple>;
    Fault fault;
    each_field(fields, [&](std::size_t i, const auto& fd) {
        if (fault) return;
        if (first + i < arr.size()) {
            fault = read(arr[first + i], out.*fd.member, ctx);
        } else if (fd.presence != Presence::Defaulted) {
            fault = invalid_length(i, expecting);
        }
    });
    if (fault || arr.size() <= first + n) return fault;
    if (ctx == Ctx::Args) return invalid_length(arr.size(), "fewer elements in array");
    return invalid_length(arr.size() - first, elements_in_sequence(n));
}

}  // namespace mcp::tools
