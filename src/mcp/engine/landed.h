#pragma once
// Whether a text the agent side just put into the remote clipboard arrived there.
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "mcp/engine/agent_engine.h"
#include "mcp/sessions/clock.h"

namespace mcp::engine {

// True only once the host names exactly `text`; false at once when it says "`text` failed", and
// false when `limit` passes without that answer. A host that stays silent is asked "clip?" every
// 250 ms once the transfer went idle: silence never counts as arrival, so the callers fall back
// instead of pasting whatever the host's clipboard held before.
boost::asio::awaitable<bool> landed(AgentEngine& engine, const std::string& view,
                                    std::string text, sessions::Duration limit,
                                    sessions::Clock& clock);

}  // namespace mcp::engine
