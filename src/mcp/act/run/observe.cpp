// The actions that look and wait: the screenshot, a zoomed region, where the pointer is, a pause
// or a wait until the picture moves, the display that screenshots show, and the element list.
#include <algorithm>
#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "mcp/act/bodies.h"
#include "mcp/act/settle.h"
#include "mcp/tools/result.h"

namespace mcp::act {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using tools::Action;
using tools::ErrorCode;
using tools::Kind;

// The limit for wait_for when the action names no timeout.
constexpr uint64_t kWaitForMs = 10000;
constexpr auto kInspectPoll = 10ms;
// How long a host that has not been heard telling a field may stay silent before it is reported as
// outdated. A host that has been heard gets the longer kNoListAfter.
constexpr auto kOutdatedAfter = 600ms;
constexpr auto kNoListAfter = 2500ms;
// The reader refuses longer waits; this only keeps the conversion in range.
constexpr double kLongestWait = 24.0 * 3600;

// Shared by all runners of the process, so two requests do not get the same number and a late
// answer to an earlier one is not taken for the current one.
std::atomic<uint64_t> inspect_requests{0};

// The host box of a screenshot region: corners converted, the far one made inclusive.
std::variant<engine::Box, AgentError> host_box(const Runner& r, const tools::Rect& region) {
    // The caller must have checked that shot_geometry is set, as it is dereferenced here
    // unchecked. zoom and inspect_front both do so first.
    const auto [w, h] = r.pic_now();
    const ShotGeometry& shot = *r.state.shot_geometry;
    auto a = to_host(shot, w, h, region.x0, region.y0);
    if (auto* outside = std::get_if<std::string>(&a)) return bad_request(std::move(*outside));
    // The region's far edge is exclusive, so the last pixel inside is converted and 1 is added
    // back on the host side. For x from 10 to 20, pixels 10 and 19 are converted. An empty region,
    // 10 to 10, falls back to pixel 10 and still gives a box at least one pixel wide.
    auto b =
        to_host(shot, w, h, std::max(region.x1 - 1, region.x0), std::max(region.y1 - 1, region.y0));
    if (auto* outside = std::get_if<std::string>(&b)) return bad_request(std::move(*outside));
    const HostPoint p = std::get<HostPoint>(a), q = std::get<HostPoint>(b);
    return engine::Box{p.x, p.y, q.x + 1, q.y + 1};
}

asio::awaitable<Step> screenshot(Runner& r, const Action& a, const Context&) {
    auto taken = r.shot(a.as<Action::Screenshot>()->max_side);
    if (auto* failed = std::get_if<AgentError>(&taken)) co_return std::move(*failed);
    // These names refer into taken, so moving image out below empties the pair there. The caption
    // is copied into its block first.
    auto& [image, caption] = std::get<0>(taken);
    co_return Done{json::object(), {tools::text_block(caption), std::move(image)}, std::nullopt};
}

// Captures the region from the host's picture instead of enlarging the screenshot, so it can show
// detail that the scaled screenshot lost.
asio::awaitable<Step> zoom(Runner& r, const Action& a, const Context&) {
    const auto& z = *a.as<Action::Zoom>();
    // The region is given in screenshot pixels, which mean nothing until a screenshot has set the
    // geometry.
    if (!r.state.shot_geometry) co_return bad_request("take a screenshot first");
    auto box = host_box(r, z.region);
    if (auto* refused = std::get_if<AgentError>(&box)) co_return std::move(*refused);
    const auto picture = r.engine.capture(r.view, std::get<engine::Box>(box),
                                          z.max_side.value_or(r.state.max_side), true, 0);
    if (!picture) co_return AgentError{ErrorCode::SessionClosed, "no picture"};
    co_return Done{json{{"zoomed", {picture->width, picture->height}}},
                   {tools::image_block(picture->bytes, picture->mime)},
                   std::nullopt};
}

// Turns the pointer's host position back into pixels of the latest screenshot, the reverse of what
// host_box does with corners. With a picture 1920 wide and a screenshot 960 wide, host x 500
// becomes 500 * 960 / 1920 = 250.
asio::awaitable<Step> cursor_position(Runner& r, const Action&, const Context&) {
    if (!r.state.shot_geometry) co_return bad_request("take a screenshot first");
    const auto [big_w, big_h] = r.pic_now();
    const uint64_t w = r.state.shot_geometry->width, h = r.state.shot_geometry->height;
    uint64_t x = 0, y = 0;
    // With no pointer position known, the answer stays at 0, 0.
    if (const auto& p = r.state.pointer) {
        // Negative positions count as 0 before the cast, which would otherwise turn them into huge
        // numbers. The product is formed in 64 bits, and a picture width of 0 is divided as 1.
        x = static_cast<uint64_t>(std::max(p->first, 0)) * w / std::max(big_w, 1u);
        y = static_cast<uint64_t>(std::max(p->second, 0)) * h / std::max(big_h, 1u);
    }
    co_return Done{json{{"coordinate", {x, y}}}, {}, std::nullopt};
}

asio::awaitable<Step> wait(Runner& r, const Action& a, const Context&) {
    // A negative duration becomes 0 and does not fail.
    const double seconds = std::clamp(a.as<Action::Wait>()->duration, 0.0, kLongestWait);
    co_await r.clock.sleep(
        std::chrono::duration_cast<sessions::Duration>(std::chrono::duration<double>(seconds)));
    co_return Done{};
}

// Waits for the screen, not for input: the picture before is the baseline and nothing is
// learned first. A still screen is reported as unchanged whichever the agent waited for.
asio::awaitable<Step> wait_for(Runner& r, const Action& a, const Context& c) {
    const auto& w = *a.as<Action::WaitFor>();
    // Capped so that the cast to 32 bits below cannot wrap a huge timeout into a short one.
    const uint64_t limit = std::min<uint64_t>(w.timeout_ms.value_or(kWaitForMs), UINT32_MAX);
    Timings timings = r.timings;
    // settle counts change_ms from the acknowledgement and cap_ms from its start. Setting both
    // makes the agent's limit hold for the first change as well as for the coming to rest.
    timings.change_ms = timings.cap_ms = static_cast<uint32_t>(limit);
    // Without strict, movement under the noise mask does not count as the change waited for.
    timings.strict = false;
    const uint32_t target = r.engine.input_next(r.view).value_or(0);
    // A copy that lives in this coroutine's frame. settle keeps references to the mask and to
    // before across its sleeps, so both must outlast it.
    const engine::Gray mask = r.state.noise_mask.value_or(engine::Gray{});
    // An empty Before has no thumbnail, and looks_changed takes a missing picture as changed. The
    // first picture with a new number then ends the wait for a change.
    const Before before = c.before ? *c.before : Before{};
    auto settling = settle(r.engine, r.view, r.clock, before, timings, mask, target);
    const Settled settled = co_await std::move(settling);
    // These two fields are what the next look uses to decide whether the screen is moving by
    // itself.
    r.state.still_changing = settled.outcome == SettleOutcome::StillChanging;
    r.state.last_thumb = r.engine.thumb(r.view, kThumbSide);
    auto members = settle_members(settled,
                                  "the remote computer did not confirm the input (busy "
                                  "there, or the network)");
    if (auto* failed = std::get_if<AgentError>(&members)) co_return std::move(*failed);
    co_return Done{std::get<json>(std::move(members)), {}, std::nullopt};
}

// Sends the display's number as text, or the word all when the choice is not a number.
asio::awaitable<Step> switch_display(Runner& r, const Action& a, const Context&) {
    const auto& sel = a.as<Action::SwitchDisplay>()->display;
    const std::string text =
        std::holds_alternative<uint32_t>(sel) ? std::to_string(std::get<uint32_t>(sel)) : "all";
    r.engine.control(r.view, "display", text);
    // The old screenshot's pixels belong to the display shown before. Dropping its geometry makes
    // zoom, cursor_position and an inspect with a region ask for a new screenshot.
    r.state.shot_geometry.reset();
    co_return Done{json{{"display", text}}, {}, std::nullopt};
}

// What the host said about the window in front, as a text or a failure.
std::variant<Done, AgentError> inspected(Runner& r, const inspect::Tree& tree,
                                         const engine::Gray& thumb) {
    // Done before the status is looked at, so the numbers of an earlier list do not outlive an
    // answer that brings no list.
    r.state.refs.reset();
    const std::string front = fmt::format("{} «{}»", tree.app, inspect::one_line(tree.title));
    const std::string& status = tree.status;
    // A timeout may still bring part of the elements. That part is listed with a remark in the
    // header; a timeout with none is handled further down.
    const bool listed = (status == "ok" || status == "timeout") && !tree.elements.empty();
    if (listed) {
        const ShotGeometry shot = r.state.shot_geometry.value_or(ShotGeometry{});
        // The flag tells listing whether the sizes come from a real screenshot, since without one
        // they are just the defaults of ShotGeometry.
        inspect::Listing list =
            inspect::listing(tree, r.state.shot_geometry.has_value(), shot.width, shot.height);
        std::string header =
            fmt::format("{} elements of {}, boxes [x0,y0,x1,y1] in the latest screenshot's pixels",
                        tree.elements.size(), front);
        if (status == "timeout") header += "; the app answered slowly: only part of them";
        if (!tree.cuts.empty())
            header += fmt::format("; only part ({}): pass region for a part of the screen",
                                  inspect::cut_words(tree.cuts));
        const std::string text = fmt::format(
            "{}:\n{}Click one by number: {{\"action\": \"left_click\", \"ref\": 3}}. A number "
            "holds "
            "until the screen changes there.",
            header, list.text);
        // The elements are kept with the tree's size and the thumbnail taken when they were asked
        // for, so that a later use of a number can be held against the screen it was made from.
        r.state.refs = Refs{tree.elements, tree.width, tree.height, thumb};
        return Done{json{{"status", status},
                         {"count", tree.elements.size()},
                         {"cut", tree.cuts},
                         {"elements", std::move(list.elements)}},
                    {tools::text_block(text)},
                    std::nullopt};
    }
    // An ok status gets here only with an empty list, as one with elements has returned above. It
    // is therefore answered like empty, as a result with advice and not as a failure.
    if (status == "ok" || status == "empty")
        return inspect::run_empty(
            status, fmt::format("No elements in {}: a virtual machine, a remote desktop, a game or "
                                "a canvas draws its own. Use the screenshot and zoom.",
                                front));
    if (status == "none")
        return inspect::run_empty(status, "No window is in front there: take a screenshot.");
    if (status == "denied")
        return inspect::run_empty(
            status,
            "Halvane there may not read the elements (no Accessibility permission on that Mac, UI "
            "Automation did not start on Windows, or no accessibility bus on Linux): use the "
            "screenshot and zoom, or ask the user to allow it there.");
    if (status == "paused")
        return AgentError{ErrorCode::PausedByHuman,
                          "the person at the remote computer is using it right now; try again in "
                          "a few seconds."};
    if (status == "blocked")
        return AgentError{ErrorCode::BlockedApp,
                          fmt::format("{} is in front and agents may not use it; ask the user to "
                                      "switch away from it.",
                                      front)};
    // Reached when no element came in time; a partial list has already returned above.
    if (status == "timeout")
        return inspect::run_empty(
            status,
            fmt::format("{} did not answer in time (it may hang): use the screenshot and zoom.",
                        front));
    // Whatever status was not matched above ends here, including words this code does not know.
    return AgentError{ErrorCode::HostNotResponding,
                      "the remote computer does not take you as its agent right now: try again"};
}

// Sends a numbered request over the control channel, then polls for the answer with that number
// until it comes, a time limit passes or the session check refuses to go on.
asio::awaitable<Step> inspect_front(Runner& r, const Action& a, const Context&) {
    const auto& region = a.as<Action::Inspect>()->region;
    std::optional<engine::Box> box;
    if (region) {
        if (!r.state.shot_geometry)
            co_return bad_request("take a screenshot first: region is its pixels");
        auto made = host_box(r, *region);
        if (auto* refused = std::get_if<AgentError>(&made)) co_return std::move(*refused);
        box = std::get<engine::Box>(made);
    }
    // Taken before the request goes out. A change on the screen while the host gathers its list
    // then shows as a difference from this picture, instead of being taken as part of it.
    const engine::Gray thumb = r.engine.thumb(r.view, kRefThumbSide).value_or(engine::Gray{});
    const uint64_t id = inspect_requests.fetch_add(1);
    // The request is the number alone, as in 7, or the number and the box, as in 7 10,20,110,220
    // with the far corner exclusive.
    r.engine.control(r.view, "inspect?",
                     box ? fmt::format("{} {},{},{},{}", id, box->x0, box->y0, box->x1, box->y1)
                         : std::to_string(id));
    const auto start = r.clock.now();
    for (;;) {
        // Looked for before the time limits, so an answer that came during the last sleep is still
        // used.
        if (auto tree = r.live.tree_answer(id)) {
            auto answer = inspected(r, *tree, thumb);
            if (auto* failed = std::get_if<AgentError>(&answer)) co_return std::move(*failed);
            co_return std::get<Done>(std::move(answer));
        }
        const auto waited = r.clock.now() - start;
        // Silence from a host that has not told a field either points to an old version, so this
        // gives up after 600 ms. Once field_heard is set, this branch is out and the 2500 ms limit
        // below applies.
        if (!r.live.field_heard.load() && waited >= kOutdatedAfter)
            co_return AgentError{ErrorCode::HostOutdated,
                                 "Halvane on that computer is too old to list the elements: ask "
                                 "the user to update it there; meanwhile use the screenshot and "
                                 "zoom"};
        if (waited >= kNoListAfter)
            co_return AgentError{ErrorCode::HostNotResponding,
                                 "the remote computer did not list the elements in time: the app "
                                 "in front may hang, or Halvane there is older than inspect. Use "
                                 "the screenshot and zoom"};
        // Runs on each round without an answer, so a refusal that arises while waiting ends the
        // action early.
        if (auto refused = r.live.check(r.clock.now())) co_return std::move(*refused);
        co_await r.clock.sleep(kInspectPoll);
    }
}

}  // namespace

// Fills the slots of the looking and waiting kinds. The kind's numeric value is the index, so
// by_kind must reach up to the largest of them.
void add_observe(Bodies& b) {
    const auto at = [&b](Kind k) -> Body& { return b.by_kind[static_cast<size_t>(k)]; };
    at(Kind::Screenshot) = screenshot;
    at(Kind::Zoom) = zoom;
    at(Kind::CursorPosition) = cursor_position;
    at(Kind::Wait) = wait;
    at(Kind::WaitFor) = wait_for;
    at(Kind::SwitchDisplay) = switch_display;
    at(Kind::Inspect) = inspect_front;
}

}  // namespace mcp::act
