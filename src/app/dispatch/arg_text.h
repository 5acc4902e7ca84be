#pragma once
// The texts of a command's argument errors, shared by the dispatcher and by the bodies that read
// nested arguments themselves, so that every argument error reads the same way.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace app::dispatch {

// What an argument was expected to be, as the mismatch text names it.
enum class Expected : uint8_t { string, boolean, integer, number, sequence, map };

// "invalid type: {JSON type}, expected {a string|a boolean|an integer|a number|a sequence|a map}"
std::string mismatch(const nlohmann::json& value, Expected expected);
// The same with the expectation written out ("struct BlockAnswer", "a channel").
std::string mismatch(const nlohmann::json& value, std::string_view expected);

// "invalid args `{key}` for command `{name}`: {error}"
std::string invalid_args(std::string_view name, std::string_view key, std::string_view error);

// The whole error of a missing required argument:
// "invalid args `{key}` for command `{name}`: command {name} missing required key {key}"
std::string missing_key(std::string_view name, std::string_view key);

}  // namespace app::dispatch
