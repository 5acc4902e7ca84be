/*
 * Turns parsed JSON values into typed ones through overloads of read, each returning nothing on
 * success or the text of the first fault. Integers, fixed-size arrays, lists and enumerations go
 * through shared templates that check the JSON type first and then the range, length or name. The
 * templates call back into read or read_integer for their elements, so an inner fault travels
 * outward unchanged. Small builders word the common faults, with unexpected describing the
 * offending value.
 */
#include "mcp/tools/read.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "mcp/quote.h"

namespace mcp::tools {
namespace {

// Shortest digits that read back as the same double, never with an exponent, ".0" after a whole number.
std::string float_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    // The shortest digits come from the scientific form; the fixed form would print the exact binary value
    // of a large number rather than zeros after its shortest digits.
    std::array<char, 64> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::scientific);
    // to_chars writes no terminating zero, so the text ends at r.ptr. 64 bytes are ample, as the
    // shortest scientific form of a double takes about two dozen characters at most.
    const std::string_view sci(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
    const auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c >= '0' && c <= '9') digits += c;
    }
    std::string_view exp_text = sci.substr(e + 1);
    // from_chars accepts a minus but no plus, so the sign is noted here and cut off before the
    // digits are parsed.
    const bool negative_exp = exp_text[0] == '-';
    exp_text.remove_prefix(1);  // to_chars always writes the exponent's sign
    int exp = 0;
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
    if (negative_exp) exp = -exp;
    // 1234.5 arrives as 1.2345e+03: digits 12345 and exp 3 give point 4, hence 1234.5. 0.05
    // arrives as 5e-02: point is -1, so one zero goes between "0." and the 5. 2.0 has point 1 and
    // a single digit, so the middle branch adds no zeros and appends ".0".
    const int point = exp + 1;  // digits before the decimal point
    std::string out = sci[0] == '-' ? "-" : "";
    if (point <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

std::string integer_text(const Json& v) {
    return "integer `" + (v.is_number_unsigned() ? std::to_string(v.get<uint64_t>())
                                                : std::to_string(v.get<int64_t>())) + "`";
}

// Any JSON integer as a signed 128-bit value, so that range checks need no special cases.
std::optional<__int128> integer_of(const Json& v) {
    // is_number_integer is true for unsigned values too, so they must be taken out first: read as
    // int64_t, one above the signed maximum would turn negative.
    if (v.is_number_unsigned()) return static_cast<__int128>(v.get<uint64_t>());
    if (v.is_number_integer()) return static_cast<__int128>(v.get<int64_t>());
    return std::nullopt;
}

template <class T>
Fault read_integer(const Json& v, T& out, std::string_view expected) {
    const auto n = integer_of(v);
    // A float is the wrong type even when it is whole, such as 3.0, while an integer that does not
    // fit T is a wrong value, such as -1 or 4294967296 for a u32.
    if (!n) return invalid_type(v, expected);
    if (*n < static_cast<__int128>(std::numeric_limits<T>::min()) ||
        *n > static_cast<__int128>(std::numeric_limits<T>::max())) {
        return invalid_value(integer_text(v), expected);
    }
    out = static_cast<T>(*n);
    return std::nullopt;
}

// An array of exactly N signed 64-bit integers, elements read in order.
template <std::size_t N>
Fault read_ints(const Json& v, std::array<int64_t, N>& out, Ctx ctx) {
    const std::string expected = "an array of length " + std::to_string(N);
    if (!v.is_array()) return invalid_type(v, expected);
    for (std::size_t i = 0; i < N; ++i) {
        // Length is tested as the loop goes, so a bad element before the gap is reported first:
        // for a pair, [7] gives invalid length 1, but ["a"] gives the type fault of its element.
        if (i >= v.size()) return invalid_length(i, expected);
        if (Fault f = read_integer(v[i], out[i], "i64")) return f;
    }
    // The first N elements have been read by now, so an over-long array is reported only if those
    // were all integers in range.
    if (v.size() > N) {
        return invalid_length(v.size(), ctx == Ctx::Args ? "fewer elements in array" : elements_in_sequence(N));
    }
    return std::nullopt;
}

// A JSON array, elements read in order.
template <class T>
Fault read_list(const Json& v, std::vector<T>& out, Ctx ctx) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.size());
    for (const Json& e : v) {
        // The element is read in place, so after a fault the list still holds the elements before
        // it and the one that failed.
        if (Fault f = read(e, out.emplace_back(), ctx)) return f;
    }
    return std::nullopt;
}

// A unit variant given by name, or as a map whose single key is the name.
template <class E, std::size_t N>
Fault read_enum(const Json& v, E& out, const std::array<std::string_view, N>& names, Ctx ctx) {
    const auto pick = [&](std::string_view s) -> Fault {
        for (std::size_t i = 0; i < N; ++i) {
            if (names[i] == s) {
                // The position in names becomes the enumerator, so each name table must list its
                // names in the order of its enum, with values counted from 0.
                out = static_cast<E>(i);
                return std::nullopt;
            }
        }
        return unknown_variant(s, names);
    };
    if (v.is_string()) return pick(v.get_ref<const std::string&>());
    if (!v.is_object()) return invalid_type(v, "string or map");
    if (v.size() != 1) return invalid_value("map", "map with a single key");
    const auto it = v.begin();
    // The key is checked before its value, so a wrong name is the fault reported even when the
    // value is wrong too.
    if (Fault f = pick(it.key())) return f;
    const Json& unit = it.value();
    // Null is a valid unit value in both contexts; an empty object passes only inside an action.
    const bool empty_map = ctx == Ctx::Action && unit.is_object() && unit.empty();
    if (!unit.is_null() && !empty_map) return invalid_type(unit, "unit");
    return std::nullopt;
}

}  // namespace

std::string unexpected(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return integer_text(v);
        case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
        case Json::value_t::string: return "string " + mcp::quoted(v.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::binary: return "byte array";
        default: return "map";
    }
}

std::string invalid_type(const Json& v, std::string_view expected) {
    return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
    return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string unknown_variant(std::string_view found, std::span<const std::string_view> names) {
    std::string out = "unknown variant `" + std::string(found) + "`, expected ";
    if (names.size() == 2) return out + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += "`" + std::string(names[i]) + "`";
    }
    return out;
}

std::string elements_in_sequence(std::size_t n) {
    return n == 1 ? "1 element in sequence" : std::to_string(n) + " elements in sequence";
}

Fault read(const Json& v, std::string& out, Ctx) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get_ref<const std::string&>();
    return std::nullopt;
}

Fault read(const Json& v, bool& out, Ctx) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    out = v.get<bool>();
    return std::nullopt;
}

Fault read(const Json& v, uint32_t& out, Ctx) { return read_integer(v, out, "u32"); }
Fault read(const Json& v, uint64_t& out, Ctx) { return read_integer(v, out, "u64"); }
Fault read(const Json& v, int64_t& out, Ctx) { return read_integer(v, out, "i64"); }

Fault read(const Json& v, double& out, Ctx) {
    if (!v.is_number()) return invalid_type(v, "f64");
    out = v.get<double>();
    return std::nullopt;
}

Fault read(const Json& v, Point& out, Ctx ctx) {
    std::array<int64_t, 2> a{};
    if (Fault f = read_ints(v, a, ctx)) return f;
    out = {a[0], a[1]};
    return std::nullopt;
}

Fault read(const Json& v, Rect& out, Ctx ctx) {
    std::array<int64_t, 4> a{};
    if (Fault f = read_ints(v, a, ctx)) return f;
    // Order and sign of the corners are not looked at here; check_act does that for
    // expect_change_in.
    out = {a[0], a[1], a[2], a[3]};
    return std::nullopt;
}

Fault read(const Json& v, std::vector<std::string>& out, Ctx ctx) { return read_list(v, out, ctx); }

Fault read(const Json& v, Dir& out, Ctx ctx) { return read_enum(v, out, kDirNames, ctx); }
Fault read(const Json& v, Until& out, Ctx ctx) { return read_enum(v, out, kUntilNames, ctx); }
Fault read(const Json& v, TypeMethod& out, Ctx ctx) { return read_enum(v, out, kTypeMethodNames, ctx); }
Fault read(const Json& v, ShotMode& out, Ctx ctx) { return read_enum(v, out, kShotModeNames, ctx); }

Fault read(const Json& v, DisplaySel& out, Ctx) {
    // Only an integer from 0 to 4294967295 is taken as a number. Other values fall through, so -1
    // and 1.5 end at the general fault below, while the string "1" stays a string.
    if (const auto n = integer_of(v); n && *n >= 0 && *n <= std::numeric_limits<uint32_t>::max()) {
        out = static_cast<uint32_t>(*n);
        return std::nullopt;
    }
    if (v.is_string()) {
        out = v.get<std::string>();
        return std::nullopt;
    }
    return "data did not match any variant of untagged enum DisplaySel";
}

Fault read(const Json& v, Action& out, Ctx) {
    ActionRead r = read_action(v);
    // The fault from read_action is passed on as it is; neither this reader nor read_list adds the
    // element's position to it.
    if (!r.action) return std::move(r.fault);
    out = std::move(*r.action);
    return std::nullopt;
}

Fault read(const Json& v, std::vector<Action>& out, Ctx ctx) { return read_list(v, out, ctx); }

}  // namespace mcp::tools
