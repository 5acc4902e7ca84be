// The batch runner with scripted action handlers: records, text lines, stopping, the leading
// refusal, cancelling, the clipboard marker, the final screenshot and the front window.
#include "mcp/act/batch.h"
#include "mcp/act/compare.h"
#include "mcp/tools/result.h"
#include "runner_fixture.h"

namespace runner_test {
namespace {

using mcp::act::AgentError;
using mcp::act::Done;
using mcp::act::Step;
using mcp::tools::Action;
using mcp::tools::ErrorCode;
using mcp::tools::Kind;
using mcp::tools::ShotMode;
using nlohmann::json;

// The scripted handler ignores the 0.1 s, so in most tests this is just a neutral action; with the
// real bodies it takes 100 ms of virtual time.
Action wait_action() { return Action{Kind::Wait, Action::Wait{0.1}}; }
Action shot_action() { return Action{Kind::Screenshot, Action::Screenshot{}}; }

// Runs run_batch with its two handlers replaced, so what is tested is the batch's own bookkeeping
// and not the actions. A test fills `steps`, calls run(), then reads the returned JSON together
// with `markers` and `shots`, which tell how many actions were reached and how many final
// screenshots were taken.
class Batch : public RunnerFixture {
  protected:
    // What each action answers, by its place; an action beyond the list answers an empty object.
    std::vector<Step> steps;
    std::vector<std::pair<uint64_t, bool>> markers;  // (clip marker, copied) each action saw
    // Counts calls of the final screenshot handler; a Screenshot action inside the batch goes
    // through `with.one` and does not count.
    size_t shots = 0;
    mcp::act::Handlers with;

    void SetUp() override {
        with.one = [this](mcp::act::Runner&, const Action&, uint64_t marker,
                          bool copied) -> boost::asio::awaitable<Step> {
            // The index is taken before the push, so it is the place of this action. A test that
            // runs a second batch has to clear `markers`, or the second batch would read `steps`
            // from where the first one stopped.
            const size_t i = markers.size();
            markers.emplace_back(marker, copied);
            co_return i < steps.size() ? steps[i] : Step{Done{}};
        };
        // Answers a caption and an image block. The image has no `text` member, so texts() shows
        // it as "<image>".
        with.shot = [this](mcp::act::Runner&)
            -> boost::asio::awaitable<std::optional<std::pair<json, json>>> {
            ++shots;
            co_return std::pair{mcp::tools::text_block("caption"), json{{"type", "image"}}};
        };
    }

    // Drives the batch to its end on virtual time and drops the duration. Auto is the default
    // mode, so a test that wants no screenshot after a change or a mismatch has to pass Never.
    json run(std::vector<Action> actions, ShotMode mode = ShotMode::Auto) {
        mcp::tools::ActArgs args{"s1", std::move(actions), mode};
        return drive(mcp::act::run_batch(runner, std::move(args), with)).first;
    }

    // Flattens the content blocks to strings in their order, with a block that has no text shown
    // as its type in angle brackets. This lets a test check text and image positions in one list.
    static std::vector<std::string> texts(const json& result) {
        std::vector<std::string> out;
        for (const auto& b : result["content"])
            out.push_back(b.value("text", "<" + b.value("type", "") + ">"));
        return out;
    }
};

TEST_F(Batch, TheSecondOfThreeFailsAndTheRestIsNotRun) {
    Done first;
    // The action's own `i` of 9 must lose to the batch's numbering: the record below has `i` 0.
    first.object = {{"changed", false}, {"i", 9}};
    first.blocks = {mcp::tools::text_block("own block")};
    steps = {first, AgentError{ErrorCode::WrongWindow, "in front is x"}};
    // A key left down before the batch, to show that a failure releases keys which this batch did
    // not press itself.
    state.held_keys = {225};
    const json r = run({wait_action(), wait_action(), wait_action()}, ShotMode::Never);
    EXPECT_TRUE(r["isError"].get<bool>());
    const json& results = r["structuredContent"]["results"];
    ASSERT_EQ(results.size(), 3u);
    // Text lines count from 1 while `i` counts from 0. An action's own blocks come right after its
    // line, and the action that did not run gets a record but no line. Using brief() for the
    // expected text keeps its wording out of this test.
    EXPECT_EQ(texts(r), (std::vector<std::string>{"1. wait: " + mcp::act::brief(results[0]),
                                                   "own block",
                                                   "2. wait: wrong_window: in front is x"}));
    EXPECT_EQ(results[0], (json{{"action", "wait"}, {"changed", false}, {"i", 0}, {"ok", true}}));
    EXPECT_EQ(results[1], (json{{"action", "wait"}, {"code", "wrong_window"},
                                {"error", "in front is x"}, {"i", 1}, {"ok", false}}));
    // An action that was not run has an error text but no `code`, which tells it apart from the
    // one that failed.
    EXPECT_EQ(results[2], (json{{"action", "wait"},
                                {"error", "Not executed: an earlier action in this call failed."},
                                {"i", 2}, {"ok", false}}));
    // Two handler calls for three actions: the third was never started.
    EXPECT_EQ(markers.size(), 2u);
    EXPECT_TRUE(state.held_keys.empty()) << "the failure released what was held";
}

TEST_F(Batch, ARefusalOfTheFirstActionLeads) {
    // For these three codes the reason is put in front of the numbered lines as well, so it
    // appears twice. In the test above, WrongWindow on the second action gets no such leading
    // line.
    for (auto code : {ErrorCode::PausedByHuman, ErrorCode::Stopped, ErrorCode::BlockedApp}) {
        // Without this the second code would start at index 1, beyond the one scripted step, and
        // would answer an empty success.
        markers.clear();
        steps = {AgentError{code, "why"}};
        const json r = run({wait_action(), wait_action()}, ShotMode::Never);
        const std::string name(mcp::tools::name(code));
        // Guards the two index reads below, which would run past the end of a shorter list.
        ASSERT_GE(texts(r).size(), 2u);
        EXPECT_EQ(texts(r)[0], name + ": why");
        EXPECT_EQ(texts(r)[1], "1. wait: " + name + ": why");
    }
}

TEST_F(Batch, CancelledAfterTheFirstActionIsNoError) {
    // The flag is raised from inside the first action, so that action still ends normally and the
    // batch notices the cancel before starting the second.
    with.one = [this](mcp::act::Runner& r, const Action&, uint64_t,
                      bool) -> boost::asio::awaitable<Step> {
        markers.emplace_back(0, false);
        r.cancel->store(true);
        co_return Step{Done{}};
    };
    const json r = run({wait_action(), wait_action(), wait_action()});
    EXPECT_FALSE(r["isError"].get<bool>());
    EXPECT_EQ(markers.size(), 1u);
    // The finished action's line is the whole content: the two skipped actions add no text and no
    // screenshot follows.
    EXPECT_EQ(texts(r).size(), 1u);
    // Skipped actions carry the same text after a cancel as after a failure, so a caller has to
    // look at `isError` to tell the two apart.
    EXPECT_EQ(r["structuredContent"]["results"][2]["error"],
              "Not executed: an earlier action in this call failed.");
}

TEST_F(Batch, TheFinalScreenshotFollowsTheMode) {
    // One batch of a single action: its mode, the scripted answer, whether the action is itself a
    // screenshot, and how many extra screenshots must follow.
    struct Row {
        ShotMode mode;
        std::vector<Step> steps;
        bool ends_with_shot;
        size_t want;
    };
    Done changed;
    changed.object = {{"changed", true}};
    // Auto takes a picture when something changed or when the typed text did not match, but not
    // for a wrong window. Always takes one even when nothing changed. Neither adds one when the
    // batch already ends with a screenshot, and Never wins over a change.
    const std::vector<Row> rows{
        {ShotMode::Auto, {Done{}}, false, 0},
        {ShotMode::Auto, {changed}, false, 1},
        {ShotMode::Auto, {AgentError{ErrorCode::TextMismatch, "x"}}, false, 1},
        {ShotMode::Auto, {AgentError{ErrorCode::WrongWindow, "x"}}, false, 0},
        {ShotMode::Always, {Done{}}, false, 1},
        {ShotMode::Always, {Done{}}, true, 0},
        {ShotMode::Auto, {changed}, true, 0},
        {ShotMode::Never, {changed}, false, 0},
    };
    for (const Row& row : rows) {
        // Both counters belong to the fixture and would carry over from row to row; a stale
        // `markers` would also shift the index into `steps`.
        shots = 0;
        markers.clear();
        steps = row.steps;
        const json r = run({row.ends_with_shot ? shot_action() : wait_action()}, row.mode);
        EXPECT_EQ(shots, row.want) << static_cast<int>(row.mode) << row.ends_with_shot;
        if (row.want) {
            // The picture has to be the last block, after its caption and the action lines.
            EXPECT_EQ(texts(r).back(), "<image>");
        }
    }
}

TEST_F(Batch, ACopyMovesTheMarkerToTheClipboardBeforeIt) {
    // The 7 is the clipboard generation, the number that the handlers receive as their marker.
    engine.clip_record = mcp::engine::ClipRecord{"a", 7, 0, true, 1};
    Done copy;
    // The batch learns of a copy from this member of the action's result, not from the kind of the
    // action; all three actions here are waits.
    copy.object = {{"copy", true}};
    steps = {Done{}, copy, Done{}};
    with.one = [this](mcp::act::Runner&, const Action&, uint64_t marker,
                      bool copied) -> boost::asio::awaitable<Step> {
        const size_t i = markers.size();
        markers.emplace_back(marker, copied);
        // The copy action changes the clipboard it was compared against.
        if (i == 1) engine.clip_record->generation = 9;
        co_return steps[i];
    };
    run({wait_action(), wait_action(), wait_action()});
    // The third action sees 7 with the copied flag set. A 9 there would mean the marker was read
    // after the copy, and comparing against it could no longer show that the copy changed
    // anything.
    EXPECT_EQ(markers, (std::vector<std::pair<uint64_t, bool>>{{7, false}, {7, false}, {7, true}}));
    // Without a copy the marker stays the clipboard at the batch's start.
    engine.clip_record->generation = 11;
    markers.clear();
    steps = {Done{}, Done{}};
    with.one = [this](mcp::act::Runner&, const Action&, uint64_t marker,
                      bool copied) -> boost::asio::awaitable<Step> {
        markers.emplace_back(marker, copied);
        // The generation becomes 12 and then 13 while the batch runs, but both actions must still
        // be given 11.
        engine.clip_record->generation += 1;
        co_return Step{Done{}};
    };
    run({wait_action(), wait_action()});
    EXPECT_EQ(markers, (std::vector<std::pair<uint64_t, bool>>{{11, false}, {11, false}}));
}

// An empty action list is refused as a whole before a handler is called, and the error code then
// sits directly in the structured content.
TEST_F(Batch, LimitsBrokenRunNothing) {
    const json r = run({});
    EXPECT_TRUE(r["isError"].get<bool>());
    EXPECT_EQ(r["structuredContent"]["error"], "bad_request");
    EXPECT_TRUE(markers.empty());
}

TEST_F(Batch, TheStructuredStateOfScreenFrontAndLayout) {
    const json bare = run({wait_action()});
    // Unknown state is reported as null and not left out. `bare` is const, and nlohmann does not
    // allow reading a missing key through a const object, so the keys have to exist.
    EXPECT_TRUE(bare["structuredContent"]["screen"].is_null());
    EXPECT_TRUE(bare["structuredContent"]["front"].is_null());
    EXPECT_TRUE(bare["structuredContent"]["layout"].is_null());

    state.shot_geometry = mcp::act::ShotGeometry{1366, 768, 1920, 1080};
    live.front.put(mcp::act::Front{"gedit", "notes"});
    // The first word is the layout in use and the comma list after it holds the available ones,
    // which become `now` and `available` below.
    live.layout_said("us us,ru", false);
    // Tab-separated parts, some of them empty; the sixth one, "Name", is what comes out as the
    // field's name.
    live.field_said("edit\t\t0 0\t2\t0\tName\thi", false);
    const json r = run({wait_action()});
    const json& s = r["structuredContent"];
    EXPECT_EQ(s["screen"], (json{{"image", {1366, 768}}, {"picture", {1920, 1080}}}));
    EXPECT_EQ(s["layout"], (json{{"available", {"us", "ru"}}, {"now", "us"}}));
    EXPECT_EQ(s["front"]["app"], "gedit");
    EXPECT_EQ(s["front"]["remote"], false);
    EXPECT_EQ(s["front"]["field"]["name"], "Name");
    // The front window's line closes the text. Just its beginning is compared, so the wording of
    // the field part may change without breaking this test.
    EXPECT_TRUE(texts(r).back().starts_with("In front: gedit «notes», layout us, field "))
        << texts(r).back();
}

TEST_F(Batch, AFrontThatPassesKeysOnIsNotAskedForItsField) {
    live.front.put(mcp::act::Front{"org.remmina.Remmina", "office"});
    live.layout_said("us us", false);
    // Set here as in the next test, where input leads to one question about the field. The front
    // window is thus what makes the difference.
    live.field_heard.store(true);
    // An input time before the batch, so that the handler's update below counts as new input.
    state.last_input = clock.now() - 1s;
    with.one = [this](mcp::act::Runner& r, const Action&, uint64_t,
                      bool) -> boost::asio::awaitable<Step> {
        r.state.last_input = clock.now();  // input went out
        co_return Step{Done{}};
    };
    const json r = run({wait_action()});
    EXPECT_TRUE(controls().empty());
    // The line ends right after the layout, so no field is mentioned in the text, in the
    // structured state or in a question to the host.
    EXPECT_TRUE(texts(r).back().ends_with(", layout us.")) << texts(r).back();
    EXPECT_FALSE(r["structuredContent"]["front"].contains("field"));
}

TEST_F(Batch, AfterInputTheFieldIsAskedAgain) {
    live.front.put(mcp::act::Front{"gedit", "notes"});
    live.field_heard.store(true);
    with.one = [this](mcp::act::Runner& r, const Action&, uint64_t,
                      bool) -> boost::asio::awaitable<Step> {
        r.state.last_input = clock.now();
        co_return Step{Done{}};
    };
    run({wait_action()});
    // Exactly one question follows the input. What comes after the prefix is left open.
    ASSERT_EQ(controls().size(), 1u);
    EXPECT_TRUE(controls()[0].starts_with("control v1 field? "));
}

TEST_F(Batch, TheActToolRunsTheBodiesOfThisBuild) {
    // run_act takes no handlers, so the scripted ones in `with` are not used. The 100 ms below can
    // come just from a real wait.
    mcp::tools::ActArgs args{"s1", {wait_action()}, ShotMode::Never};
    const auto [r, took] = drive(mcp::act::run_act(runner, std::move(args)));
    EXPECT_EQ(r["structuredContent"]["results"][0]["ok"], true) << r.dump();
    EXPECT_GE(took, 100ms);
}

// A release that failed earlier leaves `stuck` set with the button still listed as held. The
// scripted wait sends no events, so the single "up" comes from the runner's retry. No pointer move
// was made, hence the position 0 0.
TEST_F(Batch, AStuckReleaseIsRetriedFirst) {
    state.stuck = true;
    state.held_buttons = {1};
    run({wait_action()}, ShotMode::Never);
    EXPECT_FALSE(state.stuck);
    EXPECT_EQ(engine.take_events(), std::vector<std::string>{"button 1 up 0 0"});
}

}  // namespace
}  // namespace runner_test
