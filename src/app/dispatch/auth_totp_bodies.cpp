// auth_totp_setup, auth_totp_confirm, auth_totp_disable and account_delete: the password proved
// again for the signed-in account. The authenticator flows wait on the client's authenticator
// lock, which is why every one runs on the blocking pool.
#include "account/signup.h"
#include "app/dispatch/account_frame.h"
#include "app/dispatch/auth_security_bodies.h"
#include "engine/native/host_start.h"

namespace app::dispatch {

using account::Client;
using account_frame::Flow;
using account_frame::Secret;
using nlohmann::json;

boost::asio::awaitable<Result> auth_totp_setup(Call call) {
    const Secret password = account_frame::take_secret(call, "password");
    const Flow flow = [&](Client& client) -> json {
        auto setup = client.totp_setup(*password);
        if (!setup) return account::reply::fail(setup.error());
        json answer(account::mfa::to_json(setup.value()));
        account::wipe(setup.value().secret);
        account::wipe(setup.value().uri);
        return account::reply::success(std::move(answer));
    };
    co_return co_await account_frame::run(call, flow);
}

boost::asio::awaitable<Result> auth_totp_confirm(Call call) {
    const std::string pending = call.args().text("pending");
    const Secret code = account_frame::take_secret(call, "code");
    const Flow flow = [&](Client& client) {
        return account_frame::backup_codes_reply(client.totp_confirm(pending, *code));
    };
    co_return co_await account_frame::run(call, flow);
}

namespace {

// A step that proves the password again, with an authenticator or backup code.
using ProvedStep = std::optional<account::Failure> (Client::*)(std::string, std::string, bool);

boost::asio::awaitable<Result> run_proved(Call& call, ProvedStep step) {
    const bool backup = call.args().flag("backup");
    const Secret password = account_frame::take_secret(call, "password");
    const Secret code = account_frame::take_secret(call, "code");
    const Flow flow = [&](Client& client) {
        return account_frame::to_reply((client.*step)(*password, *code, backup));
    };
    co_return co_await account_frame::run(call, flow);
}

}  // namespace

boost::asio::awaitable<Result> auth_totp_disable(Call call) {
    co_return co_await run_proved(call, &Client::totp_disable);
}

boost::asio::awaitable<Result> account_delete(Call call) {
    Result answered = co_await run_proved(call, &Client::delete_account);
    // Only a deletion that went through stops the engine; any failure leaves it running.
    if (answered && answered.value().value("ok", false)) engine::stop(call.binding());
    co_return answered;
}

}  // namespace app::dispatch
