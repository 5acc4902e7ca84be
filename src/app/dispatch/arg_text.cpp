// Argument error texts.
#include "app/dispatch/arg_text.h"

namespace app::dispatch {
namespace {

// The switch has no default label, so a compiler can warn when a new enumerator is left without a
// text; a value outside the enumeration falls through to "a value".
std::string_view expected_text(Expected expected) {
    switch (expected) {
        case Expected::string: return "a string";
        case Expected::boolean: return "a boolean";
        case Expected::integer: return "an integer";
        case Expected::number: return "a number";
        case Expected::sequence: return "a sequence";
        case Expected::map: return "a map";
    }
    return "a value";
}

}  // namespace

// Names the JSON type and leaves the value out, so an argument's content does not reach the error
// text: 5 against "a string" gives "invalid type: number, expected a string".
std::string mismatch(const nlohmann::json& value, std::string_view expected) {
    std::string out = "invalid type: ";
    out += value.type_name();
    out += ", expected ";
    out += expected;
    return out;
}

std::string mismatch(const nlohmann::json& value, Expected expected) {
    return mismatch(value, expected_text(expected));
}

std::string invalid_args(std::string_view name, std::string_view key, std::string_view error) {
    std::string out = "invalid args `";
    out += key;
    out += "` for command `";
    out += name;
    out += "`: ";
    out += error;
    return out;
}

// Builds the inner sentence alone and lets invalid_args add the prefix, which is why command and
// key each occur twice.
std::string missing_key(std::string_view name, std::string_view key) {
    std::string what = "command ";
    what += name;
    what += " missing required key ";
    what += key;
    return invalid_args(name, key, what);
}

}  // namespace app::dispatch
