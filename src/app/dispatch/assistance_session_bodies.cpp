/*
 * Runs the receiver's side of remote help: starting a session, reading its state, renewing the
 * pill's lease, reporting a helper and ending it. Start, end and report first check the calling
 * window's label and refuse before touching the engine. Start and end then take the coroutine's
 * executor, build their roads from the call's context and pool, and await the engine. The commands
 * share the session state held by the engine, not by this code.
 */
#include "app/dispatch/assistance_session_bodies.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "account/state.h"
#include "app/desktop_incoming.h"
#include "app/dispatch/assistance_roads.h"
#include "app/shell/shell.h"
#include "app/shell/window.h"

namespace app::dispatch {
namespace {

const std::string kWindowRefused = "assistance-window-refused";

}  // namespace

engine::assistance::EndRoad end_road(Call& call, const boost::asio::any_io_executor& executor) {
    return end_road_of(call.context(), call.pool(), executor);
}

Result assistance_status(Call& call) { return engine::assistance::status(call.engine()); }

Result assistance_indicator(Call& call) {
    shell::Window* window = call.window();
    // All three must hold: the label "pill", a window, and that window being visible; the null
    // test guards the last. A false result is not refused here but handed to renew_indicator,
    // whose text becomes the error.
    const bool visible_pill = call.label() == "pill" && window && window->is_visible();
    if (auto refused = engine::assistance::renew_indicator(call.engine(), visible_pill,
                                                           call.args().text("id")))
        return engine::Error{*refused};
    return nlohmann::json(nullptr);
}

boost::asio::awaitable<Result> assistance_end(Call call) {
    if (call.label() != "main") co_return engine::Error{kWindowRefused};
    const auto executor = co_await boost::asio::this_coro::executor;
    // Kept in a named local so that it lives in the coroutine's frame until the end has been
    // awaited.
    const engine::assistance::EndRoad road = end_road(call, executor);
    auto ending = engine::assistance::end(road, nullptr, engine::assistance::EndVariant::plain);
    const auto failed = co_await std::move(ending);
    if (failed) co_return engine::Error{*failed};
    co_return nlohmann::json(nullptr);
}

boost::asio::awaitable<Result> assistance_start(Call call) {
    if (call.label() != "main") co_return engine::Error{kWindowRefused};
    const auto executor = co_await boost::asio::this_coro::executor;
    // Built before the start road, which copies it into its end and watch callbacks.
    const engine::assistance::Roads roads = roads_of(call.context(), call.pool(), executor);
    const engine::assistance::StartRoad road = start_road_of(call.context(), call.pool(), executor, roads);
    auto starting = engine::assistance::start(road);
    auto started = co_await std::move(starting);
    // The pill's page gets its time to load now, not within the accept's wait for its lease.
    const auto desktop = desktop_incoming();
    if (started && desktop) {
        // The pill is prepared only for a successful start whose reply has a string id. The work
        // is detached, so the reply to the page does not wait for it, and a reply without such an
        // id is still returned as it is.
        const auto id = started.value().find("id");
        if (id != started.value().end() && id->is_string()) {
            boost::asio::co_spawn(executor, session_pill::prepare(desktop->pill(), id->get<std::string>()),
                                  boost::asio::detached);
        }
    }
    co_return started;
}

boost::asio::awaitable<Result> assistance_report(Call call) {
    if (call.label() != "main") co_return engine::Error{kWindowRefused};
    const std::string id = call.args().text("id");
    const std::optional<std::string> claimed = call.args().opt_text("claimed");
    const std::string details = call.args().text("details");
    // The session is looked up before any work goes to the pool, so an id that cannot be reported
    // fails at once. The lambda copies the session handle and both texts, and so does not rely on
    // this frame.
    const auto session = engine::assistance::reportable(call.engine(), id);
    if (!session) co_return engine::Error{"assistance-not-found"};
    auto sending = call.blocking([session, claimed, details] { return session->report(claimed, details); });
    co_return co_await std::move(sending);
}

}  // namespace app::dispatch
