#pragma once
// What one "act" batch runs with: the session's engine port, view, live record and action state,
// the call's cancel flag and file context, and the waits of the settling rules. The batch runner
// takes it with the parsed arguments and answers the batch's tool result.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mcp/act/live.h"
#include "mcp/act/state.h"
#include "mcp/engine/agent_engine.h"
#include "mcp/files/transfers.h"
#include "mcp/keys.h"
#include "mcp/sessions/caller.h"
#include "mcp/sessions/clock.h"
#include "mcp/tools/args.h"

namespace mcp::act {

// The longer side of the thumbnails that tell whether the screen changed.
inline constexpr uint32_t kThumbSide = 192;
// The longer side of the thumbnail kept with the element numbers of an inspect.
inline constexpr uint32_t kRefThumbSide = 256;

// Milliseconds: how long an input may wait for the host's acknowledgement, how long a change is
// looked for, how long the picture must stay quiet to count as settled, and the cap of a settle.
struct Timings {
    uint32_t ack_ms = 1000;
    uint32_t change_ms = 400;
    uint32_t quiet_ms = 150;
    uint32_t cap_ms = 3000;
    bool strict = true;
};

// A point in host picture pixels; `rescaled` when the host picture changed its size since the
// screenshot the agent's coordinate was taken from.
struct HostPoint {
    int32_t x = 0, y = 0;
    bool rescaled = false;
    bool operator==(const HostPoint&) const = default;
};

// A point of the screenshot described by `shot` in pixels of a host picture of w × h, or the
// agent's message when the point lies outside the screenshot. Every result lies inside w × h.
std::variant<HostPoint, std::string> to_host(const ShotGeometry& shot, uint32_t w, uint32_t h,
                                             int64_t x, int64_t y);

// What the expect_change_in check keeps: the gray pixels of the rectangle before the action, the
// size of the host picture they came from, the rectangle as supplied by the agent and the
// rectangle in host pixels.
struct Watch {
    engine::Gray gray;
    uint32_t source_width = 0, source_height = 0;
    std::array<int64_t, 4> box{};
    engine::Box host;
};

// The picture before an action: its sequence number and thumbnail (none when the viewer had none).
struct Before {
    std::optional<engine::Gray> thumb;
    uint64_t seq = 0;
};

// Step `step` of the drag's `steps` from a to b, truncated toward zero: the last lands on b.
HostPoint drag_point(const HostPoint& a, const HostPoint& b, int step, int steps);

// Nothing, or why an input primitive stopped.
using Fail = std::optional<AgentError>;

// What the host answered to a question about its focused field.
struct FieldNow {
    enum class Outcome : uint8_t { Field, NoField, NoAnswer };
    Outcome outcome = Outcome::NoAnswer;
    std::optional<field::Field> field;
};

// Everything is borrowed from the session for the length of the batch; the action lock is held.
// Every wait sleeps the calling task on `clock`, never a thread.
struct Runner {
    engine::AgentEngine& engine;
    std::string view;
    Live& live;
    State& state;
    sessions::CancelFlag cancel;
    files::FilesCtx files;
    Timings timings;
    sessions::Clock& clock;

    // One event to the viewer, retried every 5 ms while it is busy, until the deadline.
    boost::asio::awaitable<Fail> put(sessions::Instant deadline, InputEvent event);
    // put() within 5 s; every event but a release first asks whether agents may act now.
    boost::asio::awaitable<Fail> send(InputEvent event);
    // Releases every held button, then every held key, last first, within one second.
    boost::asio::awaitable<void> let_go();
    boost::asio::awaitable<Fail> keys_down_up(const keys::Usages& usages);
    // Each key pressed in order, or released last first.
    boost::asio::awaitable<Fail> keys_down(const keys::Usages& usages);
    boost::asio::awaitable<Fail> keys_up(const keys::Usages& usages);
    boost::asio::awaitable<Fail> type_unicode(std::string_view text);
    // Every character must have a US key (keys::ascii).
    boost::asio::awaitable<Fail> type_keys(std::string_view text);
    // Refuses keys for a window that is not in front, and chords that would delete files there.
    boost::asio::awaitable<Fail> guard(std::optional<std::string> window,
                                       std::optional<keys::Usages> chord, bool allow_delete);
    boost::asio::awaitable<std::optional<Layout>> layout_now();
    // Until the host answered the last batch's restore of its layout (4.5 s at most): before
    // that, the live record still holds the layout the batch switched to.
    boost::asio::awaitable<void> layout_restored();
    boost::asio::awaitable<std::variant<Layout, AgentError>> set_layout(std::string name);
    boost::asio::awaitable<FieldNow> field_now();
    // A pointer move, then each modifier of the click's "text", then `count` presses and releases
    // of `button`, then the modifiers let go: {"rescaled": bool}.
    boost::asio::awaitable<std::variant<nlohmann::json, AgentError>> click(
        const tools::Click& click, uint32_t button, uint32_t count);

    // The host picture size now: as the host last said, else as at the last screenshot, else 1 × 1.
    std::pair<uint32_t, uint32_t> pic_now() const;
    // An action's coordinate in host pixels, or the last pointer position without one.
    std::variant<HostPoint, AgentError> point(std::optional<tools::Point> coordinate) const;
    // The front application takes characters typed one by one badly.
    bool lags() const;
    // Puts back the keyboard layout an action switched; the answer is not awaited.
    void layout_back();
    // The expect_change_in rectangle (screenshot pixels, ends exclusive) with its current content.
    std::variant<Watch, AgentError> watch(const tools::Rect& box) const;
    // Where the screen changed between two thumbnails, in the last screenshot's pixels.
    std::optional<std::array<uint32_t, 4>> region(const std::optional<engine::Gray>& before,
                                                  const std::optional<engine::Gray>& after) const;
    // The picture before an action. Before one that changes the screen while it still moves by
    // itself, first learns for 150 ms which pixels move, into the noise mask.
    boost::asio::awaitable<Before> look(bool screen_changing);
    // Whether the expected change showed inside the watched box and stayed: 0 it did, 1 nothing
    // changed there, 2 what changed did not stay, 3 the box's picture changed its size.
    boost::asio::awaitable<std::variant<int, AgentError>> shows_in(const Watch& watch);
    // Waits while the pacing bucket (10 actions at once, 10 more a second) is empty.
    boost::asio::awaitable<void> pace();

    // A screenshot for the agent, at most `max_side` (else the last limit) on its longer side:
    // (image block, caption).
    std::variant<std::pair<nlohmann::json, std::string>, AgentError> shot(
        std::optional<uint32_t> max_side);
};

namespace inspect {
// The centre of element `n` (from 1) of the last inspect, unless the screen changed under it.
std::variant<HostPoint, AgentError> point(const Runner& runner, uint32_t n);
}  // namespace inspect

// The events the primitives hand to the viewer.
InputEvent move_event(int32_t x, int32_t y);
InputEvent button_event(int32_t x, int32_t y, uint32_t button, bool down);
InputEvent key_event(uint32_t usage, bool down);
InputEvent char_event(char32_t c);
InputEvent wheel_event(int32_t x, int32_t y, int32_t dx, int32_t dy);

// The modifier keys of a click's, drag's or scroll's "text" (none without one), or bad_request.
std::variant<keys::Usages, AgentError> modifier_keys(const std::optional<std::string>& text);

// Runs a batch to its tool result, whose structured content holds "results", one per action.
using RunAct = std::function<boost::asio::awaitable<nlohmann::json>(Runner&, tools::ActArgs)>;

}  // namespace mcp::act
