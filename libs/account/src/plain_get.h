#pragma once
// One GET of its own, without token or proof, for the capability probes a program makes before it
// holds any keys: 10 seconds at most, no redirects, a 64 KiB body at most.
#include <optional>
#include <string>
#include <string_view>

#include "account/api.h"

namespace account::detail {

// The reply, or none when the request could not be made or completed.
std::optional<Response> plain_get(const std::string& url, std::string_view user_agent);

}  // namespace account::detail
