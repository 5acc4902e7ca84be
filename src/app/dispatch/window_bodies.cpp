// The pill's and the request window's commands over the installed desktop windows.
#include "app/dispatch/window_bodies.h"

#include "app/desktop_incoming.h"
#include "app/input_region.h"
#include "app/main_hop.h"

namespace app::dispatch {
namespace {

using nlohmann::json;

// Handlers turn a page's call into JSON or an engine::Error, with answered and answer_of mapping
// the outcomes. The pill and the presenter come from desktop_incoming(), asked anew per call,
// while pill_resize and input_region go through the shell. Coroutines take their Call by value, so
// it stays in the frame across a co_await and lambdas can refer to it.
const std::string kNoWindows = "the desktop shell is not running";

Result answered(const std::optional<std::string>& error) {
    if (error) return engine::Error{*error};
    return json(nullptr);
}

Result answer_of(engine::Result<json> result) {
    if (!result) return engine::Error{result.error()};
    return std::move(result).value();
}

}  // namespace

boost::asio::awaitable<Result> show_session_pill(Call call) {
    const auto desktop = desktop_incoming();
    if (!desktop) co_return engine::Error{kNoWindows};
    json payload;
    // The payload is JSON carried as text; malformed text answers with the parser's message before
    // the pill is touched.
    try {
        payload = json::parse(call.args().text("payload"));
    } catch (const json::exception& e) {
        co_return engine::Error{e.what()};
    }
    co_return answered(co_await session_pill::show(desktop->pill(), std::move(payload)));
}

boost::asio::awaitable<Result> hide_session_pill(Call call) {
    // Without the desktop there is no pill to hide, so this answers null where show_session_pill
    // answers an error.
    if (const auto desktop = desktop_incoming())
        co_await session_pill::hide_session_pill(desktop->pill(), call.args().opt_text("assistanceId"));
    co_return json(nullptr);
}

Result pill_resize(Call& call) {
    return answer_of(session_pill::pill_resize(call.shell(), call.args().flag("open")));
}

boost::asio::awaitable<Result> input_region(Call call) {
    // Two commands share this body, and the name picks the one window that may call it:
    // "incoming_input_region" from the window labelled "pill" gives own = "incoming" and is
    // refused.
    const bool pill = call.name() == "pill_input_region";
    const std::string own = pill ? "pill" : "incoming";
    if (call.label() != own) {
        co_return engine::Error{pill ? "only the pill may shape its input region"
                                     : "only the incoming window may shape its input region"};
    }
    auto region = read_input_region(call.args().array("rectangles"));
    if (!region) co_return engine::Error{kInvalidInputRegion};
    // The captured locals live in the suspended frame until the hop returns. A window that is
    // already gone is skipped, and the answer is still null.
    auto applied = co_await on_main(call.app(), [&call, &own, &region] {
        if (auto* w = call.shell().window(own)) w->set_input_region(*region);
        return true;
    });
    if (!applied) co_return engine::Error{applied.error()};
    co_return json(nullptr);
}

Result incoming_window_ready(Call& call) {
    const auto desktop = desktop_incoming();
    if (!desktop) return engine::Error{kNoWindows};
    return answer_of(desktop->presenter().window_ready(call.label()));
}

Result incoming_window_present(Call& call) {
    const auto desktop = desktop_incoming();
    if (!desktop) return engine::Error{kNoWindows};
    return answer_of(
        desktop->presenter().window_present(call.label(), call.args().text("windowRevision")));
}

Result incoming_resize(Call& call) {
    const auto desktop = desktop_incoming();
    if (!desktop) return engine::Error{kNoWindows};
    return answer_of(desktop->presenter().resize(call.args().number("height")));
}

boost::asio::awaitable<Result> incoming_request_presented(Call call) {
    const auto desktop = desktop_incoming();
    if (!desktop) co_return engine::Error{kNoWindows};
    const std::string req = call.args().text("req");
    const std::string revision = call.args().text("windowRevision");
    auto& presenter = desktop->presenter();
    auto checked = co_await on_main(call.app(), [&] {
        return presenter.main_may_present(call.label(), req, revision);
    });
    // Two layers: the outer error means the hop itself failed, the inner string is the presenter's
    // refusal, and an empty inner value lets the call go on.
    if (!checked) co_return engine::Error{checked.error()};
    if (checked.value()) co_return engine::Error{*checked.value()};
    const auto& shown = presenter.services().request_shown;
    // Calling an empty std::function would throw, so an unset service is answered as an error.
    if (!shown) co_return engine::Error{"request-gone"};
    co_return answered(co_await call.blocking([&] { return shown(req, revision); }));
}

}  // namespace app::dispatch
