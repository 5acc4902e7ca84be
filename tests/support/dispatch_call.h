#pragma once
// A command handed to a dispatcher as the bridge hands it, from the "main" window, and its answer
// as the page would read it: {"ok": true, "value": ...} or {"ok": false, "error": ...}.
#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/dispatch/dispatcher.h"

namespace test_support {

// An unanswered future when the dispatcher does not take the name.
inline std::future<nlohmann::json> dispatch_call(app::dispatch::Dispatcher& dispatcher,
                                                 const std::string& name,
                                                 nlohmann::json args = nlohmann::json::object()) {
    auto answer = std::make_shared<std::promise<nlohmann::json>>();
    auto future = answer->get_future();
    shell::Invocation call{.name = name,
                           .label = "main",
                           .args = std::move(args),
                           .resolver = shell::Resolver(name,
                                                       [answer](std::string text) {
                                                           answer->set_value(
                                                               nlohmann::json::parse(text));
                                                       }),
                           .open_channel = {}};
    dispatcher.dispatch(call);
    return future;
}

}  // namespace test_support
