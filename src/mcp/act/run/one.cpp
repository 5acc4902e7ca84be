// The bodies of this build, and the batch runner's handlers: each action in its frame, and the
// final screenshot. Kinds without a body say they are not in this build.
#include "mcp/act/batch.h"
#include "mcp/act/bodies.h"
#include "mcp/tools/result.h"

namespace mcp::act {

namespace asio = boost::asio;

const Bodies& bodies() {
    static const Bodies all = [] {
        Bodies b;
        add_pointer(b);
        add_clipboard(b);
        add_observe(b);
        add_keyboard(b);
        add_text(b);
        return b;
    }();
    return all;
}

asio::awaitable<Step> one(Runner& runner, const tools::Action& action, uint64_t clip_marker,
                          bool copied) {
    co_return co_await frame(runner, action, clip_marker, copied, bodies());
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
