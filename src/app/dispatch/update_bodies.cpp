// The update commands over the updates state; the network and the disk on the blocking pool.
#include "app/dispatch/update_bodies.h"

#include <chrono>
#include <thread>

#include "app/updates/restart.h"
#include "app/updates/updater.h"
#include "engine/native/host_start.h"

namespace app::dispatch {
namespace {

updates::Settings settings(Call& call) {
    return updates::current(call.app().folders().data.path);
}

// The engine-wide stop before the new image replaces this one, with up to five seconds for the
// views' closes, so that their session reports get written. On the blocking pool: the main loop
// goes on serving what the closes post to it.
void stop_engine(engine::Binding& binding) {
    engine::stop(binding);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!engine::views_closed(binding.engine) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

Result updater_config(Call& call) {
    return updates::config(settings(call));
}

boost::asio::awaitable<Result> updater_check(Call call) {
    // Locals captured by reference: GCC 12 destroys a by-value capture of a lambda made inside
    // a co_await expression twice.
    const std::string channel = call.args().text("channel");
    co_return co_await call.blocking([&call, &channel] {
        return updates::check(call.updates(), settings(call), channel);
    });
}

boost::asio::awaitable<Result> updater_download(Call call) {
    const auto channel = call.args().channel("onProgress");
    co_return co_await call.blocking([&call, &channel] {
        return updates::download(call.updates(), settings(call),
                                 [&channel](updates::Progress p) {
                                     // A page that went away does not stop the download.
                                     if (channel)
                                         (void)channel->send({{"received", p.received},
                                                              {"total", p.total}});
                                 });
    });
}

boost::asio::awaitable<Result> updater_install(Call call) {
    co_return co_await call.blocking([&call]() -> Result {
        const auto s = settings(call);
        if (auto error = updates::install(call.updates(), s)) return engine::Error{*error};
        stop_engine(call.binding());
        return engine::Error{updates::restart(updates::launch_path())};
    });
}

}  // namespace app::dispatch
