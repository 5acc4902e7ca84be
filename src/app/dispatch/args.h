#pragma once
// A command's JSON arguments, checked against its row before the body runs: each key in the
// row's order, a missing required key, a null required one or a value of another type ends the
// call with the argument error; an optional key sent as null counts as missing. Members the row
// does not name are ignored.
//
// The accessors read what the check passed. Asking for a key the row does not name with that
// type is a fault of the body and aborts.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/dispatch/table.h"
#include "app/shell/invocation.h"

namespace app::dispatch {

// The first argument error of the payload against the row, or none when every argument reads.
std::optional<std::string> check_args(const Row& row, const nlohmann::json& payload);

class Args {
  public:
    Args(const Row& row, shell::Invocation& invocation) : row_(row), call_(invocation) {}

    // string. Mutable so that a body can move a secret out or wipe it in place.
    std::string& text(std::string_view key);
    std::optional<std::string> opt_text(std::string_view key);
    bool flag(std::string_view key);
    std::optional<bool> opt_flag(std::string_view key);
    int64_t integer(std::string_view key);
    double number(std::string_view key);
    std::optional<double> opt_number(std::string_view key);
    nlohmann::json& array(std::string_view key);
    // object; for an optional one, null when not given.
    nlohmann::json& object(std::string_view key);
    const nlohmann::json* opt_object(std::string_view key);
    // Any JSON value, passed on unchanged (null included).
    nlohmann::json& any(std::string_view key);
    // The page's progress channel of that key.
    std::shared_ptr<shell::Channel> channel(std::string_view key);
    // Whether an optional argument was given (present and not null).
    bool given(std::string_view key);

  private:
    // The member for a key the row names with this type; null when an optional one is not given.
    nlohmann::json* member(std::string_view key, ArgType type);
    nlohmann::json& required(std::string_view key, ArgType type);

    const Row& row_;
    shell::Invocation& call_;
};

}  // namespace app::dispatch
