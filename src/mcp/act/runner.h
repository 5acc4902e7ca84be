#pragma once
// What one "act" batch runs with: the session's engine port, view, live record and action state,
// the call's cancel flag and file context, and the waits of the settling rules. The batch runner
// takes it with the parsed arguments and answers the batch's tool result.
#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mcp/act/live.h"
#include "mcp/act/state.h"
#include "mcp/engine/agent_engine.h"
#include "mcp/files/transfers.h"
#include "mcp/sessions/caller.h"
#include "mcp/tools/args.h"

namespace mcp::act {

// Milliseconds: how long an input may wait for the host's acknowledgement, how long a change is
// looked for, how long the picture must stay quiet to count as settled, and the cap of a settle.
struct Timings {
    uint32_t ack_ms = 1000;
    uint32_t change_ms = 400;
    uint32_t quiet_ms = 150;
    uint32_t cap_ms = 3000;
    bool strict = true;
};

// Everything is borrowed from the session for the length of the batch; the action lock is held.
struct Runner {
    engine::AgentEngine& engine;
    std::string view;
    Live& live;
    State& state;
    sessions::CancelFlag cancel;
    files::FilesCtx files;
    Timings timings;
};

// Runs a batch to its tool result, whose structured content holds "results", one per action.
using RunAct = std::function<boost::asio::awaitable<nlohmann::json>(Runner&, tools::ActArgs)>;

}  // namespace mcp::act
