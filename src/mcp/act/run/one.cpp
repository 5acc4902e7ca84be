// The handler of each action kind. Kinds whose handler is not part of this build say so.
#include <fmt/format.h>

#include "mcp/act/batch.h"

namespace mcp::act {

namespace asio = boost::asio;

asio::awaitable<Step> one(Runner&, const tools::Action& action, uint64_t, bool) {
    co_return AgentError{tools::ErrorCode::BadRequest,
                         fmt::format("{} is not in this build yet", tools::name(action.kind))};
}

const Handlers& handlers() {
    static const Handlers table{one, {}};
    return table;
}

asio::awaitable<nlohmann::json> run_act(Runner& runner, tools::ActArgs args) {
    co_return co_await run_batch(runner, std::move(args), handlers());
}

}  // namespace mcp::act
