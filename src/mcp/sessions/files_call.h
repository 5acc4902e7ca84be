#pragma once
// The door of the file tools for an open agent session: the session and its live checks, the
// screenshot facts read under the action lock, the body with its progress ticks, and one journal
// line per call that got that far.
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mcp/sessions/agents.h"

namespace mcp::sessions {

inline constexpr auto kFilesProgressEvery = std::chrono::seconds(2);

// Serves "upload_files"; any other name runs the download. Fits Agents::Args::files_call.
boost::asio::awaitable<nlohmann::json> files_call(Agents& agents, Caller caller, std::string tool,
                                                  nlohmann::json args, Progress progress);

// Runs `body` while a 2 s tick, the first at once, reports the view's running transfer:
// its bytes, its total when known, and "transfer {id}".
boost::asio::awaitable<nlohmann::json> with_progress(Clock& clock, const files::Transfers& table,
                                                     std::string view, Progress progress,
                                                     boost::asio::awaitable<nlohmann::json> body);

}  // namespace mcp::sessions
