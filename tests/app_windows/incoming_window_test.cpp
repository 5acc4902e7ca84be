// The request window over the fake shell: registering requests, the window's steps on the main
// thread, the page's reports and size, clears, and the main window's own report.
#include "windows_fixture.h"

namespace {

using nlohmann::json;
using windows_test::WindowsOnFakeShell;

// The extra members are merged into the inner request and replace defaults of the same name. The
// times beside the request stay as they are, so a deadline given through extra sits inside it
// while the outer one remains null.
json info(const std::string& req, json extra = json::object()) {
    json request = {{"req", req}, {"viewer_name", "Ann"}, {"sas", "123456"},
                    {"awaiting_show", true}, {"secret_member", "dropped"}};
    request.update(extra);
    return {{"request", request}, {"rotating", true}, {"received_at", 1000}, {"deadline_at", nullptr}};
}

class IncomingWindow : public WindowsOnFakeShell {
  protected:
    incoming_window::Presenter& presenter() { return desktop->presenter(); }
    // Asks as the window's own page does. The answer is the current request's data, or null after
    // a clear.
    json ready() { return invoke("incoming", "incoming_window_ready").value; }
};

// Both requests are registered before any main-thread step runs. A's step then finds its revision
// displaced, so only B reaches the page, under revision 2.
TEST_F(IncomingWindow, AThenBBeforeTheMainThreadRunsBuildsOnlyB) {
    EXPECT_FALSE(presenter().request_incoming(info("A")));
    EXPECT_FALSE(presenter().request_incoming(info("B")));
    run_main();
    auto* w = window("incoming");
    ASSERT_NE(w, nullptr);
    const json& global = w->page().globals().at("__BRELLIX_INCOMING__");
    EXPECT_EQ(global["request"]["req"], "B");
    // The revision travels as text, because numbers in page script are exact only up to 2^53 and a
    // 64-bit count can go beyond that.
    EXPECT_EQ(global["window_revision"], "2");
    EXPECT_EQ(global["request"]["window_revision"], "2");
    // A member the window does not know is left out before the data reaches the page.
    EXPECT_FALSE(global["request"].contains("secret_member"));
    EXPECT_EQ(global["rotating"], true);
    // Building does not show the window; it stays hidden until the page reports its card as laid
    // out.
    EXPECT_FALSE(w->is_visible());
    const auto& o = w->options();
    EXPECT_TRUE(o.transparent && o.always_on_top && o.all_workspaces && o.excluded_from_capture);
    EXPECT_FALSE(o.focused || o.decorations || o.resizable || o.visible);
    EXPECT_EQ(w->inner_size(), (shell::Size{468, 620}));
    // A new window gets its data through the init global, so no data event is sent as well.
    EXPECT_TRUE(events("incoming", "incoming://data").empty());
}

TEST_F(IncomingWindow, BadIdsChangeNothingAndTheQueueAndTimesAreKept) {
    presenter().request_incoming(info("A", {{"queue_size", 10}, {"deadline_at", 5000}}));
    run_main();
    const json first = ready();
    // The queue length is read from inside the request here and capped, so 10 becomes 3.
    EXPECT_EQ(first["queued"], 3);
    EXPECT_EQ(first["deadline_at"], 5000);
    for (const std::string& bad : {std::string(), std::string(513, 'x')}) {
        // The result is false for accepted ids too, so the refusal shows in the next two checks:
        // nothing was posted to the main thread, and the page's data is the same.
        EXPECT_FALSE(presenter().request_incoming(info(bad)));
        EXPECT_EQ(executor.run_due(), 0u);
        EXPECT_EQ(ready(), first);
    }
    // The same request again with other times: the first ones win.
    auto later = info("A", {{"received_at", 9999}, {"deadline_at", 7777}});
    // This count sits beside the request instead of inside it. A count that is given replaces the
    // kept one, so 3 becomes 1.
    later["queued"] = 1;
    presenter().request_incoming(later);
    run_main();
    const json second = ready();
    EXPECT_EQ(second["received_at"], 1000);
    EXPECT_EQ(second["deadline_at"], 5000);
    EXPECT_EQ(second["queued"], 1);
    EXPECT_EQ(second["window_revision"], "2");
    // The window rendered the same request: it was given the data without being hidden.
    EXPECT_EQ(events("incoming", "incoming://data").size(), 1u);
}

TEST_F(IncomingWindow, ThePresentReportRevealsOnceAndReportsTheShowingOnce) {
    presenter().request_incoming(info("A"));
    run_main();
    // These texts are refused before any comparison with the current revision: "0001" is 1 as a
    // number and still does not read.
    for (const char* bad : {"0001", "+1", "x", ""}) {
        const auto r = invoke("incoming", "incoming_window_present", {{"windowRevision", bad}});
        EXPECT_EQ(r.value, "invalid incoming revision") << bad;
    }
    // Revision 1 is the right one, so it is the calling window that gets this refused.
    EXPECT_EQ(invoke("main", "incoming_window_present", {{"windowRevision", "1"}}).value,
              "not the incoming window");
    // A well-formed revision that is not the current one gets a different answer from a malformed
    // one.
    EXPECT_EQ(invoke("incoming", "incoming_window_present", {{"windowRevision", "2"}}).value,
              "request-gone");
    // The second report for the same revision is answered as a success but does nothing more,
    // which is why one visible event and one "A@1" are expected below.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(invoke("incoming", "incoming_window_present", {{"windowRevision", "1"}}).ok);
        run_main();
    }
    auto* w = window("incoming");
    EXPECT_TRUE(w->is_visible());
    EXPECT_TRUE(w->is_focused());
    EXPECT_EQ(events("incoming", "control://visible").size(), 1u);
    EXPECT_EQ(reported, std::vector<std::string>{"A@1"});
    EXPECT_TRUE(presenter().presentation_current("A", "1"));
    // The number matches, but "01" is not the accepted spelling of 1.
    EXPECT_FALSE(presenter().presentation_current("A", "01"));
}

TEST_F(IncomingWindow, ClearsActOnlyForTheirOwnRequestAndRevision) {
    presenter().request_incoming(info("A"));
    run_main();
    invoke("incoming", "incoming_window_present", {{"windowRevision", "1"}});
    run_main();
    auto* w = window("incoming");
    // B is not the current request, so closing for it leaves A's window showing.
    presenter().close_for("B");
    run_main();
    EXPECT_TRUE(w->is_visible());
    // The clear is posted, then a newer request comes before it runs: the late clear does
    // nothing, and the new request keeps the window hidden until its card is laid out.
    presenter().close_for("A");
    presenter().request_incoming(info("C"));
    run_main();
    EXPECT_FALSE(w->is_visible());
    EXPECT_EQ(ready()["request"]["req"], "C");
    // Clears draw from the same counter as requests: A took 1, the clear took 2 and C took 3.
    invoke("incoming", "incoming_window_present", {{"windowRevision", "3"}});
    run_main();
    EXPECT_TRUE(w->is_visible());
    // This close names no request, so it clears whichever one is current.
    presenter().close();
    run_main();
    EXPECT_FALSE(w->is_visible());
    EXPECT_EQ(ready(), nullptr);
}

// The width stays 468 whatever is asked. The height is held between 200 and 1000 and loses its
// fraction, so 333.7 gives 333 and -1 gives 200.
TEST_F(IncomingWindow, ResizeClampsTheHeight) {
    EXPECT_EQ(invoke("main", "incoming_resize", {{"height", 300}}).value, "no request window");
    presenter().request_incoming(info("A"));
    run_main();
    for (const auto& [asked, got] : std::vector<std::pair<double, int>>{
             {50, 200}, {5000, 1000}, {333.7, 333}, {-1, 200}}) {
        EXPECT_TRUE(invoke("incoming", "incoming_resize", {{"height", asked}}).ok);
        EXPECT_EQ(window("incoming")->inner_size(), (shell::Size{468, got})) << asked;
    }
}

TEST_F(IncomingWindow, TheMainWindowReportsOnlyWhileItIsShownAndFocused) {
    // Registers a request that the main window will show itself. The returned copy gains a
    // revision and a received time, which the page needs for its later report.
    const json request = presenter().prepare_foreground({{"req", "F"}, {"awaiting_show", true}});
    EXPECT_EQ(request["window_revision"], "1");
    EXPECT_TRUE(request.contains("received_at"));
    // An id that cannot be registered comes back unchanged, without a revision.
    EXPECT_EQ(presenter().prepare_foreground({{"req", ""}}), json({{"req", ""}}));
    const json args = {{"req", "F"}, {"windowRevision", "1"}};
    auto* main = window("main");
    main->show();
    main->minimize();
    // Id and revision both match here; the minimized window alone makes the report fail.
    EXPECT_EQ(invoke("main", "incoming_request_presented", args).value, "request-gone");
    main->unminimize();
    main->set_focus();
    // The window is now shown and focused, so only the wrong revision is left to refuse.
    EXPECT_EQ(invoke("main", "incoming_request_presented",
                     {{"req", "F"}, {"windowRevision", "2"}}).value,
              "request-gone");
    EXPECT_TRUE(invoke("main", "incoming_request_presented", args).ok);
    // One entry shows that neither refused report was passed on.
    EXPECT_EQ(awaited, std::vector<std::string>{"F@1"});
}

TEST_F(IncomingWindow, InputRegionsOnlyFromTheirOwnWindow) {
    presenter().request_incoming(info("A"));
    run_main();
    const json good = json::array({json::array({16, 16, 436, 300, 18})});
    EXPECT_EQ(invoke("main", "incoming_input_region", {{"rectangles", good}}).value,
              "only the incoming window may shape its input region");
    // The dispatcher turns this down by window label before the command runs, hence the different
    // wording from the refusal above.
    EXPECT_EQ(invoke("incoming", "pill_input_region", {{"rectangles", good}}).value,
              "Command pill_input_region not allowed in window incoming");
    json many = json::array();
    // Each of the 17 rectangles is valid alone, so only their number can be the reason for the
    // refusal.
    for (int i = 0; i < 17; ++i) many.push_back(json::array({0, 0, 1, 1, 0}));
    // In turn: a negative width, four numbers instead of five, a text where a number belongs, and
    // too many rectangles.
    for (const json& bad : {json::array({json::array({0, 0, -1, 1, 0})}),
                            json::array({json::array({0, 0, 1, 1})}),
                            json::array({json::array({0, 0, 1, "1", 0})}), many}) {
        EXPECT_EQ(invoke("incoming", "incoming_input_region", {{"rectangles", bad}}).value,
                  "invalid input region")
            << bad;
    }
    // None of the refused lists left a partial region behind.
    EXPECT_FALSE(window("incoming")->input_region());
    const auto r = invoke("incoming", "incoming_input_region", {{"rectangles", good}});
    EXPECT_TRUE(r.ok) << r.value;
    EXPECT_EQ(window("incoming")->input_region(),
              (std::vector<shell::RoundedRect>{{{16, 16, 436, 300}, 18}}));
}

}  // namespace
