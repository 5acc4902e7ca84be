#include "app/dispatch/assistance_session_bodies.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "account/state.h"
#include "app/desktop_incoming.h"
#include "app/shell/shell.h"
#include "app/shell/window.h"

namespace app::dispatch {
namespace {

const std::string kWindowRefused = "assistance-window-refused";

}  // namespace

engine::assistance::EndRoad end_road(Call& call, const boost::asio::any_io_executor& executor) {
    engine::assistance::EndRoad road{call.engine(), call.app(), {}, {}, {}, {}, {}, {}};
    road.blocking = [&call](std::function<std::optional<std::string>()> step) {
        return call.blocking(std::move(step));
    };
    const auto services = call.binding().services;
    road.background = [services, executor](std::function<void()> step) {
        if (services && services->runtime) {
            boost::asio::post(services->runtime, std::move(step));
        } else {
            boost::asio::post(executor, std::move(step));
        }
    };
    road.hide_pill = [executor](const std::string& id) {
        if (const auto desktop = desktop_incoming()) {
            boost::asio::co_spawn(executor,
                                  session_pill::hide_session_pill(desktop->pill(), id),
                                  boost::asio::detached);
        }
    };
    shell::Shell* windows = call.context().shell;
    shell::AppHandle& app = call.app();
    road.hide_main = [windows, &app] {
        if (!windows) return;
        (void)app.post([windows] {
            if (auto* main = windows->window("main")) main->hide();
        });
    };
    account::Account* account = call.context().account;
    road.end_identity = [account](const account::TemporaryAccountIdentityHandle& handle)
        -> std::optional<std::string> {
        if (!account) return std::string("storage-unavailable");
        return account->end_temporary_identity(handle);
    };
    road.guest_root = [&app]() -> std::optional<std::string> {
        const shell::Folder cache = app.folders().cache;
        if (!cache.ok()) return std::nullopt;
        return cache.path + "/temporary-assistance";
    };
    return road;
}

Result assistance_status(Call& call) { return engine::assistance::status(call.engine()); }

Result assistance_indicator(Call& call) {
    shell::Window* window = call.window();
    const bool visible_pill = call.label() == "pill" && window && window->is_visible();
    if (auto refused = engine::assistance::renew_indicator(call.engine(), visible_pill,
                                                           call.args().text("id")))
        return engine::Error{*refused};
    return nlohmann::json(nullptr);
}

boost::asio::awaitable<Result> assistance_end(Call call) {
    if (call.label() != "main") co_return engine::Error{kWindowRefused};
    const auto executor = co_await boost::asio::this_coro::executor;
    const engine::assistance::EndRoad road = end_road(call, executor);
    auto ending = engine::assistance::end(road, nullptr, engine::assistance::EndVariant::plain);
    const auto failed = co_await std::move(ending);
    if (failed) co_return engine::Error{*failed};
    co_return nlohmann::json(nullptr);
}

boost::asio::awaitable<Result> assistance_report(Call call) {
    if (call.label() != "main") co_return engine::Error{kWindowRefused};
    const std::string id = call.args().text("id");
    const std::optional<std::string> claimed = call.args().opt_text("claimed");
    const std::string details = call.args().text("details");
    const auto session = engine::assistance::reportable(call.engine(), id);
    if (!session) co_return engine::Error{"assistance-not-found"};
    auto sending = call.blocking([session, claimed, details] { return session->report(claimed, details); });
    co_return co_await std::move(sending);
}

}  // namespace app::dispatch
