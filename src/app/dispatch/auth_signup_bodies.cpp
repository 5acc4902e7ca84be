// auth_sign_up, auth_verify_email, auth_resend, auth_confirm_totp, auth_finish_sign_up,
// auth_reset_start and auth_reset_finish: flows without a token, tied together by the service's
// pending id, which only the page keeps.
#include "account/records.h"
#include "app/dispatch/account_frame.h"
#include "app/dispatch/auth_bodies.h"

namespace app::dispatch {

using account::Client;
using account_frame::Flow;
using account_frame::Secret;
using nlohmann::json;

namespace {

// {"ok": true, "pending": id}: the service's reference that the page hands back.
json pending_reply(account::Result<std::string, account::Failure> pending) {
    // A failure takes the same shape as in the other flows here, so the page reads sign-up and
    // reset errors alike.
    if (!pending) return account::reply::fail(pending.error());
    return account::reply::success({{"pending", pending.value()}});
}

}  // namespace

// The inputs are copied into locals and the flow captures them by reference. That holds because
// the coroutine frame keeps them alive until the awaited run has finished, so the flow must not be
// stored or started without being awaited here.
boost::asio::awaitable<Result> auth_sign_up(Call call) {
    Args args = call.args();
    const std::string email = args.text("email"), lang = args.text("lang");
    const bool terms = args.flag("terms"), personal_data = args.flag("personalData");
    const Secret password = account_frame::take_secret(call, "password");
    const Flow flow = [&](Client& client) {
        return pending_reply(client.sign_up(email, *password, terms, personal_data, lang));
    };
    // The flows that start from an email (this one, auth_sign_in and auth_reset_start) go through
    // run_signing_in, while the later steps that carry a pending id use run.
    co_return co_await account_frame::run_signing_in(call, flow);
}

boost::asio::awaitable<Result> auth_verify_email(Call call) {
    const std::string pending = call.args().text("pending");
    const Secret code = account_frame::take_secret(call, "code");
    const Flow flow = [&](Client& client) -> json {
        auto verified = client.verify_email(pending, *code);
        if (!verified) return account::reply::fail(verified.error());
        // Built before the two wipes because it needs the secret and the URI still in place. The
        // wipes then act on the strings in `verified`, not on the answer, which still has to carry
        // them to the page.
        json answer(account::signup::to_json(verified.value()));
        account::wipe(verified.value().totp_secret);
        account::wipe(verified.value().otpauth_uri);
        return account::reply::success(std::move(answer));
    };
    co_return co_await account_frame::run(call, flow);
}

boost::asio::awaitable<Result> auth_resend(Call call) {
    const std::string pending = call.args().text("pending");
    const Flow flow = [&](Client& client) { return account_frame::to_reply(client.resend(pending)); };
    co_return co_await account_frame::run(call, flow);
}

// Follows auth_verify_email with the same pending id. A success answers with the backup codes
// instead of a bare "ok".
boost::asio::awaitable<Result> auth_confirm_totp(Call call) {
    const std::string pending = call.args().text("pending");
    const Secret code = account_frame::take_secret(call, "code");
    const Flow flow = [&](Client& client) {
        return account_frame::backup_codes_reply(client.confirm_totp(pending, *code));
    };
    co_return co_await account_frame::run(call, flow);
}

boost::asio::awaitable<Result> auth_finish_sign_up(Call call) {
    const std::string pending = call.args().text("pending");
    // Missing or null: finish with the authenticator.
    const bool skip = call.args().opt_flag("skipTotp").value_or(false);
    const Flow flow = [&](Client& client) -> json {
        // Answers with the account under "me", the same shape as auth_verify.
        auto me = client.finish_signup(pending, skip);
        if (!me) return account::reply::fail(me.error());
        return account::reply::success({{"me", json(account::to_json(me.value()))}});
    };
    co_return co_await account_frame::run(call, flow);
}

// Answers with a pending id, which auth_reset_finish takes together with the code and the
// password.
boost::asio::awaitable<Result> auth_reset_start(Call call) {
    const std::string email = call.args().text("email");
    const Flow flow = [&](Client& client) { return pending_reply(client.reset_start(email)); };
    co_return co_await account_frame::run_signing_in(call, flow);
}

boost::asio::awaitable<Result> auth_reset_finish(Call call) {
    const std::string pending = call.args().text("pending");
    const Secret code = account_frame::take_secret(call, "code");
    const Secret password = account_frame::take_secret(call, "password");
    const Flow flow = [&](Client& client) {
        // The reply carries no "me", unlike that of auth_finish_sign_up.
        return account_frame::to_reply(client.reset_finish(pending, *code, *password));
    };
    co_return co_await account_frame::run(call, flow);
}

}  // namespace app::dispatch
