// The key chords, held keys and the remote keyboard layout.
#include <algorithm>
#include <chrono>

#include "mcp/act/bodies.h"
#include "mcp/act/lang.h"
#include "mcp/tools/result.h"

namespace mcp::act {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using tools::Action;
using tools::ErrorCode;
using tools::Kind;

// The reader refuses longer holds; this only keeps the conversion in range.
constexpr double kLongestHold = 24.0 * 3600;

// The chord's keys once the guard let them through, or why not.
asio::awaitable<std::variant<keys::Usages, AgentError>> guarded(
    Runner& r, const std::string& text, const std::optional<std::string>& window,
    std::optional<bool> allow_delete) {
    // keys::chord hands back either the parsed usages or a message. The message goes on word for
    // word as the BadRequest text, so the guard never sees a chord that could not be read.
    auto read = keys::chord(text);
    if (auto* wrong = std::get_if<std::string>(&read))
        co_return AgentError{ErrorCode::BadRequest, std::move(*wrong)};
    keys::Usages usages = std::get<keys::Usages>(std::move(read));
    // The guard judges the parsed usages, not the raw text, and a missing allow_delete counts as
    // false. A value in refused ends the action before a single key is sent.
    if (auto refused = co_await r.guard(window, usages, allow_delete.value_or(false)))
        co_return std::move(*refused);
    co_return usages;
}

// Presses and releases the whole chord once per repeat. The guard is asked one time, before the
// loop, and its answer covers the repeats too.
asio::awaitable<Step> key(Runner& r, const Action& a, const Context&) {
    const auto& k = *a.as<Action::Key>();
    auto checking = guarded(r, k.text, k.window, k.allow_delete);
    auto checked = co_await std::move(checking);
    if (auto* refused = std::get_if<AgentError>(&checked)) co_return std::move(*refused);
    const keys::Usages usages = std::get<keys::Usages>(std::move(checked));
    // No repeat means one stroke. A repeat of 0 skips the loop and still ends in Done, and a
    // failed stroke ends the loop with its error.
    const uint32_t times = k.repeat.value_or(1);
    for (uint32_t i = 0; i < times; ++i)
        if (auto f = co_await r.keys_down_up(usages)) co_return std::move(*f);
    co_return Done{json{{"copy", keys::is_copy(usages)}}, {}, std::nullopt};
}

// Presses the chord's keys one by one, sleeps, then releases them. It shares guarded with key, so
// both refuse the same chords for the same reasons.
asio::awaitable<Step> hold_key(Runner& r, const Action& a, const Context&) {
    const auto& h = *a.as<Action::HoldKey>();
    auto checking = guarded(r, h.text, h.window, h.allow_delete);
    auto checked = co_await std::move(checking);
    if (auto* refused = std::get_if<AgentError>(&checked)) co_return std::move(*refused);
    const keys::Usages usages = std::get<keys::Usages>(std::move(checked));
    for (const uint32_t u : usages)
        if (auto f = co_await r.send(key_event(u, true))) co_return std::move(*f);
    // A negative duration becomes 0, so the keys go down and come straight up again.
    const double seconds = std::clamp(h.duration, 0.0, kLongestHold);
    co_await r.clock.sleep(
        std::chrono::duration_cast<sessions::Duration>(std::chrono::duration<double>(seconds)));
    // The release runs backwards: keys pressed as A, B, C come up as C, B, A, so the first key
    // pressed stays down around the others.
    for (auto u = usages.rbegin(); u != usages.rend(); ++u)
        if (auto f = co_await r.send(key_event(*u, false))) co_return std::move(*f);
    co_return Done{};
}

Done layout_result(const Layout& l) {
    return Done{json{{"layout", l.name}, {"layouts", l.list}}, {}, std::nullopt};
}

// Without a language this reports the current layout and changes nothing. With one it switches and
// reports the layout that set_layout hands back, so both ways end in layout_result.
asio::awaitable<Step> layout(Runner& r, const Action& a, const Context&) {
    const auto& language = a.as<Action::Layout>()->language;
    if (!language) {
        // An empty answer is taken as a host that cannot tell its layout, hence HostOutdated
        // rather than a retry.
        auto now = co_await r.layout_now();
        if (!now)
            co_return AgentError{ErrorCode::HostOutdated,
                                 "Halvane on that computer is too old to tell its keyboard "
                                 "layout: ask the user to update it there"};
        co_return layout_result(*now);
    }
    // The reader has refused languages it does not know; the text itself is the last resort.
    const std::string code = lang_of(*language).value_or(*language);
    auto switched = co_await r.set_layout(code);
    if (auto* failed = std::get_if<AgentError>(&switched)) co_return std::move(*failed);
    co_return layout_result(std::get<Layout>(switched));
}

}  // namespace

// The kind's numeric value is the index into by_kind, so the table must have a slot for each kind
// set here.
void add_keyboard(Bodies& b) {
    const auto at = [&b](Kind k) -> Body& { return b.by_kind[static_cast<size_t>(k)]; };
    at(Kind::Key) = key;
    at(Kind::HoldKey) = hold_key;
    at(Kind::Layout) = layout;
}

}  // namespace mcp::act
