// devices_list, device_approve, device_deny, device_remove, live_list, notifications_list,
// security_log and feedback_send.
#include "app/dispatch/account_wide_bodies.h"

#include <string>
#include <vector>

#include "account/devices.h"
#include "account/live.h"
#include "account/security.h"
#include "app/dispatch/account_frame.h"
#include "app/dispatch/arg_text.h"
#include "app/diagnostics.h"

namespace app::dispatch {

using account::Client;
using nlohmann::json;

namespace {

// The reply object of a listing: its failure, or the list made page-ready under key.
template <class T, class Show>
json listed(const char* key, account::Result<T, account::Failure> outcome, Show show) {
    // A failure of the client step becomes a reply object, so the call itself still succeeds and
    // the page reads the failure from the reply.
    if (!outcome) return account::reply::fail(outcome.error());
    // The list is converted here, while `outcome` still holds it; the reply has the one field
    // `key` with the converted list.
    return account::reply::success({{key, json(show(outcome.value()))}});
}

}  // namespace

// The call is taken by value, here and in the other commands, so it lives in the coroutine's own
// frame. run gets it by reference and uses it across suspensions.
boost::asio::awaitable<Result> devices_list(Call call) {
    const account_frame::Flow flow = [](Client& client) {
        // The device codes in place of the wrap keys, which never leave this side.
        return listed("devices", client.remote_devices(),
                      [](const auto& list) { return account::devices::infos(list); });
    };
    co_return co_await account_frame::run(call, flow);
}

// The arguments are copied into locals before the flow captures them by reference. The flow runs
// on another thread, but these locals stay until run has finished, as the coroutine is suspended
// meanwhile.
boost::asio::awaitable<Result> device_approve(Call call) {
    const std::string id = call.args().text("id");
    const std::string code = call.args().text("code");
    const account_frame::Flow flow = [&](Client& client) {
        return account_frame::to_reply(client.approve_device(id, code));
    };
    co_return co_await account_frame::run(call, flow);
}

boost::asio::awaitable<Result> device_deny(Call call) {
    const std::string id = call.args().text("id");
    // Captures `id` by reference, so the flow must not outlive this coroutine; it is awaited
    // below.
    const account_frame::Flow flow = [&](Client& client) {
        return account_frame::to_reply(client.deny_device(id));
    };
    co_return co_await account_frame::run(call, flow);
}

boost::asio::awaitable<Result> device_remove(Call call) {
    const std::string id = call.args().text("id");
    const account_frame::Flow flow = [&](Client& client) {
        // The step has no value to give back: none means done, and a failure is turned into the
        // reply.
        return account_frame::to_reply(client.remove_device(id));
    };
    co_return co_await account_frame::run(call, flow);
}

boost::asio::awaitable<Result> live_list(Call call) {
    std::vector<std::string> computers;
    for (const json& id : call.args().array("computers")) {
        // The ids are checked before the client is taken, so one bad element fails the whole call
        // and no request is made. With ["a", 7] the first id is collected, then the 7 is reported
        // as a bad "computers" argument.
        if (!id.is_string())
            co_return call.bad_arg("computers", mismatch(id, Expected::string));
        computers.push_back(id.get<std::string>());
    }
    const account_frame::Flow flow = [&](Client& client) {
        return listed("sessions", client.live_list(computers), [](const auto& sessions) {
            // Starts as an array on purpose: a default JSON value is null, and a list without
            // sessions must reach the page as [].
            json list = json::array();
            for (const auto& s : sessions) list.push_back(json(account::live::to_json(s)));
            return list;
        });
    };
    co_return co_await account_frame::run(call, flow);
}

boost::asio::awaitable<Result> notifications_list(Call call) {
    const account_frame::Flow flow = [](Client& client) {
        // The feed is converted on the worker, inside the flow, so only finished JSON comes back
        // to the coroutine.
        return listed("notifications", client.notifications(),
                      [](const auto& feed) { return account::security::to_json(feed); });
    };
    co_return co_await account_frame::run(call, flow);
}

boost::asio::awaitable<Result> security_log(Call call) {
    const account_frame::Flow flow = [](Client& client) {
        // The entries go out under "events", the key the page has to read, not under the command's
        // name.
        return listed("events", client.security_log(),
                      [](const auto& events) { return account::security::to_json(events); });
    };
    co_return co_await account_frame::run(call, flow);
}

boost::asio::awaitable<Result> feedback_send(Call call) {
    const std::string message = call.args().text("message");
    const bool contact_ok = call.args().flag("contactOk");
    const std::string lang = call.args().text("lang");
    // Read only when the person chose to attach it.
    const std::string diag = call.args().flag("attach") ? diagnostics::collect() : std::string();
    // All four values are ready before the flow starts, so the diagnostics are read even if no
    // client turns out to be available. Without the attachment the client gets an empty text in
    // its place.
    const account_frame::Flow flow = [&](Client& client) {
        return account_frame::to_reply(client.feedback(message, contact_ok, lang, diag));
    };
    co_return co_await account_frame::run(call, flow);
}

}  // namespace app::dispatch
