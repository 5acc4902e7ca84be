// Wrapper run around every action: checks the session, paces input, takes a first look, sets up
// the expect_change_in watch, runs the body, then settles, notes where the screen changed, checks
// the landing, puts the borrowed clipboard back and reads the typed text back.
#include <chrono>

#include <fmt/format.h>

#include "mcp/act/bodies.h"
#include "mcp/act/compare.h"
#include "mcp/act/settle.h"

namespace mcp::act {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using nlohmann::json;
using tools::ErrorCode;
using tools::Kind;

// One coroutine, frame, carries an action from the table of bodies to its final Step, with helpers
// that sort the kinds into those that skip pacing and those whose effect on the screen is
// measured. The Before is taken ahead of the body because settling and the changed region are
// judged against it. Kinds that do not change the screen leave right after the body. For the
// others, a failed landing check is held back until the borrowed clipboard text is restored, while
// unconfirmed input returns at once without restoring it.
constexpr uint32_t kSwitchChangeMs = 2000;

// Says which kinds skip r.pace(). Layout depends on its body: without a language it skips, with
// one it is paced. A kind missing from the list is paced by default.
bool unpaced(const tools::Action& a) {
    switch (a.kind) {
        case Kind::Screenshot: case Kind::Zoom: case Kind::CursorPosition: case Kind::Wait:
        case Kind::WaitFor: case Kind::ClipboardRead: case Kind::Inspect:
            return true;
        case Kind::Layout: return !a.as<tools::Action::Layout>()->language;
        default: return false;
    }
}

// Kinds listed here get a Before and go through settling. frame dereferences that Before later on
// the strength of this answer, so both uses must keep asking the same question.
bool screen_changing(Kind k) {
    switch (k) {
        case Kind::LeftClick: case Kind::RightClick: case Kind::MiddleClick: case Kind::DoubleClick:
        case Kind::TripleClick: case Kind::LeftClickDrag: case Kind::MouseMove:
        case Kind::LeftMouseDown: case Kind::LeftMouseUp: case Kind::Scroll: case Kind::Type:
        case Kind::Key: case Kind::HoldKey: case Kind::SwitchDisplay:
            return true;
        default: return false;
    }
}

// Only the clicks and the keyboard kinds carry expect_change_in.
std::optional<tools::Rect> expected_box(const tools::Action& a) {
    if (const auto* c = a.as<tools::Click>()) return c->expect_change_in;
    if (const auto* t = a.as<tools::Action::Type>()) return t->expect_change_in;
    if (const auto* k = a.as<tools::Action::Key>()) return k->expect_change_in;
    if (const auto* h = a.as<tools::Action::HoldKey>()) return h->expect_change_in;
    return std::nullopt;
}

AgentError not_built(Kind k) {
    return {ErrorCode::BadRequest, fmt::format("{} is not in this build yet", tools::name(k))};
}

// What the agent reads when the expected change did not land.
std::string missed_text(const Watch& w, int outcome, const json& result) {
    std::optional<json> at;
    // The region is optional: frame adds it only when a change was seen and could be placed.
    if (result.contains("region")) at = result["region"];
    std::string text = missed(w.box, outcome, at);
    // Outcomes 1 and 2 get the advice about misdirected input, other codes just the text from
    // missed(). Outcome 0 does not come here, as frame counts it as landed.
    if (outcome == 1 || outcome == 2)
        text += ": the input went to another window or field, or missed. Nothing after it was "
                "sent. Look at the screenshot: see where it went before anything else, and tell "
                "the user if it may have done harm";
    return text;
}

}  // namespace

asio::awaitable<Step> frame(Runner& r, const tools::Action& action, uint64_t clip_marker,
                            bool copied, const Bodies& with) {
    const Kind kind = action.kind;
    const Body& body = with.by_kind[static_cast<size_t>(kind)];
    if (!body) co_return not_built(kind);
    // The session check stands before the pacing, so a refused action does not wait for its turn
    // first.
    if (auto refused = r.live.check(r.clock.now())) co_return std::move(*refused);
    if (!unpaced(action)) co_await r.pace();

    const bool changes = screen_changing(kind);
    std::optional<Before> before;
    // WaitFor skips the settling below, but its body still receives a Before through the Context.
    if (changes || kind == Kind::WaitFor) {
        auto looked = r.look(changes);
        before = co_await std::move(looked);
    }
    std::optional<Watch> watch;
    // The watch is made before the body runs, so a refused box ends the action before its input
    // goes out.
    if (const auto box = expected_box(action)) {
        auto made = r.watch(*box);
        if (auto* refused = std::get_if<AgentError>(&made)) co_return std::move(*refused);
        watch = std::get<Watch>(std::move(made));
    }

    // The Context points into this coroutine's own before. That stays valid because the body is
    // awaited to its end here.
    const Context context{clip_marker, copied, before ? &*before : nullptr};
    auto running = body(r, action, context);
    Step step = co_await std::move(running);
    // Taken out of the state whether the body succeeded or failed, so a later action cannot put
    // back text that was saved for this one. The early returns below drop it.
    std::optional<std::string> restore = std::exchange(r.state.clip_restore, std::nullopt);
    if (!std::holds_alternative<Done>(step)) co_return step;
    Done done = std::get<Done>(std::move(step));
    json& result = done.object;
    // Members are merged into the result below, which needs a JSON object; a body that left
    // something else gets an empty one.
    if (!result.is_object()) result = json::object();
    if (!changes) co_return done;

    Timings timings = r.timings;
    // Changed on a local copy, so the 2000 ms for a display switch do not carry over to the next
    // action.
    if (kind == Kind::SwitchDisplay) timings.change_ms = kSwitchChangeMs;
    // This has to follow the body: settle then gets the engine's answer from after the action's
    // own input, or 0 when there is none.
    const uint32_t target = r.engine.input_next(r.view).value_or(0);
    const engine::Gray mask = r.state.noise_mask.value_or(engine::Gray{});
    auto settling = settle(r.engine, r.view, r.clock, *before, timings, mask, target);
    const Settled settled = co_await std::move(settling);
    r.state.still_changing = settled.outcome == SettleOutcome::StillChanging;
    auto settled_members = settle_members(
        settled, "the remote computer did not confirm the input within 1 s (busy there, or the "
                 "network); take a screenshot to see what arrived");
    // Unconfirmed input may still paste later: the borrowed clipboard stays dropped.
    if (auto* failed = std::get_if<AgentError>(&settled_members))
        co_return std::move(*failed);
    // update() overwrites, so a settling member replaces one of the same name from the body.
    result.update(std::get<json>(settled_members));
    auto after = r.engine.thumb(r.view, kThumbSide);
    // Needs a reported change and both thumbnails. It must run before the landing check, because
    // missed_text reads the region from the result.
    if (result["changed"] == true && before->thumb && after) {
        if (auto where = r.region(before->thumb, after)) result["region"] = *where;
    }
    // Stored even when no thumbnail came back, so a picture from before this action is not kept as
    // the latest one.
    r.state.last_thumb = std::move(after);

    std::optional<std::string> missed_landing;
    std::optional<AgentError> landing_failed;
    // Both kinds of landing trouble are parked in locals instead of returned, because the
    // clipboard must be restored first.
    if (watch) {
        auto checking = r.shows_in(*watch);
        auto shown = co_await std::move(checking);
        if (auto* failed = std::get_if<AgentError>(&shown))
            landing_failed = std::move(*failed);
        else if (const int outcome = std::get<int>(shown); outcome == 0)
            result["landed"] = true;
        else
            missed_landing = missed_text(*watch, outcome, result);
    }
    // The host took the input: the user's own text goes back whether or not the screen showed it.
    if (restore) r.engine.clip_text(r.view, *restore);
    if (landing_failed) co_return std::move(*landing_failed);

    // The read-back also runs after a missed landing. Its error returns first, so differing text
    // is reported in place of the missed landing.
    if (done.expect_text && with.typed) {
        auto reading = with.typed(r, *done.expect_text);
        auto read = co_await std::move(reading);
        if (auto* differs = std::get_if<AgentError>(&read)) co_return std::move(*differs);
        const json& members = std::get<json>(read);
        if (members.is_object()) result.update(members);
    }
    if (missed_landing) co_return AgentError{ErrorCode::UnexpectedFocus, std::move(*missed_landing)};
    co_return done;
}

}  // namespace mcp::act
