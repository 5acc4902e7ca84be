// Input events to the viewer: the bounded retry while it is busy, the record of what is held down,
// and the release pass after a failure.
#include <algorithm>
#include <chrono>

#include "mcp/act/runner.h"
#include "mcp/utf8.h"

namespace mcp::act {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using tools::ErrorCode;

// Small builders make the events, and clicks, chords and typing pass them to send, which checks
// the session for anything but a release and hands over to put. put retries while the engine does
// not take the event, then records the pointer, the time and what is held down. A sequence stops
// at its first failure and may leave keys or buttons down. let_go releases those from the record,
// going straight to put so that a refused session cannot stop it.
constexpr uint32_t kMove = 0, kButton = 1, kWheel = 2, kKey = 3, kChar = 4;
constexpr keys::Usage kTab = 43, kShiftLeft = 225;

// Coordinates that say "no position" rather than a place on the picture.
bool placed(const InputEvent& e) {
    // move_event stores signed values as unsigned, so -1 travels as 4294967295; the cast back
    // makes it negative again. 65535 is ruled out separately.
    const auto x = static_cast<int32_t>(e.x);
    return x >= 0 && e.x != 65535;
}

void hold(std::vector<uint32_t>& list, uint32_t v, bool down) {
    // The list keeps press order without duplicates: a repeated press adds nothing, and releasing
    // something not listed changes nothing.
    if (!down)
        std::erase(list, v);
    else if (std::find(list.begin(), list.end(), v) == list.end())
        list.push_back(v);
}

}  // namespace

InputEvent move_event(int32_t x, int32_t y) {
    InputEvent e{};
    e.type = kMove;
    e.x = static_cast<uint32_t>(x);
    e.y = static_cast<uint32_t>(y);
    return e;
}

InputEvent button_event(int32_t x, int32_t y, uint32_t button, bool down) {
    // Borrows the coordinates from a move event, then overwrites the type.
    InputEvent e = move_event(x, y);
    e.type = kButton;
    e.button = button;
    e.down = down ? 1 : 0;
    return e;
}

InputEvent key_event(uint32_t usage, bool down) {
    InputEvent e{};
    e.type = kKey;
    e.key = usage;
    e.down = down ? 1 : 0;
    return e;
}

InputEvent char_event(char32_t c) {
    InputEvent e{};
    e.type = kChar;
    e.code = static_cast<uint32_t>(c);
    return e;
}

InputEvent wheel_event(int32_t x, int32_t y, int32_t dx, int32_t dy) {
    InputEvent e = move_event(x, y);
    e.type = kWheel;
    e.dx = dx;
    e.dy = dy;
    return e;
}

std::variant<keys::Usages, AgentError> modifier_keys(const std::optional<std::string>& text) {
    // No text means no modifiers, which is not an error; text that cannot be read is.
    if (!text) return keys::Usages{};
    auto read = keys::modifiers(*text);
    if (auto* wrong = std::get_if<std::string>(&read))
        return AgentError{ErrorCode::BadRequest, std::move(*wrong)};
    return std::get<keys::Usages>(std::move(read));
}

asio::awaitable<Fail> Runner::put(sessions::Instant deadline, InputEvent event) {
    for (;;) {
        switch (engine.input(view, event)) {
            case engine::InputCode::Sent: break;
            case engine::InputCode::NotSent:
                // The deadline is tested after an attempt has failed, so an event is tried at
                // least once even when the time is already up.
                if (clock.now() >= deadline)
                    co_return AgentError{ErrorCode::HostNotResponding,
                                         "the remote computer stopped taking input for 5 s (busy "
                                         "there, or the network); take a screenshot to see what "
                                         "arrived"};
                co_await clock.sleep(5ms);
                continue;
            case engine::InputCode::ViewOnly:
                co_return AgentError{ErrorCode::PausedByHuman,
                                     "the user switched the session to view only"};
            case engine::InputCode::NoView:
                co_return AgentError{ErrorCode::SessionClosed, "the session is over"};
        }
        // Reached after Sent alone: its break leaves just the switch, and this one leaves the
        // retry loop.
        break;
    }
    // The record changes only once the engine has taken the event. A press that failed is not
    // listed as held, and a release that failed stays listed.
    state.last_input = clock.now();
    // Key and character events carry zeros as coordinates, which would pass placed(), so the type
    // test keeps them from moving the pointer to the corner.
    if ((event.type == kMove || event.type == kButton || event.type == kWheel) && placed(event))
        state.pointer = {static_cast<int32_t>(event.x), static_cast<int32_t>(event.y)};
    if (event.type == kButton) hold(state.held_buttons, event.button, event.down != 0);
    if (event.type == kKey) hold(state.held_keys, event.key, event.down != 0);
    co_return std::nullopt;
}

asio::awaitable<Fail> Runner::send(InputEvent event) {
    // Releases skip the session check, so a key or button that went down can still come up after
    // the session starts refusing input.
    const bool release = (event.type == kButton || event.type == kKey) && event.down == 0;
    if (!release) {
        if (auto refused = live.check(clock.now())) co_return refused;
    }
    co_return co_await put(clock.now() + 5s, event);
}

asio::awaitable<void> Runner::let_go() {
    // One deadline covers the whole pass, so a busy host costs about 1 s in total and not 1 s for
    // each key.
    const auto deadline = clock.now() + 1s;
    const auto [x, y] = state.pointer.value_or(std::pair{0, 0});
    // A copy, because put erases from state.held_buttons while this loop runs; the keys below are
    // copied for the same reason.
    const auto buttons = state.held_buttons;
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it)
        co_await put(deadline, button_event(x, y, *it, false));
    const auto held = state.held_keys;
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        co_await put(deadline, key_event(*it, false));
    // The results of put are ignored above: whatever could not be released is still in the lists,
    // and that sets stuck.
    state.stuck = !state.held_buttons.empty() || !state.held_keys.empty();
}

asio::awaitable<Fail> Runner::keys_down(const keys::Usages& usages) {
    for (keys::Usage u : usages) {
        if (auto f = co_await send(key_event(u, true))) co_return f;
    }
    co_return std::nullopt;
}

asio::awaitable<Fail> Runner::keys_up(const keys::Usages& usages) {
    // Released in reverse, so modifiers listed first stay down until the keys they apply to are
    // up.
    for (auto it = usages.rbegin(); it != usages.rend(); ++it) {
        if (auto f = co_await send(key_event(*it, false))) co_return f;
    }
    co_return std::nullopt;
}

asio::awaitable<Fail> Runner::keys_down_up(const keys::Usages& usages) {
    // After a failed press the releases are not tried here; the keys that did go down remain in
    // held_keys for let_go.
    if (auto f = co_await keys_down(usages)) co_return f;
    co_return co_await keys_up(usages);
}

asio::awaitable<Fail> Runner::type_unicode(std::string_view text) {
    const keys::Usages enter{keys::kReturn}, tab{kTab};
    // Line breaks and tabs go out as real keys, other characters as character events. Carriage
    // returns are dropped, so a "\r\n" pair presses Return once.
    for (char32_t c : scalars(text)) {
        Fail f;
        if (c == U'\n')
            f = co_await keys_down_up(enter);
        else if (c == U'\t')
            f = co_await keys_down_up(tab);
        else if (c == U'\r')
            continue;
        else
            f = co_await send(char_event(c));
        if (f) co_return f;
    }
    co_return std::nullopt;
}

asio::awaitable<Fail> Runner::type_keys(std::string_view text) {
    for (char32_t c : scalars(text)) {
        const auto typed = keys::ascii(c);
        if (!typed) continue;  // the caller checked every character beforehand
        keys::Usages chord;
        // Shift goes in first, so the chord presses it before the character's key and releases it
        // after.
        if (typed->shift) chord.push_back(kShiftLeft);
        chord.push_back(typed->usage);
        if (auto f = co_await keys_down_up(chord)) co_return f;
    }
    co_return std::nullopt;
}

asio::awaitable<std::variant<nlohmann::json, AgentError>> Runner::click(const tools::Click& click,
                                                                        uint32_t button,
                                                                        uint32_t count) {
    // An element number takes precedence over a coordinate when both are given. Target and
    // modifiers are both resolved before the first event, so a bad request sends nothing.
    auto target = click.ref ? inspect::point(*this, *click.ref) : point(click.coordinate);
    if (auto* refused = std::get_if<AgentError>(&target)) co_return std::move(*refused);
    const HostPoint at = std::get<HostPoint>(target);
    auto read = modifier_keys(click.text);
    if (auto* wrong = std::get_if<AgentError>(&read)) co_return std::move(*wrong);
    const keys::Usages mods = std::get<keys::Usages>(std::move(read));
    // The pointer moves before the modifiers go down, so the move itself is made without them.
    if (auto f = co_await send(move_event(at.x, at.y))) co_return std::move(*f);
    if (auto f = co_await keys_down(mods)) co_return std::move(*f);
    // The modifiers stay down across the whole run: a count of 2 sends press, release, press,
    // release between keys_down and keys_up.
    for (uint32_t i = 0; i < count; ++i) {
        if (auto f = co_await send(button_event(at.x, at.y, button, true))) co_return std::move(*f);
        if (auto f = co_await send(button_event(at.x, at.y, button, false))) co_return std::move(*f);
    }
    if (auto f = co_await keys_up(mods)) co_return std::move(*f);
    co_return nlohmann::json{{"rescaled", at.rescaled}};
}

}  // namespace mcp::act
