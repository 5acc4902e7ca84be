// QR sign-in. On the new device: auth_qr_capabilities, auth_qr_start, auth_qr_status,
// auth_qr_cancel and auth_qr_finish (the page polls the status while a finish runs). On the
// approving device: auth_qr_inspect, auth_qr_confirm and auth_qr_forget_preview. The payload
// carries the request's secret: it is handed to the page and never logged.
#include "account/api.h"
#include "account/qr.h"
#include "account/records.h"
#include "app/config.h"
#include "app/dispatch/account_frame.h"
#include "app/dispatch/auth_security_bodies.h"

namespace app::dispatch {

using account::Client;
using account_frame::Flow;
using nlohmann::json;

namespace {

// A record's interface form with "ok": true, or the failure reply.
template <class T, class Form>
json form_reply(account::Result<T, account::Failure> outcome, const Form& form) {
    // The form is applied only to a success, since a failed outcome has no value to read.
    if (!outcome) return account::reply::fail(outcome.error());
    return account::reply::success(json(form(outcome.value())));
}

}  // namespace

boost::asio::awaitable<Result> auth_qr_capabilities(Call call) {
    // No client: the probe asks the configured service on its own, signed in or not.
    const std::function<json()> probe = [] {
        const std::string base = config::api_url().value_or("");
        const std::string agent = account::api::user_agent(config::kVersion);
        return form_reply(account::qr::capabilities(base, agent),
                          [](const account::qr::Capabilities& c) { return c.to_json(); });
    };
    // The lambda refers to probe, which stays in this coroutine's frame until the awaited work is
    // done.
    json answer = co_await call.blocking([&probe] { return probe(); });
    co_return Result(std::move(answer));
}

// Runs in run_signing_in, where the other flows here use run.
boost::asio::awaitable<Result> auth_qr_start(Call call) {
    const std::string request = call.args().text("request");
    // Captures by reference, as the other flows do: request lives in the coroutine's frame, and
    // the flow is awaited before that frame ends. Detaching the flow would leave it with a
    // dangling reference.
    const Flow flow = [&](Client& client) -> json {
        auto display = client.qr_start(request);
        if (!display) return account::reply::fail(display.error());
        // The JSON is made before the wipe because it takes the payload's text; with the two steps
        // swapped, the page would receive a wiped payload. After the wipe, the answer carries the
        // secret on to the page.
        json answer(display.value().to_json());
        account::wipe(display.value().payload);
        return account::reply::success(std::move(answer));
    };
    co_return co_await account_frame::run_signing_in(call, flow);
}

boost::asio::awaitable<Result> auth_qr_status(Call call) {
    const std::string request = call.args().text("request");
    const Flow flow = [&](Client& client) {
        return form_reply(client.qr_status(request),
                          [](const account::qr::Status& s) { return s.to_json(); });
    };
    co_return co_await account_frame::run(call, flow);
}

// Replies done whenever the flow gets to its end: qr_cancel_with gives no result that is looked
// at, so the page cannot tell from the reply whether a request was there to cancel.
boost::asio::awaitable<Result> auth_qr_cancel(Call call) {
    const std::string request = call.args().text("request");
    const Flow flow = [&](Client& client) {
        client.qr_cancel_with(request);
        return account::reply::done();
    };
    co_return co_await account_frame::run(call, flow);
}

// Takes the same request text as start and status. On success the account goes under "me", giving
// {"ok": true, "me": {...}}; a failure passes through the common failure reply.
boost::asio::awaitable<Result> auth_qr_finish(Call call) {
    const std::string request = call.args().text("request");
    const Flow flow = [&](Client& client) -> json {
        auto me = client.qr_finish(request);
        if (!me) return account::reply::fail(me.error());
        return account::reply::success({{"me", json(account::to_json(me.value()))}});
    };
    co_return co_await account_frame::run(call, flow);
}

boost::asio::awaitable<Result> auth_qr_inspect(Call call) {
    // The payload is taken as a secret and not read with text() as the ids are. It stays in this
    // frame while the flow reads it, so no further copy is made here.
    const account_frame::Secret payload = account_frame::take_secret(call, "payload");
    const Flow flow = [&](Client& client) {
        return form_reply(client.qr_inspect(*payload),
                          [](const account::qr::Preview& p) { return p.interface_form(); });
    };
    co_return co_await account_frame::run(call, flow);
}

// Takes no payload, just the owner text, so the page does not send the secret a second time to
// confirm.
boost::asio::awaitable<Result> auth_qr_confirm(Call call) {
    const std::string owner = call.args().text("owner");
    const Flow flow = [&](Client& client) {
        return account_frame::to_reply(client.qr_confirm_inner(owner));
    };
    co_return co_await account_frame::run(call, flow);
}

// Uses the same owner text as confirm and, like cancel, replies done without reporting whether a
// preview was held.
boost::asio::awaitable<Result> auth_qr_forget_preview(Call call) {
    const std::string owner = call.args().text("owner");
    const Flow flow = [&](Client& client) {
        client.qr_forget_preview(owner);
        return account::reply::done();
    };
    co_return co_await account_frame::run(call, flow);
}

}  // namespace app::dispatch
