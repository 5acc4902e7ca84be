// One "act" batch from its limits to its tool result.
#include <fmt/format.h>

#include "mcp/act/batch.h"
#include "mcp/act/compare.h"
#include "mcp/tools/check.h"
#include "mcp/tools/result.h"

namespace mcp::act {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using tools::ErrorCode;
using tools::Kind;
using tools::ShotMode;
using tools::text_block;

constexpr const char* kNotRun = "Not executed: an earlier action in this call failed.";

// The clipboard generation of this view, or 0 while it has no record; run_batch compares moments
// by it.
uint64_t clip_seq(Runner& r) {
    const auto record = r.engine.clip(r.view);
    return record ? record->generation : 0;
}

json record(size_t i, std::string_view name, bool ok) {
    return json{{"action", name}, {"i", i}, {"ok", ok}};
}

// A batch that ends in its own screenshot never gets a second one, even under Always. Apart from
// Always and Never, the choice rests on whether something changed.
bool wants_shot(ShotMode mode, bool changed, Kind last) {
    if (last == Kind::Screenshot || mode == ShotMode::Never) return false;
    return mode == ShotMode::Always || changed;
}

// Errors that Live::check can return, about the session as a whole and not one action; they are
// repeated at the top of the result.
bool leads(ErrorCode code) {
    return code == ErrorCode::PausedByHuman || code == ErrorCode::BlockedApp ||
           code == ErrorCode::Stopped;
}

json screen_of(const State& state) {
    if (!state.shot_geometry) return nullptr;
    const ShotGeometry& g = *state.shot_geometry;
    return json{{"image", {g.width, g.height}}, {"picture", {g.host_width, g.host_height}}};
}

}  // namespace

// Bad arguments return before anything is touched. After that, a failed action stops the later
// ones, but the function still runs to its end, so the result describes the remote screen after a
// failure too.
asio::awaitable<json> run_batch(Runner& r, tools::ActArgs args, const Handlers& with) {
    if (auto broken = tools::check_act(args))
        co_return tools::error(ErrorCode::BadRequest, *broken);

    json::array_t content;
    json results = json::array();
    bool stop = false, changed = false, copied = false;
    uint64_t clip_marker = clip_seq(r);
    // Compared at the end with the newest input to tell whether this batch sent any, and so
    // whether the known field may be out of date.
    const auto start_input = r.state.last_input;
    if (r.state.stuck) co_await r.let_go();
    // Both are cleared so that what an earlier call left in the session state does not affect this
    // one.
    r.state.noise_mask.reset();
    r.state.still_changing = false;

    std::optional<AgentError> first_failure;
    for (size_t i = 0; i < args.actions.size(); ++i) {
        const tools::Action& action = args.actions[i];
        const std::string name(tools::name(action.kind));
        // Cancelling takes effect between actions, not inside one. Skipped actions still get a
        // record, so results[i] always belongs to actions[i].
        if (stop || (r.cancel && r.cancel->load())) {
            json skipped = record(i, name, false);
            skipped["error"] = kNotRun;
            results.push_back(std::move(skipped));
            continue;
        }
        // Read before the action runs because the action may itself move the clipboard on. If a
        // copy starts at generation 7, the marker becomes 7, and a later action can tell new
        // content by a generation other than 7.
        const uint64_t before = clip_seq(r);
        Step step = co_await with.one(r, action, clip_marker, copied);
        if (auto* done = std::get_if<Done>(&step)) {
            json& object = done->object;
            // The json library's value() throws on anything but an object, so a handler's null or
            // other result is replaced by an empty object first.
            if (!object.is_object()) object = json::object();
            if (object.value("copy", false) == true) {
                copied = true;
                clip_marker = before;
            }
            if (object.value("changed", false) == true) changed = true;
            object["i"] = i;
            object["action"] = name;
            object["ok"] = true;
            // Built after the index, name and outcome are set and before the object is moved into
            // results, since brief reads it.
            content.push_back(text_block(fmt::format("{}. {}: {}", i + 1, name, brief(object))));
            for (auto& block : done->blocks) content.push_back(std::move(block));
            results.push_back(std::move(object));
            continue;
        }
        const AgentError failure = std::get<AgentError>(std::move(step));
        stop = true;
        // These two failures count as a change, so a closing screenshot can show the agent what is
        // there, unless the mode is Never.
        if (failure.code == ErrorCode::UnexpectedFocus || failure.code == ErrorCode::TextMismatch)
            changed = true;
        co_await r.let_go();
        const std::string code(tools::name(failure.code));
        content.push_back(
            text_block(fmt::format("{}. {}: {}: {}", i + 1, name, code, failure.message)));
        json failed = record(i, name, false);
        failed["code"] = code;
        failed["error"] = failure.message;
        results.push_back(std::move(failed));
        // Kept only for the first action, when no action before it succeeded; a later failure is
        // reported in its place among the content.
        if (i == 0) first_failure = failure;
    }

    // Reached after failures and cancels too, because the loop leaves those cases with continue
    // and not with a return.
    r.layout_back();
    if (!args.actions.empty() && with.shot &&
        wants_shot(args.screenshot, changed, args.actions.back().kind)) {
        auto shot = co_await with.shot(r);
        // A failed screenshot adds nothing and does not turn the batch into an error.
        if (shot) {
            content.push_back(std::move(shot->first));
            content.push_back(std::move(shot->second));
        }
    }
    if (first_failure && leads(first_failure->code))
        content.insert(content.begin(),
                       text_block(fmt::format("{}: {}", tools::name(first_failure->code),
                                              first_failure->message)));
    // Read after the closing screenshot, so any geometry that screenshot stored in the state is
    // the one reported.
    json screen = screen_of(r.state);
    if (r.files.transfers) {
        for (auto& line : r.files.transfers->summary(r.view)) content.push_back(text_block(line));
    }

    const std::optional<Front> front = r.live.front.get();
    const std::optional<Layout> layout = r.live.layout.get();
    std::optional<field::Field> focused;
    // When keys go on to another computer, the field reported here is not where typing lands, so
    // none is looked up.
    if (!(front && passes_keys(front->app))) {
        // The live field is good enough if no input was sent in this batch or the field was
        // already read after the last input. Otherwise the host is asked, which can take up to 400
        // ms; a timeout leaves `focused` empty, as does an answer of no field.
        if (r.state.last_input == start_input || r.state.field_input == r.state.last_input) {
            focused = r.live.field.get();
        } else {
            FieldNow now = co_await r.field_now();
            if (now.outcome == FieldNow::Outcome::Field) focused = std::move(now.field);
        }
    }
    // Stays null when the host has reported no front, so the "front" key is always present;
    // layout_json works the same way.
    json front_json = nullptr;
    if (front) {
        std::string line = "In front: " + front->text();
        if (layout && !layout->name.empty()) line += ", layout " + layout->name;
        if (focused) line += ", " + field::display(*focused);
        content.push_back(text_block(line + "."));
        front_json = json{{"app", front->app}, {"remote", remote_app(front->app)},
                          {"title", front->title}};
        if (focused) front_json["field"] = field::Field::json(*focused);
    }
    json layout_json = nullptr;
    if (layout) layout_json = json{{"available", layout->list}, {"now", layout->name}};
    json structured{{"front", std::move(front_json)},
                    {"layout", std::move(layout_json)},
                    {"results", std::move(results)},
                    {"screen", std::move(screen)}};
    // `stop` is true after a failed action, but a cancel alone leaves it false.
    co_return tools::result(std::move(content), std::move(structured), stop);
}

}  // namespace mcp::act
