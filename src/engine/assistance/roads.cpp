/*
 * Turns close, exit, expiry and host requests into ends that run as detached coroutines on the
 * executor. Ends for the current assistance pass a null session, while scoped and expiry ends pass
 * the session they are meant for. Flags and the gate's revocation are set before the coroutine is
 * spawned, so they already hold when the end runs. watch connects a started session to these roads
 * and starts its two loops.
 */
#include "engine/assistance/roads.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "engine/assistance/watch.h"
#include "engine/native/assistance.h"

namespace engine::assistance {
namespace {

// Owns the reach for as long as the end runs.
boost::asio::awaitable<std::optional<std::string>> owned_end(EndRoad road,
                                                             std::shared_ptr<Session> scoped,
                                                             EndVariant variant) {
    // road and scoped are taken by value and so live in this coroutine's frame, which stays until
    // the awaited end has finished.
    auto ending = end(road, std::move(scoped), variant);
    co_return co_await std::move(ending);
}

boost::asio::awaitable<void> dropped_end(EndRoad road, std::shared_ptr<Session> scoped,
                                         EndVariant variant) {
    // The background roads drop the error: the session stays ending for a later road to retry.
    auto ending = owned_end(std::move(road), std::move(scoped), variant);
    (void)co_await std::move(ending);
}

boost::asio::awaitable<void> end_then_exit(EndRoad road, std::function<void(int)> exit) {
    auto ending = owned_end(std::move(road), nullptr, EndVariant::plain);
    const auto failed = co_await std::move(ending);
    // The exit depends on this end's own answer: after an error the application keeps running.
    if (!failed && exit) exit(0);
}

void spawn_end(const Roads& roads, std::shared_ptr<Session> scoped, EndVariant variant) {
    boost::asio::co_spawn(roads.executor, dropped_end(roads.end_road(), std::move(scoped), variant),
                          boost::asio::detached);
}

}  // namespace

void request_end(const Roads& roads) {
    EndRoad road = roads.end_road();
    road.engine.assistance_end_requested.store(true);
    // Revoking here, not in the background, moves the gate to ending before this call returns.
    if (auto session = current(road.engine)) session->revoke();
    spawn_end(roads, nullptr, EndVariant::plain);
}

void request_end_scoped(const Roads& roads, std::shared_ptr<Session> session) {
    if (session) spawn_end(roads, std::move(session), EndVariant::plain);
}

void request_expired(const Roads& roads, std::shared_ptr<Session> session) {
    if (session) spawn_end(roads, std::move(session), EndVariant::expiry);
}

bool assistance_exit_requested(const Roads& roads) {
    EndRoad road = roads.end_road();
    if (!active(road.engine)) return false;
    // This spawns one end, and the coroutine below runs another whose success triggers the exit.
    // With no active assistance neither starts, and the caller may exit at once.
    request_end(roads);
    boost::asio::co_spawn(roads.executor, end_then_exit(std::move(road), roads.exit),
                          boost::asio::detached);
    return true;
}

bool assistance_cancel_on_close(const Roads& roads) {
    // engine is bound through a reference member, so it stays valid after the temporary EndRoad is
    // gone.
    Engine& engine = roads.end_road().engine;
    if (!active(engine)) return false;
    // Both marks come before request_end, so the end it spawns can already see that the window was
    // closed.
    engine.assistance_close_requested.store(true);
    if (auto session = current(engine)) session->mark_window_closed();
    request_end(roads);
    return true;
}

void watch(const Roads& roads, const std::shared_ptr<Session>& session) {
    const std::weak_ptr<Session> weak = session;
    // The host side's end requests (a refused activation, a declined request) take the scoped
    // road; weak, so that the session does not keep itself alive.
    session->set_end_road([roads, weak] {
        if (auto s = weak.lock()) request_end_scoped(roads, s);
    });
    // Without a runner or a timer there are no watch loops, but the end road set above still
    // works.
    if (!roads.blocking || !roads.timer) return;
    EndRoad reach = roads.end_road();
    // Both loops share one WatchRoad and hold the session strongly, so each stays alive until the
    // last loop lets go. The timer is held by reference and must outlive them.
    auto watch_road = std::make_shared<WatchRoad>(WatchRoad{
        reach.engine, reach.app, *roads.timer,
        [roads](std::shared_ptr<Session> s) { request_end_scoped(roads, std::move(s)); },
        [roads](std::shared_ptr<Session> s) { request_expired(roads, std::move(s)); }, {}});
    roads.blocking([watch_road, session] {
        run_status_watch(*watch_road, session, WatchService::of(session));
    });
    roads.blocking([watch_road, session] { run_lease_watch(*watch_road, session); });
}

}  // namespace engine::assistance
