// Where the runner's clicks land: screenshot pixels to host pixels, element numbers, the
// screenshot it takes, the layout it puts back, and the click's events.
#include <fmt/format.h>

#include "runner_fixture.h"

namespace runner_test {
namespace {

using mcp::act::AgentError;
using mcp::act::HostPoint;
using mcp::act::ShotGeometry;
using mcp::tools::Click;
using Events = std::vector<std::string>;

// Puts either outcome into one string, so that a table can hold points and refusals alike. This
// overload is for to_host, whose refusal is a bare message; the one below takes the runner's
// errors and puts their code in front.
std::string shown(const std::variant<HostPoint, std::string>& p) {
    if (auto* s = std::get_if<std::string>(&p)) return *s;
    const auto& h = std::get<HostPoint>(p);
    return fmt::format("{} {}{}", h.x, h.y, h.rescaled ? " rescaled" : "");
}

std::string shown(const std::variant<HostPoint, AgentError>& p) {
    if (auto* e = std::get_if<AgentError>(&p))
        return fmt::format("{}: {}", mcp::tools::name(e->code), e->message);
    const auto& h = std::get<HostPoint>(p);
    return fmt::format("{} {}{}", h.x, h.y, h.rescaled ? " rescaled" : "");
}

// The text of a click names the modifiers to hold, such as "shift"; nothing is typed from it.
Click click_at(int64_t x, int64_t y, std::optional<std::string> text = std::nullopt) {
    Click c;
    c.coordinate = mcp::tools::Point{x, y};
    c.text = std::move(text);
    return c;
}

TEST(ToHost, ScalesRoundsAndStaysInsideThePicture) {
    struct Row {
        ShotGeometry shot;
        uint32_t w, h;
        int64_t x, y;
        std::string want;
    };
    // The first row needs the clamp: 999 * 400 / 1000 = 399.6 would round to 400, one past the
    // last host column. The fifth was taken of a 4 × 4 host that is now 6 × 6, so 1 * 6 / 4 = 1.5
    // becomes 2 and the point is marked as rescaled. A host size of zero, in the last row, gives 0
    // 0 and not a negative point.
    const std::vector<Row> rows{
        {{1000, 10, 400, 10}, 400, 10, 999, 0, "399 0"},
        {{1000, 10, 400, 10}, 400, 10, 1000, 0, "(1000, 0) is outside the screenshot (1000x10)"},
        {{1000, 10, 400, 10}, 400, 10, -1, 0, "(-1, 0) is outside the screenshot (1000x10)"},
        {{1366, 768, 1920, 1080}, 1920, 1080, 683, 384, "960 540"},
        {{4, 4, 4, 4}, 6, 6, 1, 1, "2 2 rescaled"},  // 1.5 rounds away from zero
        {{1366, 768, 1920, 1080}, 0, 0, 5, 5, "0 0 rescaled"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(shown(mcp::act::to_host(r.shot, r.w, r.h, r.x, r.y)), r.want)
            << r.x << "," << r.y;
}

class Points : public RunnerFixture {};

TEST_F(Points, CoordinatesNeedAScreenshotAndFollowTheHostSize) {
    // With neither a screenshot nor a size from the host, the picture counts as 1 × 1, so the
    // sizes are never zero here.
    EXPECT_EQ(runner.pic_now(), (std::pair<uint32_t, uint32_t>{1, 1}));
    EXPECT_EQ(shown(runner.point(mcp::tools::Point{1, 1})),
              "bad_request: take a screenshot first: coordinates are its pixels");
    EXPECT_EQ(shown(runner.point(std::nullopt)), "bad_request: give a coordinate");
    // Without a coordinate the click goes where the pointer was last sent. That is already in host
    // pixels, so it needs no screenshot.
    state.pointer = {7, 8};
    EXPECT_EQ(shown(runner.point(std::nullopt)), "7 8");

    state.shot_geometry = ShotGeometry{1366, 768, 1920, 1080};
    EXPECT_EQ(runner.pic_now(), (std::pair<uint32_t, uint32_t>{1920, 1080}));
    EXPECT_EQ(shown(runner.point(mcp::tools::Point{683, 384})), "960 540");
    // The size the host reports takes the place of the one in the screenshot's geometry. At 1366 ×
    // 768 the point maps onto itself, and it is marked because the size is no longer the 1920 ×
    // 1080 of the screenshot.
    live.size_said("1366x768");
    EXPECT_EQ(shown(runner.point(mcp::tools::Point{683, 384})), "683 384 rescaled");
    // The bounds remain those of the screenshot, which is what the agent sees, whatever size the
    // host has now.
    EXPECT_EQ(shown(runner.point(mcp::tools::Point{1366, 0})),
              "bad_request: (1366, 0) is outside the screenshot (1366x768)");
}

TEST_F(Points, ElementNumbersPointAtTheCentreUnlessStale) {
    EXPECT_EQ(shown(mcp::act::inspect::point(runner, 1)),
              "bad_request: no element numbers yet: inspect first");
    mcp::act::Refs refs;
    // The centre of this box is 15.5, 12.5 and is cut to 15 12, which still lies inside it.
    refs.elements.push_back({"button", {}, "OK", "", 0, {10, 10, 21, 15}});
    refs.width = 100;
    refs.height = 100;
    // Ten by ten for a host of 100 × 100: one thumbnail pixel stands for 10 × 10 host pixels.
    refs.thumb = {std::vector<uint8_t>(100, 0), 10, 10};
    state.refs = refs;
    live.size_said("100x100");
    // Numbers start at 1 and there is one element, so 2 is past the end. The message gives the
    // range that would have worked.
    EXPECT_EQ(shown(mcp::act::inspect::point(runner, 2)),
              "bad_request: no element 2: the last inspect numbered 1..1; inspect again");
    EXPECT_EQ(shown(mcp::act::inspect::point(runner, 1)), "15 12");

    // A tiny box still compares the one thumbnail pixel under it.
    auto changed = refs.thumb;
    // Row 1, column 1 of a thumbnail 10 wide, where the box's corner at 10,10 falls. Going from 0
    // to 200 is far more than noise.
    changed.bytes[1 * 10 + 1] = 200;
    engine.thumbs = {changed};
    EXPECT_EQ(shown(mcp::act::inspect::point(runner, 1)),
              "stale_ref: element 1 is out of date: the screen changed where it was (button «OK»). "
              "Nothing was sent: inspect again");
    // The changed thumbnail is still in place, yet the answer speaks of the size: that is checked
    // first, as boxes and thumbnails of two sizes cannot be compared.
    live.size_said("200x100");
    EXPECT_EQ(shown(mcp::act::inspect::point(runner, 1)),
              "stale_ref: element 1 is out of date: the screen size changed since inspect. "
              "Nothing was sent: inspect again");
}

TEST_F(Points, TheScreenshotRecordsItsGeometry) {
    // The engine has no picture yet, so this must run before one is set. It comes back as an error
    // and not as an empty image.
    auto failed = runner.shot(std::nullopt);
    ASSERT_TRUE(std::holds_alternative<AgentError>(failed));
    EXPECT_EQ(std::get<AgentError>(failed).message, "no picture yet");

    mcp::engine::Encoded e;
    e.bytes = {1, 2, 3};
    e.mime = "image/jpeg";
    e.width = 1366;
    e.height = 768;
    e.source_width = 1920;
    e.source_height = 1080;
    engine.pictures = {e};
    engine.take_calls();
    auto taken = runner.shot(800);
    ASSERT_FALSE(std::holds_alternative<AgentError>(taken));
    const auto& [image, caption] = std::get<0>(taken);
    EXPECT_EQ(caption, "Screenshot 1366x768 of 1920x1080. Coordinates: pixels of this image.");
    EXPECT_EQ(image["type"], "image");
    EXPECT_EQ(state.shot_geometry->host_width, 1920u);
    // The limit asked for is remembered, although the picture itself came back 1366 wide: the fake
    // engine hands out what it was given.
    EXPECT_EQ(state.max_side, 800u);
    // The picture's source size also becomes the known size of the host, so later points are
    // scaled to it even if the host never reported one.
    EXPECT_EQ(live.size.get(), (std::pair<uint32_t, uint32_t>{1920, 1080}));
    // A capture without a region, marked "-", and then one thumbnail. The whole list is compared,
    // so an extra call would fail as well.
    EXPECT_EQ(engine.calls(), (Events{"capture v1 - 800 0 80", "thumb v1 192"}));
}

TEST_F(Points, TheLayoutPutBackIsNumberedApartAndSentOnce) {
    // Nothing is remembered yet, so this sends nothing. The third call sends nothing either,
    // because the second one used up layout_before.
    runner.layout_back();
    state.layout_before = "ru";
    runner.layout_back();
    runner.layout_back();
    const auto c = controls();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_TRUE(c[0].starts_with("control v1 layout-set ru "));
    // The last word is the request's number. Starting at 2^40, it cannot meet the small numbers of
    // ordinary requests, so an answer to one is not taken for an answer to the other.
    EXPECT_GE(std::stoull(c[0].substr(c[0].rfind(' ') + 1)), uint64_t{1} << 40);
}

TEST_F(Points, SlowApplicationsAreKnownExceptOnAMac) {
    live.front.put(mcp::act::Front{"Notepad.exe", "x"});
    EXPECT_TRUE(runner.lags());
    // The front application stays the same, so the Mac flag alone turns the answer around.
    state.mac = true;
    EXPECT_FALSE(runner.lags());
}

TEST_F(Points, ClicksMoveThenPressWithTheirModifiers) {
    state.shot_geometry = ShotGeometry{1366, 768, 1920, 1080};
    struct Row {
        Click click;
        uint32_t button, count;
        Events want;
    };
    // The pointer moves once and then each click is a full press and release at that point, three
    // pairs for a count of 3. A modifier goes down after the move and comes up after the last
    // release, so it covers the clicks and is not left held.
    const std::vector<Row> rows{
        {click_at(683, 384), 1, 3,
         {"move 960 540", "button 1 down 960 540", "button 1 up 960 540", "button 1 down 960 540",
          "button 1 up 960 540", "button 1 down 960 540", "button 1 up 960 540"}},
        {click_at(0, 0, "shift"), 3, 1,
         {"move 0 0", "key 225 down", "button 3 down 0 0", "button 3 up 0 0", "key 225 up"}},
    };
    for (const Row& row : rows) {
        auto [got, took] = drive(runner.click(row.click, row.button, row.count));
        ASSERT_TRUE(std::holds_alternative<nlohmann::json>(got));
        EXPECT_EQ(std::get<nlohmann::json>(got), (nlohmann::json{{"rescaled", false}}));
        EXPECT_EQ(engine.take_events(), row.want);
    }
    auto [bad, t] = drive(runner.click(click_at(1, 1, "hyper"), 1, 1));
    ASSERT_TRUE(std::holds_alternative<AgentError>(bad));
    EXPECT_EQ(mcp::tools::name(std::get<AgentError>(bad).code), "bad_request");
    // The modifiers are checked before anything is sent: a click refused for "hyper" does not even
    // move the pointer.
    EXPECT_TRUE(engine.take_events().empty());
}

}  // namespace
}  // namespace runner_test
