/*
 * Lets a helper open a remote-help connection and cancel it, with the attempt id as the link
 * between the two calls. Both hand the engine the same kind of road, made of the call's binding
 * and a way to run blocking steps on the pool. Progress goes to the page's channel while
 * connecting is awaited; the view id or a failure code ends the call.
 */
#include "app/dispatch/assistance_helper_bodies.h"

#include "engine/assistance/helper_connect.h"

namespace app::dispatch {
namespace {

// Captures the pool's address and not the call, so a step can run without touching the Call
// object; the pool must outlive the road.
engine::assistance::HelperRoad helper_road(Call& call) {
    BlockingPool* pool = &call.pool();
    return {call.binding(), [pool](std::function<std::optional<std::string>()> step) {
                return run_blocking(*pool, std::move(step));
            }};
}

}  // namespace

boost::asio::awaitable<Result> engine_assistance_connect(Call call) {
    Args args = call.args();
    engine::assistance::HelperArgs helper;
    helper.code = args.text("code");
    helper.relay = args.opt_flag("relay").value_or(false);
    helper.progress = [channel = args.channel("onState")](const nlohmann::json& progress) {
        // The callback shares ownership of the channel, and progress is dropped when there is
        // none.
        if (channel) channel->send(progress);
    };
    const std::string attempt_id = args.text("attemptId");
    auto connecting = engine::assistance::helper_connect(helper_road(call), attempt_id, std::move(helper));
    auto opened = co_await std::move(connecting);
    if (auto* failed = std::get_if<attempt::Failure>(&opened)) co_return engine::Error{failed->code};
    co_return nlohmann::json(std::get<std::string>(opened));
}

boost::asio::awaitable<Result> engine_assistance_cancel(Call call) {
    const std::string attempt_id = call.args().text("attemptId");
    auto cancelling = engine::assistance::helper_cancel(helper_road(call), attempt_id);
    if (auto failed = co_await std::move(cancelling)) co_return engine::Error{*failed};
    co_return nlohmann::json(nullptr);
}

}  // namespace app::dispatch
