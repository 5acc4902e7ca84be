// The status fetches run on the blocking pool: each waits on the network for up to 10 s.
#include "app/dispatch/status_bodies.h"

#include "app/config.h"
#include "app/status/status.h"

namespace app::dispatch {

boost::asio::awaitable<Result> service_status(Call call) {
    co_return co_await call.blocking(
        [] { return status::service_status(status::client(), config::api_url()); });
}

boost::asio::awaitable<Result> release_notes(Call call) {
    // Captured by reference: see updater_check.
    const std::string lang = call.args().text("lang");
    co_return co_await call.blocking([&lang] {
        return status::release_notes(status::client(), config::api_url(), config::kVersion, lang);
    });
}

}  // namespace app::dispatch
