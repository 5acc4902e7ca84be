/*
 * Asks the configured service, away from the coroutine's own thread, whether it offers remote
 * help, with an empty base when no address is configured, and returns its JSON or just the
 * failure's code.
 */
#include "app/dispatch/assistance_bodies.h"

#include "account/api.h"
#include "account/assistance.h"
#include "app/config.h"

namespace app::dispatch {

boost::asio::awaitable<Result> assistance_capabilities(Call call) {
    co_return co_await call.blocking([]() -> Result {
        const auto base = config::api_url();
        auto offer = account::assistance::capabilities(base.value_or(""),
                                                       account::api::user_agent(config::build().version));
        if (!offer) return engine::Error{offer.error().code};
        return nlohmann::json(offer.value().to_json());
    });
}

}  // namespace app::dispatch
