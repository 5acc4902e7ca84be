// Every action's frame on virtual time: pacing, the noise mask learned before acting, the settle's
// result keys and region, expect_change_in landing, the borrowed clipboard put back, the typed
// text read back; and the pointer actions' events.
#include <fmt/format.h>

#include "mcp/act/bodies.h"
#include "mcp/tools/result.h"
#include "runner_fixture.h"
#include "steps.h"
#include "thumbs.h"

namespace runner_test {
namespace {

using mcp::act::AgentError;
using mcp::act::Done;
using mcp::act::ShotGeometry;
using mcp::act::Step;
using mcp::engine::Gray;
using mcp::engine::SizedGray;
using mcp::tools::Action;
using mcp::tools::Click;
using mcp::tools::Kind;
using mcp::tools::Point;
using mcp::tools::Rect;
using nlohmann::json;
using Events = std::vector<std::string>;

// Coordinates are screenshot pixels. This file's fixture gives the screenshot and the host the
// same size, so the events show the same numbers.
Click pointed(int64_t x, int64_t y) {
    Click c;
    c.coordinate = Point{x, y};
    return c;
}

// Runs single actions through mcp::act::frame against a scripted screen. A test sets `each` to
// change the picture at chosen times, run() drives the action while the clock moves, and the test
// then reads the step, the events sent and the session state. The state lasts for the whole test,
// so a later action sees what an earlier one left.
class Frame : public RunnerFixture {
  protected:
    // The resting thumbnail: 16 by 9 cells of one gray, each cell standing for 10 by 10 host
    // pixels.
    Gray base = flat(16, 9, 100);

    void SetUp() override {
        // A 160 × 90 host seen in a screenshot of the same size; thumbnails are a tenth of it.
        state.shot_geometry = ShotGeometry{160, 90, 160, 90};
        // Shows the thumbnail together with the picture of the watched box: 40 by 20 gray pixels,
        // taken from a 160 by 90 screen.
        engine.show(1, base, SizedGray{flat(40, 20, 100), 160, 90});
    }

    Step run(const Action& a, const mcp::act::Bodies& with = mcp::act::bodies()) {
        return drive(mcp::act::frame(runner, a, 0, false, with)).first;
    }
    Step run_timed(const Action& a, Duration& took,
                   const mcp::act::Bodies& with = mcp::act::bodies()) {
        auto [step, t] = drive(mcp::act::frame(runner, a, 0, false, with));
        took = t;
        return step;
    }
};

TEST_F(Frame, ElevenPacedActionsTheEleventhWaitsATenthOfASecond) {
    std::vector<Duration> at;
    const auto start = clock.now();
    // Ten actions may go at once and the eleventh waits for a new token, about 100 ms. The clock
    // moves in 5 ms steps, hence the tolerance of one step either way.
    for (int i = 0; i < 11; ++i) {
        drive_void(runner.pace());
        at.push_back(clock.now() - start);
    }
    EXPECT_EQ(at[9], 0ms);
    EXPECT_GE(at[10], 95ms);
    EXPECT_LE(at[10], 105ms);
}

TEST_F(Frame, ObservationsAreNeverPacedAndUnbuiltKindsSaySo) {
    // No token left and none earned since, so a paced action would have to wait and the elapsed
    // time below would not stay zero.
    state.pace_tokens = 0;
    state.pace_last = clock.now();
    // Starts with no bodies at all; the loop below fills in just the four observing kinds.
    mcp::act::Bodies with;
    size_t ran = 0;
    const mcp::act::Body counted = [&ran](mcp::act::Runner&, const Action&,
                                          const mcp::act::Context&) -> boost::asio::awaitable<Step> {
        ++ran;
        co_return Done{};
    };
    for (Kind k : {Kind::Screenshot, Kind::Inspect, Kind::Wait, Kind::CursorPosition})
        with.by_kind[static_cast<size_t>(k)] = counted;
    const std::vector<Action> burst{
        {Kind::Screenshot, Action::Screenshot{}}, {Kind::Inspect, Action::Inspect{}},
        {Kind::Wait, Action::Wait{0.1}}, {Kind::CursorPosition, Action::CursorPosition{}}};
    const auto start = clock.now();
    for (int round = 0; round < 5; ++round)
        for (const Action& a : burst) run(a, with);
    // Five rounds of four kinds, all of which reached the body.
    EXPECT_EQ(ran, 20u);
    EXPECT_EQ(clock.now() - start, 0ms);
    // Key has no body in this table, so the frame answers with an ordinary error naming the kind
    // and does not call an empty function.
    EXPECT_EQ(said(run({Kind::Key, Action::Key{"ctrl+c", {}, {}, {}, {}, {}}}, with)),
              "bad_request: key is not in this build yet");
}

TEST_F(Frame, AClickReportsTheChangeItsRegionAndKeepsTheThumbnail) {
    // Paints columns 4 to 9 and rows 2 to 5; the end values 10 and 6 are exclusive. Times ten this
    // gives the region 40, 20, 100, 60 expected below.
    const Gray menu = block(base, 4, 2, 10, 6, 250);
    each = [&](Duration t) {
        if (t == 100ms) engine.show(2, menu);
    };
    const Step step = run({Kind::LeftClick, pointed(80, 45)});
    ASSERT_TRUE(std::holds_alternative<Done>(step)) << said(step);
    const json& r = std::get<Done>(step).object;
    EXPECT_EQ(r["changed"], true);
    EXPECT_EQ(r["region"], (json{40, 20, 100, 60}));
    EXPECT_EQ(r["rescaled"], false);
    EXPECT_FALSE(r.contains("still_changing"));
    // The change came at 100 ms, so settling near 250 ms means the picture has to hold still for
    // about 150 ms after the last change.
    EXPECT_GE(r["settled_ms"].get<uint64_t>(), 240u);
    EXPECT_LE(r["settled_ms"].get<uint64_t>(), 260u);
    ASSERT_TRUE(state.last_thumb);
    // The settled picture is kept in the session state, so the next action has a picture to start
    // from.
    EXPECT_EQ(state.last_thumb->bytes, menu.bytes);
    EXPECT_EQ(engine.take_events(),
              (Events{"move 80 45", "button 1 down 80 45", "button 1 up 80 45"}));

    // The menu stays on the screen. The second click must report no change, so it is compared with
    // the menu and not with the first picture.
    each = nullptr;
    const Step quiet = run({Kind::LeftClick, pointed(1, 1)});
    EXPECT_EQ(std::get<Done>(quiet).object["changed"], false);
    // With no change to follow, the settle gives up at 400 ms.
    EXPECT_EQ(std::get<Done>(quiet).object["settled_ms"], 400);
}

TEST_F(Frame, AVideoIsLearnedBeforeTheClickAndIgnoredAfterIt) {
    struct Row {
        uint32_t video_x0;  // the video covers columns video_x0..15 of the top three rows
        bool still_changing;
    };
    // A corner moves by itself: masked, the click settles. Most of the picture moving: nothing is
    // masked and the settle runs to its cap.
    for (const Row row : {Row{12, false}, Row{0, true}}) {
        const uint32_t x0 = row.video_x0;
        // At 0 the moving part covers all nine rows, 144 of 144 cells; at 12 it is a corner of 4
        // by 3 cells.
        const uint32_t rows = x0 == 0 ? 9 : 3;
        // Leaves the state as an action that never settled would, and drops the old mask, so a
        // mask found afterwards was learned in this run.
        state.still_changing = true;
        state.noise_mask.reset();
        const auto frame_at = [&](Duration t) {
            // Whole 20 ms periods since the start: even ones paint 255 and odd ones 0, so each
            // picture stays for four clock steps and differs from the next.
            const auto n = t / 20ms;
            return block(base, x0, 0, 16, rows, static_cast<uint8_t>(n % 2 ? 0 : 255));
        };
        const auto start = clock.now();
        each = [&](Duration) {
            const Duration t = clock.now() - start;
            // The frame number moves on with the same 20 ms period, so every new picture also has
            // a new number.
            engine.show(static_cast<uint64_t>(100 + t / 20ms), frame_at(t));
        };
        const Step step = run({Kind::LeftClick, pointed(1, 1)});
        ASSERT_TRUE(std::holds_alternative<Done>(step)) << said(step);
        const json& r = std::get<Done>(step).object;
        ASSERT_TRUE(state.noise_mask);
        const size_t marked = static_cast<size_t>(
            std::count(state.noise_mask->bytes.begin(), state.noise_mask->bytes.end(), 1));
        if (row.still_changing) {
            // Masking every moving cell would leave nothing to compare, so a picture that moves as
            // a whole yields an empty mask.
            EXPECT_EQ(marked, 0u) << "all of it moved: a scene, not a video";
            EXPECT_EQ(r["still_changing"], true);
            // The flag stays set for the next action, which then begins from the same state this
            // row was given.
            EXPECT_TRUE(state.still_changing);
        } else {
            // Four columns by three rows make 12 cells. Index 15 is the right end of row 0, inside
            // the video; 16 * 3 + 15 = 63 is the same column in row 3, just below it.
            EXPECT_EQ(marked, 12u);
            EXPECT_EQ(state.noise_mask->bytes[15], 1);
            EXPECT_EQ(state.noise_mask->bytes[16 * 3 + 15], 0);
            EXPECT_EQ(r["changed"], true) << "the first comparison is strict";
            EXPECT_FALSE(r.contains("still_changing"));
            // The video goes on for the whole run, so ending this early is possible only because
            // the masked cells are left out.
            EXPECT_LT(r["settled_ms"].get<uint64_t>(), 1000u);
            EXPECT_FALSE(state.still_changing);
        }
    }
}

// Adds a watched box and a helper for the landing check alone. runner.watch records how the box
// looks before the input, and runner.shows_in then waits for a lasting change; its verdicts here
// are 0 for landed, 1 for no change, 2 for a change that did not last, and 3 for a picture of
// another size.
class Landing : public Frame {
  protected:
    // 40 by 20 pixels, the same as the gray picture of the box, so one gray pixel stands for one
    // host pixel.
    const Rect box{40, 20, 80, 40};
    // The box's picture with columns x0 up to but not including x1 painted in `v` over the full
    // height; by default the whole box.
    SizedGray box_now(uint8_t v, uint32_t x0 = 0, uint32_t x1 = 40) {
        return SizedGray{block(flat(40, 20, 100), x0, 0, x1, 20, v), 160, 90};
    }
    std::variant<int, AgentError> shows(std::function<void(Duration)> screen, Duration& took) {
        auto made = runner.watch(box);
        EXPECT_TRUE(std::holds_alternative<mcp::act::Watch>(made));
        // Throws if the watch was refused, since the EXPECT above reports this but does not stop.
        const mcp::act::Watch w = std::get<mcp::act::Watch>(made);
        // Installed after the watch is made, so the script cannot alter the picture that later
        // ones are compared with. A null script leaves the screen as it is.
        each = std::move(screen);
        auto [got, t] = drive(runner.shows_in(w));
        took = t;
        return got;
    }
};

TEST_F(Landing, TheWatchIsInHostPixelsAndRefusesWhatCannotBeChecked) {
    auto made = runner.watch(box);
    ASSERT_TRUE(std::holds_alternative<mcp::act::Watch>(made));
    EXPECT_EQ(std::get<mcp::act::Watch>(made).host, (mcp::engine::Box{40, 20, 80, 40}));
    EXPECT_EQ(engine.calls().back(), "gray v1 40,20,80,40 2560");

    struct Row {
        std::function<void()> setup;
        Rect box;
        std::string want;
    };
    // In the second row the right edge 161 is exclusive, so the last pixel is x = 160, one past a
    // screenshot 160 wide. In the third row the known screen size already differs, while in the
    // fourth just the fetched picture shows the new size.
    const std::vector<Row> rows{
        {[&] { state.shot_geometry.reset(); }, box,
         "bad_request: take a screenshot first: expect_change_in is in its pixels"},
        {[] {}, Rect{150, 80, 161, 90},
         "bad_request: expect_change_in: (160, 89) is outside the screenshot (160x90)"},
        {[&] { live.size.put(std::pair{320u, 180u}); }, box,
         "bad_request: the screen size changed since your screenshot: take a new one, then give "
         "expect_change_in in its pixels"},
        {[&] { engine.grays = {SizedGray{flat(40, 20, 100), 320, 180}}; }, box,
         "bad_request: the native picture changed its size since your screenshot: take a new one "
         "before expect_change_in"},
    };
    for (const Row& row : rows) {
        // Puts back the geometry that the first row removes. The live size is not part of SetUp,
        // so the next line clears it separately.
        SetUp();
        live.size.put(std::nullopt);
        row.setup();
        auto got = runner.watch(row.box);
        ASSERT_TRUE(std::holds_alternative<AgentError>(got)) << row.want;
        const auto& e = std::get<AgentError>(got);
        EXPECT_EQ(fmt::format("{}: {}", mcp::tools::name(e.code), e.message), row.want);
    }
}

// The one-second limit applies to the first sight of a change, not to the whole check: 900 ms plus
// 800 ms of standing gives 1700 ms, plus up to 10 ms for polling.
TEST_F(Landing, AChangeFirstSeenAt900msCountsOnceItStood800ms) {
    Duration took{};
    auto got = shows([&](Duration t) { if (t == 900ms) engine.show(2, base, box_now(250, 0, 10)); },
                     took);
    EXPECT_EQ(std::get<int>(got), 0);
    EXPECT_GE(took, 1700ms);
    EXPECT_LE(took, 1710ms);
}

TEST_F(Landing, NothingByOneSecondAndFlickerAreMisses) {
    Duration took{};
    // Verdict 1: nothing was seen, and the check ends at the one-second limit.
    EXPECT_EQ(std::get<int>(shows(nullptr, took)), 1);
    EXPECT_GE(took, 1000ms);
    EXPECT_LE(took, 1010ms);

    // A caret: shows at 100 ms, gone at 400 ms; the candidate falls under eight pixels.
    auto got = shows(
        [&](Duration t) {
            // The caret stands for 300 ms, short of the 800 ms required. Once it is gone the check
            // goes back to looking for a change and still ends by the same limit.
            if (t == 100ms) engine.show(3, base, box_now(250, 0, 10));
            if (t == 400ms) engine.show(4, base, box_now(100));
        },
        took);
    EXPECT_EQ(std::get<int>(got), 2);
    EXPECT_LE(took, 1010ms);

    // 20 by 20 gray pixels against the 40 by 20 of the watch: pictures of different sizes cannot
    // be compared pixel by pixel.
    got = shows([&](Duration t) { if (t == 100ms) engine.show(5, base, SizedGray{flat(20, 20, 100), 160, 90}); },
                took);
    EXPECT_EQ(std::get<int>(got), 3) << "the box's picture changed its size";
}

TEST_F(Landing, AMissFailsTheClickNamingBothBoxesAfterTheInputWent) {
    // Columns 0 to 3 and rows 6 to 8, which is [0,60,40,90] in pixels and lies outside the box.
    // The box's own picture stays flat, so the error can name both places.
    const Gray elsewhere = block(base, 0, 6, 4, 9, 250);
    each = [&](Duration t) { if (t == 50ms) engine.show(2, elsewhere, box_now(100)); };
    Click c = pointed(10, 70);
    c.expect_change_in = box;
    const Step step = run({Kind::LeftClick, c});
    EXPECT_EQ(said(step),
              "unexpected_focus: nothing changed inside expect_change_in [40, 20, 80, 40], the "
              "screen changed at [0,60,40,90]: the input went to another window or field, or "
              "missed. Nothing after it was sent. Look at the screenshot: see where it went before "
              "anything else, and tell the user if it may have done harm");
    // The move, the press and the release were already sent, so this failure reports a click that
    // happened and does not undo it.
    EXPECT_EQ(engine.take_events().size(), 3u);
}

TEST_F(Landing, ALandedChangeIsReported) {
    // Thumbnail cells 4 to 7 by 2 to 3 cover exactly the box 40, 20, 80, 40, so both pictures show
    // the same change.
    each = [&](Duration t) { if (t == 50ms) engine.show(2, block(base, 4, 2, 8, 4, 250), box_now(250)); };
    Click c = pointed(60, 30);
    c.expect_change_in = box;
    const Step step = run({Kind::LeftClick, c});
    ASSERT_TRUE(std::holds_alternative<Done>(step)) << said(step);
    EXPECT_EQ(std::get<Done>(step).object["landed"], true);
}

// A paste body: borrows the clipboard, sends Ctrl+V, and hands over the text to read back.
class Borrowed : public Landing {
  protected:
    mcp::act::Bodies with;
    // The text handed to the read-back step; empty as long as that step has not run.
    std::optional<std::string> read_back;
    void SetUp() override {
        Landing::SetUp();
        with.by_kind[static_cast<size_t>(Kind::Type)] =
            [](mcp::act::Runner& r, const Action&,
               const mcp::act::Context&) -> boost::asio::awaitable<Step> {
            // The body just leaves the user's text in the state; putting it back is the frame's
            // work after the input, because the paste needs "typed" on the clipboard until then.
            r.state.clip_restore = "the user's own text";
            r.engine.clip_text(r.view, "typed");
            // If the keys cannot be confirmed the body ends here with the error, and no text is
            // handed over for reading back.
            if (auto f = co_await r.keys_down_up({224, 25})) co_return std::move(*f);
            Done d;
            // Asks the frame to call `typed` with this text once the action is over.
            d.expect_text = "typed";
            co_return d;
        };
        with.typed = [this](mcp::act::Runner&, const std::string& text)
            -> boost::asio::awaitable<std::variant<json, AgentError>> {
            read_back = text;
            if (text == "typed" && mismatch)
                co_return AgentError{mcp::tools::ErrorCode::TextMismatch, "the field reads typo"};
            co_return json{{"checked", true}};
        };
    }
    // Off at first; a test turns it on to make the read-back fail for later runs.
    bool mismatch = false;
    std::vector<std::string> clip_texts() {
        std::vector<std::string> out;
        for (auto& c : engine.calls())
            if (c.starts_with("clip_text ")) out.push_back(c);
        return out;
    }
    // With `expecting` set, the paste also has to change the watched box, which fails as long as
    // no test script changes the screen.
    Action paste(bool expecting) {
        Action::Type t;
        t.text = "typed";
        if (expecting) t.expect_change_in = box;
        return {Kind::Type, t};
    }
};

TEST_F(Borrowed, TheUsersTextGoesBackWheneverTheHostTookTheInput) {
    // No change on the screen: the paste may still land, and the user's text is back.
    Step step = run(paste(false), with);
    ASSERT_TRUE(std::holds_alternative<Done>(step)) << said(step);
    EXPECT_EQ(std::get<Done>(step).object["changed"], false);
    // The object returned by the read-back is merged into the action's own result.
    EXPECT_EQ(std::get<Done>(step).object["checked"], true);
    EXPECT_EQ(read_back, "typed");
    // The order matters: the text to paste goes in first and the user's text replaces it
    // afterwards.
    EXPECT_EQ(clip_texts(), (std::vector<std::string>{"clip_text v1 typed",
                                                      "clip_text v1 the user's own text"}));
    EXPECT_FALSE(state.clip_restore);

    // The landing check fails: still put back.
    engine.take_calls();
    step = run(paste(true), with);
    EXPECT_EQ(mcp::tools::name(std::get<AgentError>(step).code), "unexpected_focus");
    EXPECT_EQ(clip_texts().back(), "clip_text v1 the user's own text");

    // The typed text differs: that failure comes before the missed landing.
    mismatch = true;
    // Both checks would fail in this run, and the reported error has to be the text mismatch.
    step = run(paste(true), with);
    EXPECT_EQ(said(step), "text_mismatch: the field reads typo");

    // Unconfirmed input: the paste may still come, so the user's text is not pasted after it.
    engine.take_calls();
    // From here on the scripted host no longer confirms input, so the key press in the paste body
    // fails.
    engine.acks = false;
    engine.ack(0);
    step = run(paste(false), with);
    EXPECT_EQ(mcp::tools::name(std::get<AgentError>(step).code), "host_not_responding");
    EXPECT_EQ(clip_texts(), (std::vector<std::string>{"clip_text v1 typed"}));
    // The saved text is dropped and not kept for later, so a following action cannot put it back
    // at a wrong moment.
    EXPECT_FALSE(state.clip_restore);
}

class Pointer : public Frame {};

TEST_F(Pointer, EachActionsEvents) {
    struct Row {
        Action action;
        Events want;
    };
    // The drag takes eight steps with whole-number division towards zero. Here x changes by -7:
    // step 1 gives 10 - 7/8 = 10, step 2 gives 10 - 14/8 = 9, and step 8 gives 3. This is why the
    // start point appears twice.
    Action::LeftClickDrag drag{Point{10, 5}, Point{3, 5}, std::nullopt, std::nullopt};
    // Over 16 by 8 pixels each of the eight steps moves 2 across and 1 down. The modifier goes
    // down before the button and comes up after it, so the whole drag is made with shift held.
    Action::LeftClickDrag shifted{Point{0, 0}, Point{16, 8}, std::string("shift"), std::nullopt};
    Click shift_click = pointed(1, 2);
    shift_click.text = "shift";
    // The order of the rows matters: the scroll to the left gives no point and uses 7 8, where the
    // row before it left the pointer. Down and left are negative wheel steps, up and right
    // positive. A click presses its modifier after the move, a scroll before it.
    const std::vector<Row> rows{
        {{Kind::LeftClickDrag, drag},
         {"move 10 5", "button 1 down 10 5", "move 10 5", "move 9 5", "move 8 5", "move 7 5",
          "move 6 5", "move 5 5", "move 4 5", "move 3 5", "button 1 up 3 5"}},
        {{Kind::LeftClickDrag, shifted},
         {"move 0 0", "key 225 down", "button 1 down 0 0", "move 2 1", "move 4 2", "move 6 3",
          "move 8 4", "move 10 5", "move 12 6", "move 14 7", "move 16 8", "button 1 up 16 8",
          "key 225 up"}},
        {{Kind::RightClick, pointed(1, 2)}, {"move 1 2", "button 3 down 1 2", "button 3 up 1 2"}},
        {{Kind::MiddleClick, shift_click},
         {"move 1 2", "key 225 down", "button 2 down 1 2", "button 2 up 1 2", "key 225 up"}},
        {{Kind::DoubleClick, pointed(1, 2)},
         {"move 1 2", "button 1 down 1 2", "button 1 up 1 2", "button 1 down 1 2",
          "button 1 up 1 2"}},
        {{Kind::Scroll, Action::Scroll{mcp::tools::Dir::Down, 3, Point{7, 8}, {}, {}}},
         {"move 7 8", "wheel 0 -3 7 8"}},
        {{Kind::Scroll, Action::Scroll{mcp::tools::Dir::Right, 2, Point{7, 8}, {}, "ctrl"}},
         {"key 224 down", "move 7 8", "wheel 2 0 7 8", "key 224 up"}},
        {{Kind::Scroll, Action::Scroll{mcp::tools::Dir::Left, 1, {}, {}, {}}},
         {"move 7 8", "wheel -1 0 7 8"}},
        {{Kind::Scroll, Action::Scroll{mcp::tools::Dir::Up, 4, Point{0, 0}, {}, {}}},
         {"move 0 0", "wheel 0 4 0 0"}},
    };
    for (const Row& row : rows) {
        const Step step = run(row.action);
        ASSERT_TRUE(std::holds_alternative<Done>(step)) << said(step);
        EXPECT_EQ(std::get<Done>(step).object["rescaled"], false);
        // Taking the events also empties the list, so each row is compared with its own events.
        EXPECT_EQ(engine.take_events(), row.want) << mcp::tools::name(row.action.kind);
    }
}

TEST_F(Pointer, PressAndReleaseNeedAPointerAndUseIt) {
    // No pointer position is known in a new session, so a press without a coordinate is refused
    // and sends nothing.
    EXPECT_EQ(said(run({Kind::LeftMouseDown, Action::LeftMouseDown{}})),
              "bad_request: give a coordinate");
    EXPECT_TRUE(engine.take_events().empty());
    run({Kind::MouseMove, Action::MouseMove{Point{20, 30}}});
    run({Kind::LeftMouseDown, Action::LeftMouseDown{}});
    // The press is remembered until its release; this list is what a later clean-up would use to
    // let go of the button.
    EXPECT_EQ(state.held_buttons, std::vector<uint32_t>{1});
    run({Kind::LeftMouseUp, Action::LeftMouseUp{}});
    EXPECT_EQ(engine.take_events(),
              (Events{"move 20 30", "button 1 down 20 30", "button 1 up 20 30"}));
    EXPECT_TRUE(state.held_buttons.empty());
}

TEST_F(Pointer, BadInputSendsNothing) {
    // Both points are valid, so the unknown modifier alone is the cause, and it has to be found
    // before the first move is sent.
    Action::LeftClickDrag drag{Point{0, 0}, Point{1, 1}, std::string("hyper"), std::nullopt};
    // The points at x = 500 and x = -1 lie beyond the two ends of the 160-pixel-wide screenshot.
    const std::vector<Action> rows{
        {Kind::LeftClickDrag, drag},
        {Kind::Scroll, Action::Scroll{mcp::tools::Dir::Up, 1, Point{500, 0}, {}, {}}},
        {Kind::Scroll, Action::Scroll{mcp::tools::Dir::Up, 1, {}, 1u, {}}},
        {Kind::MouseMove, Action::MouseMove{Point{-1, 0}}},
    };
    for (const Action& a : rows) {
        const Step step = run(a);
        EXPECT_TRUE(std::holds_alternative<AgentError>(step)) << said(step);
        // Refusing is not enough: a move or key press sent before the error was found would show
        // up here.
        EXPECT_TRUE(engine.take_events().empty()) << said(step);
    }
}

}  // namespace
}  // namespace runner_test
