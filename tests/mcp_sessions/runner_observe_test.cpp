// The actions that look and wait, in their frame on virtual time: screenshots and zooms in the
// latest screenshot's pixels, the display choice that voids them, the pointer position, waiting
// for the screen, and every answer of an element list.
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
using mcp::engine::Encoded;
using mcp::engine::Gray;
using mcp::engine::SizedGray;
using mcp::tools::Action;
using mcp::tools::Kind;
using mcp::tools::Rect;
using nlohmann::json;

// Gives an empty string for an AgentError, for a Done without blocks and for a first block that
// has no "text", such as an image. A wrong kind of answer then shows up as a failed comparison
// instead of an exception.
std::string first_text(const Step& s) {
    const auto* d = std::get_if<Done>(&s);
    if (!d || d->blocks.empty()) return "";
    return d->blocks.front().value("text", "");
}

class Observe : public RunnerFixture {
  protected:
    // The still screen of 16 × 9 grey pixels at level 100. Tests paint blocks over a copy of it,
    // so a difference from it is what counts as a change on screen.
    Gray base = flat(16, 9, 100);

    void SetUp() override {
        engine.show(1, base, SizedGray{flat(40, 20, 100), 1920, 1080});
        // The host is 1920 × 1080; screenshots come at 1366 × 768.
        engine.pictures = {Encoded{{1, 2, 3}, "image/jpeg", 1, 1920, 1080, 1366, 768}};
    }

    // Goes through the whole frame and not just the body of the action, so the answers include
    // what the frame adds around it, such as "changed" and "settled_ms" after a display switch.
    // The virtual time it took is dropped here; run_timed hands it out.
    Step run(const Action& a) {
        return drive(mcp::act::frame(runner, a, 0, false, mcp::act::bodies())).first;
    }
    Step run_timed(const Action& a, Duration& took) {
        auto [step, t] = drive(mcp::act::frame(runner, a, 0, false, mcp::act::bodies()));
        took = t;
        return step;
    }
    static Action zoom(Rect r) { return {Kind::Zoom, Action::Zoom{r, std::nullopt}}; }
    static Action display(mcp::tools::DisplaySel d) {
        return {Kind::SwitchDisplay, Action::SwitchDisplay{std::move(d), std::nullopt}};
    }
};

TEST_F(Observe, AScreenshotSetsTheGeometryThatZoomAndTheDisplaySwitchUse) {
    // This has to come before the first screenshot: state.shot_geometry is still empty, and
    // without it the pixels of the request have nothing to refer to.
    EXPECT_EQ(said(run(zoom({0, 0, 10, 10}))), "bad_request: take a screenshot first");

    const Step shot = run({Kind::Screenshot, Action::Screenshot{}});
    ASSERT_TRUE(std::holds_alternative<Done>(shot)) << said(shot);
    // A screenshot answers with an empty object. All it has to say is in its two blocks, the
    // caption first and the picture second.
    EXPECT_EQ(std::get<Done>(shot).object, json::object());
    ASSERT_EQ(std::get<Done>(shot).blocks.size(), 2u);
    EXPECT_EQ(first_text(shot),
              "Screenshot 1366x768 of 1920x1080. Coordinates: pixels of this image.");
    EXPECT_EQ(std::get<Done>(shot).blocks[1]["type"], "image");
    ASSERT_TRUE(state.shot_geometry);

    // Half the screenshot's left top quarter, as a PNG of the host's pixels, enlarged to the limit.
    engine.pictures = {Encoded{{9}, "image/png", 2, 1920, 1080, 1366, 768}};
    // Empties the log of calls, so that entry 0 below is the zoom's own capture and not the
    // screenshot's.
    engine.take_calls();
    const Step zoomed = run(zoom({0, 0, 683, 384}));
    ASSERT_TRUE(std::holds_alternative<Done>(zoomed)) << said(zoomed);
    // The size reported is that of the encoded picture, 1366 × 768, not of the 960 × 540 host
    // pixels it was made from.
    EXPECT_EQ(std::get<Done>(zoomed).object, (json{{"zoomed", {1366, 768}}}));
    EXPECT_EQ(std::get<Done>(zoomed).blocks.at(0)["mimeType"], "image/png");
    // The region goes over in host pixels with its far edges exclusive: 683 * 1920 / 1366 = 960
    // and 384 * 1080 / 768 = 540. The 1366 after it is the limit on the side of the picture.
    EXPECT_EQ(engine.calls().at(0), "capture v1 0,0,960,540 1366 1 0");
    // A one-pixel region, and a far corner before the near one, still give one pixel.
    engine.take_calls();
    // The far edges are exclusive, so this region's last pixel would be 682,383, before its first.
    // It is widened to one host pixel, 960 to 961 and 540 to 541, because a capture of no pixels
    // has no picture.
    run(zoom({683, 384, 683, 384}));
    EXPECT_EQ(engine.calls().at(0), "capture v1 960,540,961,541 1366 1 0");
    // The message names the last pixel inside the region, not its exclusive edge: 1367 - 1 = 1366
    // and 10 - 1 = 9. The columns of the screenshot run from 0 to 1365.
    EXPECT_EQ(said(run(zoom({0, 0, 1367, 10}))),
              "bad_request: (1366, 9) is outside the screenshot (1366x768)");
    // The geometry is still set and the region is valid, so the refusal comes from the missing
    // picture and not from the checks before it.
    engine.close("v1");
    EXPECT_EQ(said(run(zoom({0, 0, 10, 10}))), "session_closed: no picture");
}

// The number alternative is sent as it is, 0 included. A string goes out as "all" even when it
// holds digits, as the row with "3" shows.
TEST_F(Observe, SwitchingTheDisplaySendsItsNumberOrAllAndVoidsTheScreenshot) {
    struct Row {
        mcp::tools::DisplaySel display;
        std::string sent;
    };
    for (const Row& row : {Row{2u, "2"}, Row{std::string("all"), "all"},
                           Row{std::string("3"), "all"}, Row{0u, "0"}}) {
        // Set again for each row, because every switch clears it. Otherwise the check that it was
        // voided would pass from the second row on without proving anything.
        state.shot_geometry = ShotGeometry{1366, 768, 1920, 1080};
        // The check below expects exactly one control, so those of the row before must be gone
        // from the log.
        engine.take_calls();
        Duration took{};
        const Step step = run_timed(display(row.display), took);
        ASSERT_TRUE(std::holds_alternative<Done>(step)) << said(step);
        const json& r = std::get<Done>(step).object;
        EXPECT_EQ(r["display"], row.sent);
        // Nothing moved on screen: the settle looked for a change for two seconds.
        EXPECT_EQ(r["changed"], false);
        EXPECT_GE(took, 2000ms);
        EXPECT_EQ(controls(), (std::vector<std::string>{"control v1 display " + row.sent}));
        EXPECT_FALSE(state.shot_geometry);
        // Pixels of the old display mean nothing on the new one, so a zoom is refused just as
        // before the first screenshot.
        EXPECT_EQ(said(run(zoom({0, 0, 10, 10}))), "bad_request: take a screenshot first");
    }
}

TEST_F(Observe, TheCursorIsWhereThePointerWasSentInScreenshotPixels) {
    EXPECT_EQ(said(run({Kind::CursorPosition, Action::CursorPosition{}})),
              "bad_request: take a screenshot first");
    state.shot_geometry = ShotGeometry{1366, 768, 1920, 1080};
    // No pointer has been sent anywhere yet. With a screenshot at hand that reads as the top left
    // corner and is not an error.
    EXPECT_EQ(said(run({Kind::CursorPosition, Action::CursorPosition{}})),
              R"({"coordinate":[0,0]})");
    struct Row {
        std::pair<int32_t, int32_t> pointer;
        std::string want;
    };
    // Host pixels are scaled down and cut, not rounded: 1919 * 1366 / 1920 = 1365.3 gives 1365,
    // and 1 * 1366 / 1920 = 0.7 gives 0. Cutting also keeps the last host pixel inside the
    // screenshot.
    for (const Row& row :
         {Row{{960, 540}, "[683,384]"}, Row{{1919, 1079}, "[1365,767]"}, Row{{1, 1}, "[0,0]"}}) {
        state.pointer = row.pointer;
        const Step step = run({Kind::CursorPosition, Action::CursorPosition{}});
        EXPECT_EQ(std::get<Done>(step).object["coordinate"].dump(), row.want);
    }
    EXPECT_TRUE(engine.take_events().empty()) << "looking never sends input";
}

TEST_F(Observe, WaitingForTheScreen) {
    // An empty `want` means that settled_ms may vary within the window, so that row checks single
    // fields. The two durations bound the virtual time of the whole action, both ends included.
    struct Row {
        mcp::tools::Until until;
        std::function<void(Duration)> screen;
        std::string want;
        Duration at_least, at_most;
    };
    const Gray menu = block(base, 4, 2, 10, 6, 250);
    const std::vector<Row> rows{
        // A still screen is unchanged whichever was awaited, after the whole timeout.
        {mcp::tools::Until::Settled, nullptr, R"({"changed":false,"settled_ms":800})", 800ms,
         800ms},
        {mcp::tools::Until::Change, nullptr, R"({"changed":false,"settled_ms":800})", 800ms, 800ms},
        {mcp::tools::Until::Settled,
         [&](Duration t) {
             // The picture changes once, when the virtual clock stands at exactly 100 ms; steps
             // that jumped over that moment would leave the screen still. The answer then comes
             // after roughly 150 ms of rest, between 240 and 270 ms, far before the timeout of 800
             // ms.
             if (t == 100ms) engine.show(2, menu);
         },
         "", 240ms, 270ms},
        {mcp::tools::Until::Change,
         [&](Duration t) {
             // The whole screen flips between white and black every 20 ms and never rests. The
             // picture numbers start at 10, above the 1 shown before the row, and rise with each
             // flip: 10 at 0 ms, 11 at 20 ms.
             engine.show(static_cast<uint64_t>(10 + t / 20ms),
                         block(base, 0, 0, 16, 9, static_cast<uint8_t>((t / 20ms) % 2 ? 0 : 255)));
         },
         R"({"changed":true,"settled_ms":800,"still_changing":true})", 800ms, 810ms},
    };
    for (const Row& row : rows) {
        // Puts the still screen back, since the row before may have left a menu there, and the
        // first change is measured against what is on screen at the start.
        engine.show(1, base);
        each = row.screen;
        Duration took{};
        const Step step =
            run_timed({Kind::WaitFor, Action::WaitFor{row.until, uint64_t{800}}}, took);
        ASSERT_TRUE(std::holds_alternative<Done>(step)) << said(step);
        const json& r = std::get<Done>(step).object;
        // The row with the menu: it changed and came to rest before the timeout, so
        // "still_changing" is left out of the answer and not sent as false.
        if (row.want.empty()) {
            EXPECT_EQ(r["changed"], true);
            EXPECT_FALSE(r.contains("still_changing"));
        } else {
            EXPECT_EQ(r.dump(), row.want);
        }
        EXPECT_GE(took, row.at_least);
        EXPECT_LE(took, row.at_most);
        ASSERT_TRUE(state.last_thumb);
        // The runner's state keeps the same word as the answer, so both must agree in the rows
        // that never rest as well as in those that do.
        EXPECT_EQ(state.still_changing, r.contains("still_changing"));
        // The thumbnail kept is the screen as it is when the wait ends. Comparing the bytes also
        // catches one left over from the row before, which the check for presence would let
        // through.
        EXPECT_EQ(state.last_thumb->bytes, engine.thumb("v1", 192)->bytes);
    }
    // The last row's hook would go on painting pictures during the wait below.
    each = nullptr;
    engine.close("v1");
    // No timeout is given here. The end of the session ends the wait with an error instead of an
    // unchanged screen.
    EXPECT_EQ(said(run({Kind::WaitFor, Action::WaitFor{mcp::tools::Until::Change, {}}})),
              "session_closed: the session is over");
}

TEST_F(Observe, AWaitSleepsItsSeconds) {
    Duration took{};
    // A plain wait neither looks at the screen nor reports on it: the object stays empty and the
    // time is exactly the 1.5 s asked for.
    const Step step = run_timed({Kind::Wait, Action::Wait{1.5}}, took);
    EXPECT_EQ(said(step), "{}");
    EXPECT_EQ(took, 1500ms);
}

// Plays the host's side of an inspect. The hook set by ask() picks the requests out of the
// engine's calls and puts the answer into live.trees, where the runner waits for it. An empty
// `tree` is a host that never answers.
class Inspect : public Observe {
  protected:
    // The host answers each request with `tree` (its id filled in) once `after` has passed.
    std::optional<mcp::act::inspect::Tree> tree;
    Duration after = 50ms;
    // What follows "inspect? " in each request: the id and, when a region was given, a space and
    // its host pixels.
    std::vector<std::string> requests;

    Step ask(std::optional<Rect> region = std::nullopt) {
        engine.take_calls();
        requests.clear();
        // Runs as the clock advances and drains the engine's log each time, so a request is
        // recorded once. Tests must therefore look at `requests` and not at engine.calls() after
        // an ask.
        each = [this](Duration t) {
            for (const auto& c : engine.take_calls())
                if (c.starts_with("control v1 inspect? ")) requests.push_back(c.substr(20));
            if (tree && t >= after && !requests.empty()) {
                auto answer = *tree;
                // The id ties an answer to its request. std::stoull stops at the space before a
                // region, so both forms of the request give the bare id.
                answer.id = std::stoull(requests.back());
                live.trees.put({answer});
            }
        };
        return run({Kind::Inspect, Action::Inspect{region}});
    }

    // Builds an answer for a 1920 × 1080 host. Element number n is called Bn, and its box is 192 *
    // n wide and 108 high, so the boxes differ and divide evenly. The tab in the title is there to
    // show that the text replaces it with a space.
    static mcp::act::inspect::Tree answer(std::string status, size_t elements) {
        mcp::act::inspect::Tree t;
        t.status = std::move(status);
        t.width = 1920;
        t.height = 1080;
        t.app = "gedit";
        t.title = "notes\tdraft";
        for (size_t i = 0; i < elements; ++i)
            t.elements.push_back({"button",
                                  {},
                                  fmt::format("B{}", i + 1),
                                  "",
                                  0,
                                  {0, 0, 192 * static_cast<int32_t>(i + 1), 108}});
        return t;
    }
};

// No screenshot is taken in this test: listing the whole screen works without one, while a region
// needs it.
TEST_F(Inspect, EveryAnswerOfTheHost) {
    live.field_heard = true;
    struct Row {
        std::string status;
        size_t elements;
        std::string want;  // the failure, or the first line of the text
    };
    const std::string front = "gedit «notes draft»";
    const std::vector<Row> rows{
        {"ok", 2,
         "2 elements of " + front + ", boxes [x0,y0,x1,y1] in the latest screenshot's pixels:"},
        {"timeout", 1,
         "1 elements of " + front +
             ", boxes [x0,y0,x1,y1] in the latest screenshot's pixels; the app answered slowly: "
             "only part of them:"},
        {"ok", 0,
         "No elements in " + front +
             ": a virtual machine, a remote desktop, a game or a canvas draws its own. Use the "
             "screenshot and zoom."},
        {"empty", 0,
         "No elements in " + front +
             ": a virtual machine, a remote desktop, a game or a canvas draws its own. Use the "
             "screenshot and zoom."},
        {"none", 0, "No window is in front there: take a screenshot."},
        {"denied", 0,
         "Halvane there may not read the elements (no Accessibility permission on that Mac, UI "
         "Automation did not start on Windows, or no accessibility bus on Linux): use the "
         "screenshot and zoom, or ask the user to allow it there."},
        {"timeout", 0,
         front + " did not answer in time (it may hang): use the screenshot and zoom."},
        {"paused", 0,
         "paused_by_human: the person at the remote computer is using it right now; try again in "
         "a few seconds."},
        {"blocked", 0,
         "blocked_app: " + front +
             " is in front and agents may not use it; ask the user to switch away from it."},
        {"stranger", 0,
         "host_not_responding: the remote computer does not take you as its agent right now: try "
         "again"},
    };
    for (const Row& row : rows) {
        // Numbers from an earlier inspect, so that an answer which fails to clear them is noticed.
        state.refs = mcp::act::Refs{{{"old", {}, "", "", 0, {0, 0, 1, 1}}}, 1, 1, {}};
        tree = answer(row.status, row.elements);
        const Step step = ask();
        // Failures carry their code in front of the message and have no status. The other answers,
        // those without elements among them, are a Done that repeats the host's status.
        if (std::holds_alternative<AgentError>(step)) {
            EXPECT_EQ(said(step), row.want);
        } else {
            const std::string text = first_text(step);
            // When the text has no second line, find gives npos and substr takes all of it, so
            // one-line answers are compared whole.
            EXPECT_EQ(text.substr(0, text.find('\n')), row.want) << row.status;
            EXPECT_EQ(std::get<Done>(step).object["status"], row.status);
        }
        // The old numbers are gone whatever the answer; a listing brings its own.
        EXPECT_EQ(state.refs.has_value(), row.elements > 0) << row.status;
        // The kept elements are the host's own, with boxes in host pixels. Scaling to screenshot
        // pixels happens in what the agent reads.
        if (state.refs) EXPECT_EQ(state.refs->elements, tree->elements);
    }
}

TEST_F(Inspect, AListingNumbersTheElementsInScreenshotPixels) {
    // Half the host's size, so each box is halved in the listing: B1 from 192 × 108 to 96 × 54,
    // and B2 from 384 × 108 to 192 × 54.
    state.shot_geometry = ShotGeometry{960, 540, 1920, 1080};
    tree = answer("ok", 2);
    // What the host left out appears twice, as "cut" in the object and as "only part" in the text.
    tree->cuts = {"elements"};
    const Step step = ask();
    ASSERT_TRUE(std::holds_alternative<Done>(step)) << said(step);
    const json& r = std::get<Done>(step).object;
    EXPECT_EQ(r["count"], 2);
    EXPECT_EQ(r["cut"], (json{"elements"}));
    EXPECT_EQ(r["elements"][1]["box"], (json{0, 0, 192, 54}));
    const std::string text = first_text(step);
    EXPECT_NE(text.find("; only part ("), std::string::npos) << text;
    EXPECT_NE(text.find("\n[1] button «B1» [0,0,96,54]\n[2] button «B2» [0,0,192,54]\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with(
        R"(Click one by number: {"action": "left_click", "ref": 3}. A number holds until the screen changes there.)"))
        << text;
    ASSERT_TRUE(state.refs);
    // The host's size and the thumbnail of this moment are kept with the numbers. A later click by
    // number compares both to tell whether its element is out of date.
    EXPECT_EQ(state.refs->width, 1920u);
    EXPECT_EQ(state.refs->thumb.bytes, base.bytes);
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].find(' '), std::string::npos) << "no region: the id alone";
}

TEST_F(Inspect, ARegionIsSentInHostPixels) {
    EXPECT_EQ(said(ask(Rect{0, 0, 10, 10})),
              "bad_request: take a screenshot first: region is its pixels");
    state.shot_geometry = ShotGeometry{960, 540, 1920, 1080};
    // Checked by its last pixel, 961 - 1 = 960, which is one past the last column of a screenshot
    // 960 wide.
    EXPECT_EQ(said(ask(Rect{0, 0, 961, 10})),
              "bad_request: (960, 9) is outside the screenshot (960x540)");
    tree = answer("none", 0);
    ask(Rect{10, 20, 100, 200});
    ASSERT_EQ(requests.size(), 1u);
    // Twice 10,20,100,200 is 20,40,200,400. Unlike a capture, the request names the last pixel
    // inside, so the far corner goes over as 199,399.
    EXPECT_TRUE(requests[0].ends_with(" 20,40,199,399")) << requests[0];
}

TEST_F(Inspect, AHostThatNeverAnswersIsOutdatedOrNotResponding) {
    struct Row {
        bool heard;
        std::string code;
        Duration at;
    };
    // A host that was never heard to report a field is given up after 0.6 s as too old to know the
    // request. One that was heard gets 2.5 s, since there the silence more likely means that it is
    // busy.
    for (const Row& row :
         {Row{false, "host_outdated", 600ms}, Row{true, "host_not_responding", 2500ms}}) {
        live.field_heard = row.heard;
        // Without a tree the hook records the request and stays silent.
        tree.reset();
        // ask() drops the duration of its drive, so the time is read from the virtual clock around
        // it.
        const auto start = clock.now();
        const Step step = ask();
        const Duration took = clock.now() - start;
        ASSERT_TRUE(std::holds_alternative<AgentError>(step));
        EXPECT_EQ(std::string(mcp::tools::name(std::get<AgentError>(step).code)), row.code);
        EXPECT_GE(took, row.at);
        EXPECT_LE(took, row.at + 15ms);
    }
    // An answer after 0.6 s still counts from a host known to read fields.
    live.field_heard = true;
    tree = answer("none", 0);
    // One second lies between the two limits, so this answer arrives because field_heard is set.
    after = 1s;
    EXPECT_EQ(first_text(ask()), "No window is in front there: take a screenshot.");
}

}  // namespace
}  // namespace runner_test
