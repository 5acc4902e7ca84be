// The pointer actions: clicks, the drag, moving the pointer, pressing and releasing the left
// button where it is, and scrolling.
#include <chrono>

#include "mcp/act/bodies.h"

namespace mcp::act {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using tools::Action;
using tools::Kind;

constexpr uint32_t kLeft = 1, kMiddle = 2, kRight = 3;
// Eight moves of 15 ms each make a drag last at least 120 ms, with points in between for the
// remote app to follow.
constexpr int kDragSteps = 8;
constexpr auto kDragStep = 15ms;

// The shared end of the five click kinds, which differ only in button and count. Runner::click
// does the work, and its JSON becomes the action's result.
asio::awaitable<Step> click(Runner& r, const Action& a, uint32_t button, uint32_t count) {
    auto clicked = co_await r.click(*a.as<tools::Click>(), button, count);
    if (auto* failed = std::get_if<AgentError>(&clicked)) co_return std::move(*failed);
    co_return Done{std::get<json>(std::move(clicked)), {}, std::nullopt};
}

// The coroutine takes its own copies: the returned function may go before it ends.
Body clicking(uint32_t button, uint32_t count) {
    return [button, count](Runner& r, const Action& a, const Context&) {
        return click(r, a, button, count);
    };
}

// Tells the agent whether the point's rescaled flag was set when its coordinate was converted.
Done rescaled(bool flag) { return Done{json{{"rescaled", flag}}, {}, std::nullopt}; }

asio::awaitable<Step> mouse_move(Runner& r, const Action& a, const Context&) {
    auto to = r.point(a.as<Action::MouseMove>()->coordinate);
    if (auto* refused = std::get_if<AgentError>(&to)) co_return std::move(*refused);
    const HostPoint p = std::get<HostPoint>(to);
    if (auto f = co_await r.send(move_event(p.x, p.y))) co_return std::move(*f);
    co_return rescaled(p.rescaled);
}

// One body for pressing and releasing: the action's kind decides which. No coordinate is passed to
// r.point, as these actions do not name one.
asio::awaitable<Step> left_button(Runner& r, const Action& a, const Context&) {
    auto at = r.point(std::nullopt);
    if (auto* refused = std::get_if<AgentError>(&at)) co_return std::move(*refused);
    const HostPoint p = std::get<HostPoint>(at);
    const bool down = a.kind == Kind::LeftMouseDown;
    if (auto f = co_await r.send(button_event(p.x, p.y, kLeft, down))) co_return std::move(*f);
    co_return Done{};
}

// Both points and the modifiers are checked before the first event goes out, so a bad end point or
// modifier cannot leave a key or the button held down.
asio::awaitable<Step> drag(Runner& r, const Action& action, const Context&) {
    const auto& d = *action.as<Action::LeftClickDrag>();
    auto from = r.point(d.start_coordinate);
    if (auto* refused = std::get_if<AgentError>(&from)) co_return std::move(*refused);
    auto to = r.point(d.coordinate);
    if (auto* refused = std::get_if<AgentError>(&to)) co_return std::move(*refused);
    auto read = modifier_keys(d.text);
    if (auto* wrong = std::get_if<AgentError>(&read)) co_return std::move(*wrong);
    const keys::Usages mods = std::get<keys::Usages>(std::move(read));
    const HostPoint a = std::get<HostPoint>(from), b = std::get<HostPoint>(to);

    // The pointer goes to the start before the button goes down, and the modifiers go down before
    // the button, so the app sees them from the first moment of the drag.
    if (auto f = co_await r.send(move_event(a.x, a.y))) co_return std::move(*f);
    if (auto f = co_await r.keys_down(mods)) co_return std::move(*f);
    if (auto f = co_await r.send(button_event(a.x, a.y, kLeft, true))) co_return std::move(*f);
    // Starts at 1 because the pointer is already at step 0, the start. Step 8 of 8 is exactly the
    // end point, so the button is released where the last move went.
    for (int step = 1; step <= kDragSteps; ++step) {
        co_await r.clock.sleep(kDragStep);
        const HostPoint at = drag_point(a, b, step, kDragSteps);
        const InputEvent move = move_event(at.x, at.y);
        if (auto f = co_await r.send(move)) co_return std::move(*f);
    }
    // The button comes up before the modifiers, so the drop itself still happens with them held.
    if (auto f = co_await r.send(button_event(b.x, b.y, kLeft, false))) co_return std::move(*f);
    if (auto f = co_await r.keys_up(mods)) co_return std::move(*f);
    // Only the end point's flag is reported; a rescaled start does not show in the result.
    co_return rescaled(b.rescaled);
}

asio::awaitable<Step> scroll(Runner& r, const Action& action, const Context&) {
    const auto& s = *action.as<Action::Scroll>();
    // A ref wins over a coordinate when both are given.
    auto at = s.ref ? inspect::point(r, *s.ref) : r.point(s.coordinate);
    if (auto* refused = std::get_if<AgentError>(&at)) co_return std::move(*refused);
    const HostPoint p = std::get<HostPoint>(at);
    // The cap keeps the cast in range and makes the negation below possible: -INT32_MAX fits into
    // 32 bits.
    const auto amount = static_cast<int32_t>(std::min<uint32_t>(s.scroll_amount, INT32_MAX));
    int32_t dx = 0, dy = 0;
    // Up and right are positive, down and left negative: a scroll of 3 down gives dy = -3 and dx =
    // 0. Just one of the two is set.
    switch (s.scroll_direction) {
        case tools::Dir::Up: dy = amount; break;
        case tools::Dir::Down: dy = -amount; break;
        case tools::Dir::Left: dx = -amount; break;
        case tools::Dir::Right: dx = amount; break;
    }
    auto read = modifier_keys(s.text);
    if (auto* wrong = std::get_if<AgentError>(&read)) co_return std::move(*wrong);
    const keys::Usages mods = std::get<keys::Usages>(std::move(read));
    // The modifiers are held around both the move and the wheel, so the wheel event arrives with
    // them down.
    if (auto f = co_await r.keys_down(mods)) co_return std::move(*f);
    if (auto f = co_await r.send(move_event(p.x, p.y))) co_return std::move(*f);
    if (auto f = co_await r.send(wheel_event(p.x, p.y, dx, dy))) co_return std::move(*f);
    if (auto f = co_await r.keys_up(mods)) co_return std::move(*f);
    co_return rescaled(p.rescaled);
}

}  // namespace

// The point at step of steps on the straight line from a to b. From x 100 to 900, step 1 of 8
// gives 100 + 800 * 1 / 8 = 200. The multiplication comes before the division to keep short
// distances from rounding to nothing, and it runs in 64 bits so that far-apart points do not
// overflow. steps must not be 0.
HostPoint drag_point(const HostPoint& a, const HostPoint& b, int step, int steps) {
    const auto along = [&](int32_t from, int32_t to) {
        return static_cast<int32_t>(from + (int64_t{to} - from) * step / steps);
    };
    return HostPoint{along(a.x, b.x), along(a.y, b.y), b.rescaled};
}

// LeftMouseDown and LeftMouseUp share one body, which tells them apart by the action's kind. The
// click kinds each get their own function with button and count bound in.
void add_pointer(Bodies& b) {
    const auto at = [&b](Kind k) -> Body& { return b.by_kind[static_cast<size_t>(k)]; };
    at(Kind::LeftClick) = clicking(kLeft, 1);
    at(Kind::RightClick) = clicking(kRight, 1);
    at(Kind::MiddleClick) = clicking(kMiddle, 1);
    at(Kind::DoubleClick) = clicking(kLeft, 2);
    at(Kind::TripleClick) = clicking(kLeft, 3);
    at(Kind::LeftClickDrag) = drag;
    at(Kind::MouseMove) = mouse_move;
    at(Kind::LeftMouseDown) = left_button;
    at(Kind::LeftMouseUp) = left_button;
    at(Kind::Scroll) = scroll;
}

}  // namespace mcp::act
