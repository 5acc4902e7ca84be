#pragma once
// What a bridge connection reaches of the agent manager, and what the server knows of the bridge.
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mcp/peer.h"
#include "mcp/sessions/caller.h"

namespace mcp::server {

// The bridge's parent program (never an empty path), its working folder and the known AI agent
// among its ancestors.
using PeerFacts = peer::PeerFacts;

class Handler {
  public:
    virtual ~Handler() = default;

    // Runs one tool call to its tool result. Must not throw: every failure is a tool result. May
    // run on any thread of the server's executor, at the same time as other calls; there is no time
    // limit. `progress` is empty when the call carried no progress token.
    virtual boost::asio::awaitable<nlohmann::json> call(sessions::Caller caller, std::string tool,
                                                        nlohmann::json args,
                                                        sessions::CancelFlag cancel,
                                                        sessions::Progress progress) = 0;

    // A connection was let in, with its number; and its reading ended (its calls may still run).
    virtual void conn_open(uint64_t conn) = 0;
    virtual void conn_closed(uint64_t conn) = 0;
};

}  // namespace mcp::server
