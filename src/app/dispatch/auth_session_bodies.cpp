// auth_me, auth_retry_storage, auth_sign_in, auth_verify and auth_sign_out.
#include "account/records.h"
#include "app/dispatch/account_frame.h"
#include "app/dispatch/auth_bodies.h"
#include "engine/native/host_start.h"

namespace app::dispatch {

using account::Client;
using nlohmann::json;

boost::asio::awaitable<Result> auth_me(Call call) {
    auto held = account_frame::state(call);
    if (!held) co_return engine::Error{held.error()};
    // Nothing stored and nothing asked yet: the keychain stays closed until a sign-in.
    if (held.value()->is_fresh()) co_return json(nullptr);
    auto taken = account_frame::client(call);
    if (!taken) co_return engine::Error{taken.error()};
    const std::shared_ptr<Client> client = std::move(taken).value();
    auto found = co_await call.blocking([&client] { return client->me(); });
    if (!found) co_return engine::Error{found.error().code};
    if (!found.value()) co_return json(nullptr);
    co_return json(account::to_json(*found.value()));
}

boost::asio::awaitable<Result> auth_retry_storage(Call call) {
    if (auto refused = co_await account_frame::retry_storage(call))
        co_return engine::Error{*refused};
    co_return json(nullptr);
}

boost::asio::awaitable<Result> auth_sign_in(Call call) {
    const std::string email = call.args().text("email");
    const account_frame::Secret password = account_frame::take_secret(call, "password");
    const account_frame::Flow flow = [&](Client& client) {
        auto signed_in = client.sign_in_with_requirement(email, *password);
        if (!signed_in) return account::reply::fail(signed_in.error());
        return account::reply::success(json(account::sign_in::to_json(signed_in.value())));
    };
    co_return co_await account_frame::run_signing_in(call, flow);
}

boost::asio::awaitable<Result> auth_verify(Call call) {
    const std::string challenge = call.args().text("challenge");
    const account_frame::Secret code = account_frame::take_secret(call, "code");
    const bool backup = call.args().flag("backup");
    const account_frame::Flow flow = [&](Client& client) -> json {
        auto generation = client.identity_epoch();
        if (!generation) return account::reply::fail(generation.error());
        auto tokens = client.verify(challenge, *code, backup);
        if (!tokens) return account::reply::fail(tokens.error());
        // Fails "unauthorized" when a sign-out or another sign-in came meanwhile; the new
        // session is then ended at the service.
        auto me = client.commit_at(generation.value(), std::move(tokens).value());
        if (!me) return account::reply::fail(me.error());
        return account::reply::success({{"me", json(account::to_json(me.value()))}});
    };
    co_return co_await account_frame::run(call, flow);
}

boost::asio::awaitable<Result> auth_sign_out(Call call) {
    auto held = account_frame::state(call);
    if (!held) co_return engine::Error{held.error()};
    // First, so that a retry under way installs nothing after this sign-out.
    held.value()->cancel_storage_retry();
    if (engine::Binding* binding = call.context().binding) {
        // The engine's locks are all released when this returns, before the client's are taken.
        (void)co_await call.blocking([binding] {
            engine::stop(*binding);
            return true;
        });
    }
    auto taken = account_frame::client(call);
    if (!taken) co_return engine::Error{taken.error()};
    const std::shared_ptr<Client> client = std::move(taken).value();
    (void)co_await call.blocking([&client] {
        client->sign_out();
        return true;
    });
    co_return json(nullptr);
}

}  // namespace app::dispatch
