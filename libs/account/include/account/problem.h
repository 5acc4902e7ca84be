#pragma once
// The service's description of an error (the JSON body of an error reply), and the failure a
// reply outside 200..299 becomes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/failure.h"

namespace account::api {

struct Problem {
    std::string type;
    std::optional<uint64_t> retry_after;
    std::optional<int64_t> current_version;
    std::optional<std::string> device;
};

// Strict: none for text that is not one JSON object, lacks "type", repeats a member, or holds a
// known member of the wrong type ("retry_after" negative, an integer written with a decimal point
// or exponent, a number where a string belongs). null reads as absent; other members are ignored.
std::optional<Problem> read_problem(std::string_view body);

// The failure of a reply with this status (outside 200..299) and body. 500..599 is "network"
// without reading the body; otherwise a problem gives its fields, and a body that is no problem
// gives "unsupported" for 404 and "network" for the rest.
Failure problem(long status, std::string_view body);

}  // namespace account::api
