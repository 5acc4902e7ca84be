#pragma once
// The batch runner of "act": every action in turn through the kind's handler, stopping at the
// first failure, then the final screenshot, the transfer notes and the window in front, joined
// into one tool result.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mcp/act/runner.h"
#include "mcp/tools/action.h"
#include "mcp/tools/args.h"

namespace mcp::act {

// An action that went through: its result object, its own content blocks, and the text it typed
// when the field is to be read back afterwards.
struct Done {
    nlohmann::json object = nlohmann::json::object();
    nlohmann::json::array_t blocks;
    std::optional<std::string> expect_text;
};
using Step = std::variant<Done, AgentError>;

// Runs one action: the runner, the action, the clipboard marker and whether the batch copied.
using One = std::function<boost::asio::awaitable<Step>(Runner&, const tools::Action&, uint64_t,
                                                       bool)>;
// The final screenshot as (caption block, image block), or nothing when none could be taken.
using FinalShot = std::function<
    boost::asio::awaitable<std::optional<std::pair<nlohmann::json, nlohmann::json>>>(Runner&)>;

struct Handlers {
    One one;
    FinalShot shot;
};

// The handlers of this build: kinds without one answer bad_request "{name} is not in this build
// yet"; the final screenshot is Runner::shot's.
const Handlers& handlers();

boost::asio::awaitable<Step> one(Runner& runner, const tools::Action& action, uint64_t clip_marker,
                                 bool copied);

// Never fails: every action's problem ends up in the result. The arguments are taken by value so
// the batch owns them while it runs.
boost::asio::awaitable<nlohmann::json> run_batch(Runner& runner, tools::ActArgs args,
                                                 const Handlers& with);
boost::asio::awaitable<nlohmann::json> run_act(Runner& runner, tools::ActArgs args);

}  // namespace mcp::act
