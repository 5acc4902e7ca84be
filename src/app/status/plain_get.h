#pragma once
// One plain GET with libcurl: no headers of ours, no redirects, http or https only.
#include <cstdint>
#include <optional>
#include <string>

namespace status {

struct Reply {
    long code = 0;
    std::string body;
};

// The reply, whatever its status; nothing when the request could not be made or completed within
// `timeout_ms` (connection, TLS, a body larger than `max_body_bytes`).
std::optional<Reply> plain_get(const std::string& url, uint64_t timeout_ms,
                               size_t max_body_bytes = 4 << 20);

}  // namespace status
