// The handler of each action kind. Kinds whose handler is not part of this build say so.
#include <fmt/format.h>

#include "mcp/act/batch.h"
#include "mcp/act/run/clip.h"
#include "mcp/tools/result.h"

namespace mcp::act {

namespace asio = boost::asio;

asio::awaitable<Step> one(Runner& runner, const tools::Action& action, uint64_t clip_marker,
                          bool copied) {
    if (action.kind == tools::Kind::ClipboardRead)
        co_return co_await clipboard_read(runner, action, clip_marker, copied);
    if (action.kind == tools::Kind::ClipboardWrite) co_return co_await clipboard_write(runner, action);
    co_return AgentError{tools::ErrorCode::BadRequest,
                         fmt::format("{} is not in this build yet", tools::name(action.kind))};
}

namespace {

asio::awaitable<std::optional<std::pair<nlohmann::json, nlohmann::json>>> final_shot(Runner& r) {
    auto shot = r.shot(std::nullopt);
    auto* taken = std::get_if<std::pair<nlohmann::json, std::string>>(&shot);
    if (!taken) co_return std::nullopt;
    co_return std::pair{tools::text_block(std::move(taken->second)), std::move(taken->first)};
}

}  // namespace

const Handlers& handlers() {
    static const Handlers table{one, final_shot};
    return table;
}

asio::awaitable<nlohmann::json> run_act(Runner& runner, tools::ActArgs args) {
    co_return co_await run_batch(runner, std::move(args), handlers());
}

}  // namespace mcp::act
