// The session pill over the fake shell: showing, updating, hiding, the indicator check, the
// window's place and its unfolding, through the commands as the pages call them.
#include "windows_fixture.h"

#include <boost/asio/co_spawn.hpp>

#include "app/pill_geometry.h"

namespace {

using nlohmann::json;
using windows_test::WindowsOnFakeShell;

class SessionPill : public WindowsOnFakeShell {
  protected:
    // The main window is shown first because a first show of the pill is expected to minimize it.
    SessionPill() {
        window("main")->show();
        // The geometry is the process's; a new window resets it, and these tests start without.
        shell.destroy_window("pill");
    }
    shell::headless::FakeReply show(const json& payload) {
        // The payload travels as JSON text inside the arguments, not as an object, so the command
        // has to parse it itself.
        return invoke("main", "show_session_pill", {{"payload", payload.dump()}});
    }
    // What an assistance session's start does to the pill, run to its end.
    void prepare(const std::string& id) {
        // Atomic, because the completion handler runs on a runtime thread while this thread polls
        // it.
        std::atomic<bool> done{false};
        // The coroutine runs on the runtime, while main-thread steps run only when this thread
        // calls run_due, so waiting without the loop below could block for good. The handler
        // ignores the exception it is given: a throw also counts as done.
        boost::asio::co_spawn(runtime.executor(), session_pill::prepare(desktop->pill(), id),
                              [&done](const std::exception_ptr&) { done = true; });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < end) {
            if (executor.run_due() == 0) std::this_thread::yield();
        }
        // A fatal check in a helper returns from the helper only, so the calling test would still
        // go on.
        ASSERT_TRUE(done);
    }
};

TEST_F(SessionPill, AFirstShowBuildsThePillTopCentreAndMinimizesMain) {
    // The quote and the closing script tag would break out of the script if the name were pasted
    // into it as text.
    const json data = {{"name", "Ann \"</script>"}, {"since", "2026-01-01T00:00:00Z"}};
    ASSERT_TRUE(show(data).ok);
    auto* pill = window("pill");
    ASSERT_NE(pill, nullptr);
    EXPECT_TRUE(pill->is_visible());
    EXPECT_FALSE(pill->is_focused());
    EXPECT_TRUE(window("main")->is_minimized());
    // The peer's name reaches the page as the init global's value, never as script text.
    EXPECT_EQ(pill->page().globals().at("__BRELLIX_PILL__"), data);
    // Centred on a screen 1920 wide: (1920 - 76) / 2 = 922, and 40 from the top.
    EXPECT_EQ(pill->outer_position(), (shell::Point{(1920 - 76) / 2, 40}));
    EXPECT_EQ(pill->inner_size(), (shell::Size{76, 80}));
    const auto& o = pill->options();
    EXPECT_TRUE(o.transparent && o.always_on_top && o.all_workspaces && o.excluded_from_capture);
    EXPECT_FALSE(o.focused || o.decorations || o.resizable || o.shadow);
    EXPECT_EQ(events("pill", "control://visible").size(), 1u);
}

TEST_F(SessionPill, AShowWhileVisibleSendsDataOnlyAndAHiddenPillReturnsWhereItWasLeft) {
    ASSERT_TRUE(show({{"name", "Ann"}}).ok);
    auto* main = window("main");
    main->unminimize();
    ASSERT_TRUE(show({{"name", "Bob"}}).ok);
    // Main is minimized only when the pill goes from hidden to visible, so an update leaves a
    // restored main window alone.
    EXPECT_FALSE(main->is_minimized());
    EXPECT_EQ(events("pill", "pill://data"), std::vector<std::string>{R"({"name":"Bob"})"});
    EXPECT_EQ(events("pill", "control://visible").size(), 1u);

    auto* pill = window("pill");
    // Stands for the user dragging the pill; the place must survive the hide and the next show.
    pill->set_position({100, 200});
    EXPECT_TRUE(invoke("main", "hide_session_pill").ok);
    EXPECT_FALSE(pill->is_visible());
    EXPECT_FALSE(main->is_minimized());
    // Hiding a pill that is already hidden is a success, so callers need not track its state.
    EXPECT_TRUE(invoke("main", "hide_session_pill").ok);

    ASSERT_TRUE(show({{"name", "Cy"}}).ok);
    EXPECT_EQ(window("pill"), pill);
    EXPECT_TRUE(pill->is_visible());
    EXPECT_EQ(pill->outer_position(), (shell::Point{100, 200}));
    EXPECT_TRUE(main->is_minimized());
    // Bob's and Cy's data came by event; Ann's went in through the init global when the window was
    // built.
    EXPECT_EQ(events("pill", "pill://data").size(), 2u);
}

// The page loads while the session waits for a helper; the helper's data reaches it by event when
// the pill shows, also for a pill an earlier session left hidden.
TEST_F(SessionPill, AnAssistanceStartMakesThePillHiddenAndTheShowHandsItTheData) {
    // Builds the window with just the assistance id as its data, and neither shows it nor
    // minimizes main.
    prepare("as-1");
    auto* pill = window("pill");
    ASSERT_NE(pill, nullptr);
    EXPECT_FALSE(pill->is_visible());
    EXPECT_FALSE(window("main")->is_minimized());
    EXPECT_EQ(pill->page().globals().at("__BRELLIX_PILL__"), json({{"assistanceId", "as-1"}}));
    EXPECT_EQ(pill->outer_position(), (shell::Point{(1920 - 76) / 2, 40}));
    EXPECT_TRUE(events("pill", "control://visible").empty());

    const json data = {{"assistanceId", "as-1"}, {"name", "Ann"}};
    ASSERT_TRUE(show(data).ok);
    EXPECT_EQ(window("pill"), pill);
    EXPECT_TRUE(pill->is_visible());
    EXPECT_EQ(events("pill", "pill://data"), std::vector<std::string>{data.dump()});
    EXPECT_EQ(events("pill", "control://visible").size(), 1u);

    EXPECT_TRUE(invoke("main", "hide_session_pill", {{"assistanceId", "as-1"}}).ok);
    // An existing hidden pill is reused: it stays hidden and is sent nothing, so the count of data
    // events is still one below.
    prepare("as-2");
    EXPECT_EQ(window("pill"), pill);
    EXPECT_FALSE(pill->is_visible());
    EXPECT_EQ(events("pill", "pill://data").size(), 1u);
    const json next = {{"assistanceId", "as-2"}, {"name", "Bob"}};
    ASSERT_TRUE(show(next).ok);
    EXPECT_TRUE(pill->is_visible());
    EXPECT_EQ(events("pill", "pill://data").back(), next.dump());
}

TEST_F(SessionPill, AStaleIndicatorNeitherShowsNorHides) {
    indicator_ok = false;
    // The check runs before the window is built, so a stale show fails and leaves no pill behind.
    EXPECT_EQ(show({{"assistanceId", "as-1"}}).value, "session-indicator-stale");
    EXPECT_EQ(window("pill"), nullptr);
    {
        // The check's callback writes this list under the same mutex and may run on another
        // thread.
        std::lock_guard hold(mutex);
        ASSERT_FALSE(checks.empty());
        // The flag tells the check which way the call goes: false for a show, true for a hide.
        EXPECT_EQ(checks.back(), (std::pair<std::optional<std::string>, bool>{"as-1", false}));
    }
    indicator_ok = true;
    // An id that is not a string does not make the show fail while the check agrees.
    ASSERT_TRUE(show({{"assistanceId", 7}}).ok);
    indicator_ok = false;
    // Unlike a stale show, a stale hide is answered as a success, but the pill stays visible. A
    // late hide from an ended session thus cannot take away the pill of a newer one.
    EXPECT_TRUE(invoke("main", "hide_session_pill", {{"assistanceId", "as-1"}}).ok);
    EXPECT_TRUE(window("pill")->is_visible());
    {
        std::lock_guard hold(mutex);
        EXPECT_EQ(checks.back(), (std::pair<std::optional<std::string>, bool>{"as-1", true}));
    }
    indicator_ok = true;
    EXPECT_TRUE(invoke("main", "hide_session_pill", {{"assistanceId", "as-1"}}).ok);
    EXPECT_FALSE(window("pill")->is_visible());
}

TEST_F(SessionPill, APayloadThatIsNoJsonChangesNothing) {
    const auto r = invoke("main", "show_session_pill", {{"payload", "{\"name\":"}});
    EXPECT_FALSE(r.ok);
    // The JSON parser's own message is passed on to the caller.
    EXPECT_NE(r.value.get<std::string>().find("parse error"), std::string::npos);
    // Parsing comes before any window work, so there is neither a pill nor a minimized main
    // window.
    EXPECT_EQ(window("pill"), nullptr);
    EXPECT_FALSE(window("main")->is_minimized());
}

TEST_F(SessionPill, ResizeUnfoldsAroundTheDotAndFoldsBack) {
    EXPECT_EQ(invoke("main", "pill_resize", {{"open", true}}).value, "no pill window");
    ASSERT_TRUE(show({{"name", "Ann"}}).ok);
    const json open = invoke("pill", "pill_resize", {{"open", true}}).value;
    // The dot at 922, 76 wide, has its centre at 960. The open bar of 540 keeps that centre: 960 -
    // 270 = 690.
    EXPECT_EQ(open, json({{"anchor", "centre"}, {"width", 540}, {"dotInset", 16}}));
    auto* pill = window("pill");
    EXPECT_EQ(pill->inner_size(), (shell::Size{540, 80}));
    EXPECT_EQ(pill->outer_position(), (shell::Point{690, 40}));
    // Unfolding again gives the same answer and does not shift the bar a second time.
    EXPECT_EQ(invoke("pill", "pill_resize", {{"open", true}}).value, open);
    const json folded = invoke("pill", "pill_resize", {{"open", false}}).value;
    EXPECT_EQ(folded, json({{"anchor", "centre"}, {"width", 76}, {"dotInset", 16}}));
    // Folding returns the dot to 922, the place it was unfolded from.
    EXPECT_EQ(pill->outer_position(), (shell::Point{922, 40}));
    EXPECT_EQ(pill->inner_size(), (shell::Size{76, 80}));
}

TEST_F(SessionPill, InputRegionsOnlyFromThePill) {
    ASSERT_TRUE(show({{"name", "Ann"}}).ok);
    const json rects = json::array({json::array({16, 10, 44, 44, 22})});
    EXPECT_EQ(invoke("main", "pill_input_region", {{"rectangles", rects}}).value,
              "only the pill may shape its input region");
    EXPECT_TRUE(invoke("pill", "pill_input_region", {{"rectangles", rects}}).ok);
    EXPECT_EQ(window("pill")->input_region(),
              (std::vector<shell::RoundedRect>{{{16, 10, 44, 44}, 22}}));
    // The JSON library holds NAN as a float, so checking that the member is a number is not enough
    // to refuse it.
    EXPECT_EQ(invoke("pill", "pill_input_region", {{"rectangles", json::array({json::array(
                                                                    {0, 0, 1, 1, NAN})})}})
                  .value,
              "invalid input region");
}

}  // namespace
