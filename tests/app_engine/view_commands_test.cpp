// The viewer commands on viewer contexts with their session up on the simulated network: what
// an unknown view and bad arguments answer, the main-loop steps that act only on the view they
// looked up, the overlays' focus rule, statistics, controls, options and failed saves.
#include <cmath>

#include "engine/native/view_commands.h"
#include "open_view_fixture.h"
#include "overlay_focus_cases.h"
#include "pixel_video.h"

namespace {

using nlohmann::json;

// The fixture adds two things to an open-views bench: one entry point for commands and a main
// window the test can change. Commands answer at once, while their visible effect is a step posted
// to the main loop, so the tests call run_posted() before looking at the picture's record.
class ViewCommands : public apptest::OpenViews {
  protected:
    // view_command gives an optional around a Result: the outer one says whether the name is a
    // view command, the inner one is the answer. An unknown name fails the test here but still
    // yields an error Result, so the caller's .error() has something to read.
    engine::Result<json> command(const std::string& name, const json& args) {
        auto out = engine::view_command(binding, name, args, main_window);
        EXPECT_TRUE(out.has_value()) << name;
        return out ? std::move(*out) : engine::Result<json>(engine::Error{"not a view command"});
    }

    // Two different empties matter here: nullopt means there is no main window, while a held
    // nullptr is a window without a usable handle. The lambda below reads this member on every
    // call, so a test can change it between commands.
    std::optional<void*> window_handle = &window;
    engine::MainWindow main_window = [this] { return window_handle; };
};

TEST_F(ViewCommands, AViewThatIsNotOpenAnswersNoSuchSessionAndQueuesNothing) {
    const json rect = {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}};
    // Every call is complete and well typed, so the id lookup is the step left to fail.
    const std::pair<const char*, json> calls[] = {
        {"engine_focus", {{"id", "gone"}}},
        {"engine_stats", {{"id", "gone"}}},
        {"engine_control", {{"id", "gone"}, {"key", "k"}, {"value", "v"}}},
        {"engine_surface", {{"id", "gone"}, {"rect", rect}}},
        {"engine_files_cancel", {{"id", "gone"}, {"save", 3}}},
        {"engine_session_options", {{"id", "gone"}, {"viewOnly", true}}},
    };
    for (const auto& [name, args] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(command(name, args).error(), "no such session");
    }
    EXPECT_TRUE(app.posted.empty());
    // An empty optional is how view_command declines a name, which differs from an error answer.
    EXPECT_FALSE(engine::view_command(binding, "engine_connect", json::object(), main_window));
}

TEST_F(ViewCommands, ArgumentsAreReadByName) {
    open("v1", make_viewer());
    struct Case {
        const char* name;
        json args;
        const char* error;
    };
    // Each row is wrong in one field, and the error must name that field. The row without width
    // has a fractional y of 2.5, which must pass. 4294967296 is 2^32, one more than an unsigned
    // 32-bit number holds, so it is refused rather than wrapped to 0. A 1 does not count as true,
    // nor 1.5 as a whole number.
    const Case cases[] = {
        {"engine_stats", json::object(), "missing field `id`"},
        {"engine_stats", {{"id", 7}}, "invalid type for field `id`"},
        {"engine_control", {{"id", "v1"}, {"value", "v"}}, "missing field `key`"},
        {"engine_surface",
         {{"id", "v1"}, {"rect", {{"x", 1}, {"y", 2.5}, {"height", 3}}}},
         "missing field `width`"},
        {"engine_surface",
         {{"id", "v1"},
          {"rect", {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}, {"radii", {1}}}}},
         "invalid type for field `radii`"},
        {"engine_overlays",
         {{"holes", {{{"x", 1}, {"y", 1}, {"width", 1}, {"height", 1}}}}, {"dim", false}},
         "missing field `radius`"},
        {"engine_overlays", {{"holes", json::array()}}, "missing field `dim`"},
        {"engine_files_save", {{"id", "v1"}, {"offer", -1}}, "invalid type for field `offer`"},
        {"engine_files_save",
         {{"id", "v1"}, {"offer", 4294967296}},
         "invalid type for field `offer`"},
        {"engine_files_cancel", {{"id", "v1"}}, "missing field `save`"},
        {"engine_session_options",
         {{"id", "v1"}, {"smooth", 1.5}},
         "invalid type for field `smooth`"},
        {"engine_session_options",
         {{"id", "v1"}, {"viewOnly", 1}},
         "invalid type for field `viewOnly`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(command(c.name, c.args).error(), c.error);
    }
    // Bad arguments are refused before any effect. That holds for engine_files_save too, although
    // its later failures do emit an event.
    EXPECT_TRUE(app.posted.empty());
    EXPECT_TRUE(app.events.empty());
}

TEST_F(ViewCommands, TheSurfacePlacesThePictureAndHidesItWithoutARectangle) {
    open("v1", make_viewer());
    const json rect = {
        {"x", 10}, {"y", 20.5}, {"width", 300}, {"height", 200}, {"radii", {1, 2, 3, 4}}};
    // Success is a JSON null inside the Result, so value() is compared with nullptr.
    ASSERT_EQ(command("engine_surface", {{"id", "v1"}, {"rect", rect}}).value(), nullptr);
    EXPECT_FALSE(record().shown);  // nothing until the main loop runs the step
    EXPECT_EQ(run_posted(), 1u);
    EXPECT_TRUE(record().shown);
    EXPECT_EQ(record().window, &window);
    EXPECT_EQ(record().frame.x, 10);
    // The half pixel survives, so the rectangle must not pass through integers on its way to the
    // widget.
    EXPECT_EQ(record().frame.y, 20.5);
    EXPECT_EQ(record().frame.w, 300);
    EXPECT_EQ(record().frame.h, 200);
    // A missing rect is a valid request to hide the picture, unlike a rect with a field missing.
    ASSERT_EQ(command("engine_surface", {{"id", "v1"}}).value(), nullptr);
    run_posted();
    EXPECT_FALSE(record().shown);
}

TEST_F(ViewCommands, MainLoopStepsLeaveAViewClosedOrReplacedMeanwhileAlone) {
    const json shown = {{"id", "v1"},
                        {"rect", {{"x", 0}, {"y", 0}, {"width", 100}, {"height", 100}}}};
    // Round one closes the view before its step runs. Round two also opens another viewer under
    // the same id, so a step that looked up "v1" again by name would show the wrong picture.
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced);
        open("v1", make_viewer());
        ASSERT_EQ(command("engine_surface", shown).value(), nullptr);
        close("v1");
        if (replaced) open("v1", make_viewer());
        // The step is still in the queue and runs, so it has to notice by itself that its view is
        // gone.
        EXPECT_EQ(run_posted(), 1u);
        for (size_t i = 0; i < records_.size(); ++i) EXPECT_FALSE(record(i).shown) << i;
    }
    // Without a main window nothing is queued; a window that is no toolkit window shows nothing.
    window_handle.reset();
    EXPECT_EQ(command("engine_surface", shown).error(), "no main window");
    EXPECT_TRUE(app.posted.empty());
    // Assigning nullptr to an optional pointer stores a null pointer in it and does not empty it,
    // so the command gets past the "no main window" check and queues its step.
    window_handle = nullptr;
    ASSERT_EQ(command("engine_surface", shown).value(), nullptr);
    run_posted();
    // Round one made record 0 and round two records 1 and 2, so index 2 is the view that is still
    // open.
    EXPECT_FALSE(record(2).shown);
}

TEST_F(ViewCommands, OnlyTheLatestOverlaysCallGivesTheFocusBackAndNeverWhenDimmed) {
    zv* v = shown_and_up();
    open("v1", v);
    for (const apptest::OverlaysCase& c : apptest::overlays_focus_cases()) {
        SCOPED_TRACE(c.calls.size());
        record().focused = false;
        // All calls of a case are queued before the loop runs any, so a step can find that a later
        // call has overtaken it.
        for (const apptest::OverlaysCall& call : c.calls)
            ASSERT_EQ(command("engine_overlays", apptest::overlays_args(call)).value(), nullptr);
        // Overtaken steps run as well, so the count equals the number of calls even where they
        // leave the focus alone.
        EXPECT_EQ(run_posted(), c.calls.size());
        EXPECT_EQ(record().focused, c.focused);
        // A call replaces the list of holes: however many calls a case makes, one hole remains.
        EXPECT_EQ(desk::view_globals().holes.size(), 1u);
    }
    ASSERT_EQ(command("engine_overlays", {{"holes", json::array()}, {"dim", false}}).value(),
              nullptr);
    run_posted();
    EXPECT_TRUE(desk::view_globals().holes.empty());
}

TEST_F(ViewCommands, FocusGoesToThePictureOfTheViewLookedUp) {
    zv* v = shown_and_up();
    open("v1", v);
    record().focused = false;
    ASSERT_EQ(command("engine_focus", {{"id", "v1"}}).value(), nullptr);
    // The command has answered but the focus has not moved, because widgets are touched from the
    // main loop step.
    EXPECT_FALSE(record().focused);
    run_posted();
    EXPECT_TRUE(record().focused);
}

TEST_F(ViewCommands, StatisticsNameThePathAndAnswerNonFiniteNumbersAsNull) {
    struct Case {
        uint32_t relay, lan;
        double rtt;
        const char* path;
    };
    // The relay flag wins over the lan flag: 1 and 1 give "relay", 0 and 1 give "lan", and two
    // zeros give "direct". The round trip times cover a finite number, NaN and infinity.
    for (const Case c : {Case{1, 1, 12.5, "relay"}, Case{0, 1, NAN, "lan"},
                         Case{0, 0, INFINITY, "direct"}, Case{1, 0, 3, "relay"}}) {
        EngineStats st{};
        st.relay = c.relay;
        st.lan = c.lan;
        st.rtt_ms = c.rtt;
        st.loss = 0.25;
        st.frames_shown = 9;
        st.packets_lost = 2;
        st.recoveries = 1;
        // JSON has no NaN, so this rate must come out as null in every case.
        st.delivery_rate_kbps = -NAN;
        const json out = engine::stats_object(st);
        EXPECT_EQ(out["path"], c.path);
        EXPECT_EQ(out["rtt_ms"], std::isfinite(c.rtt) ? json(c.rtt) : json(nullptr));
        EXPECT_EQ(out["recv_kbps"], nullptr);
        // Comparing the whole text also catches an extra or a renamed key. The expected text is
        // parsed and dumped again so that both sides have the same key order and spacing.
        EXPECT_EQ(out.dump(), json::parse(R"({"frames":9,"loss_rate":0.25,"lost":2,"path":")" +
                                          std::string(c.path) +
                                          R"(","recoveries":1,"recv_kbps":null,"rtt_ms":)" +
                                          out["rtt_ms"].dump() + "}")
                                  .dump());
    }
    open("v1", shown_and_up());
    EXPECT_EQ(command("engine_stats", {{"id", "v1"}}).value()["path"], "direct");
}

TEST_F(ViewCommands, AControlGoesToTheHostUnlessItHoldsANul) {
    open("v1", shown_and_up());
    // The explicit lengths keep the NUL bytes; built from the bare literals, the strings would end
    // before them. In "ab\0c" the NUL is at index 2, in the one-byte value at index 0, and the
    // errors report those positions.
    const std::string nul_key("ab\0c", 4), nul_value("\0", 1);
    EXPECT_EQ(command("engine_control", {{"id", "v1"}, {"key", nul_key}, {"value", "v"}}).error(),
              "nul byte found in provided data at position: 2");
    EXPECT_EQ(command("engine_control", {{"id", "v1"}, {"key", "k"}, {"value", nul_value}}).error(),
              "nul byte found in provided data at position: 0");
    ASSERT_EQ(command("engine_control", {{"id", "v1"}, {"key", "k"}, {"value", "v"}}).value(),
              nullptr);
    run(50'000);
    EXPECT_EQ(host_controls("k", "v"), 1);
    // "ab" and the empty value are what a C string cut at the NUL would have sent. Zero of both
    // shows that the refused calls did not reach the host in shortened form.
    EXPECT_EQ(host_controls("ab", "v"), 0);
    EXPECT_EQ(host_controls("k", ""), 0);
}

TEST_F(ViewCommands, SessionOptionsChangeOnlyWhatIsGiven) {
    zv* v = make_viewer();
    open("v1", v);
    // Scroll is stored in thousandths, so 2 becomes 2000. The three checks after it show that the
    // options left out keep their values.
    ASSERT_EQ(command("engine_session_options", {{"id", "v1"}, {"scroll", 2}}).value(), nullptr);
    EXPECT_EQ(v->scroll_milli.load(), 2000);
    EXPECT_EQ(v->view_only.load(), 0);
    EXPECT_EQ(v->game_mouse.load(), 1);
    EXPECT_EQ(v->smoothing.load(), 0);
    // The second call leaves scroll out, and the 2000 from the first must still be there
    // afterwards. The smooth value is not stored as given: 7 reads back as 8.
    ASSERT_EQ(command("engine_session_options",
                      {{"id", "v1"}, {"viewOnly", true}, {"gameMouse", false}, {"smooth", 7}})
                  .value(),
              nullptr);
    exec_.run_due();
    EXPECT_EQ(v->view_only.load(), 1);
    EXPECT_EQ(v->game_mouse.load(), 0);
    EXPECT_EQ(v->smoothing.load(), 8);  // the strongest
    EXPECT_EQ(v->scroll_milli.load(), 2000);
}

TEST_F(ViewCommands, AFailedSaveAnswersItsTextAndEmitsAFailedTransferWithItsOwnNumber) {
    open("v1", make_viewer());  // no session: the native save refuses with -20
    struct Case {
        shell::Folder downloads;
        const char* id;
        std::string error;
        int code;
    };
    // The native codes -20 and -22 are reported as 20 and 22, and an unknown id shares 20. A
    // folder that cannot be found or whose path holds a NUL gives 23. In "/tmp/a\0b" six
    // characters come before the NUL, hence position 6.
    const Case cases[] = {
        {shell::Folder::at(folders_root.path()), "gone", "no such session", 20},
        {shell::Folder::at(folders_root.path()), "v1", "not saved (-20)", 20},
        {shell::Folder::at(""), "v1", "not saved (-22)", 22},
        {shell::Folder::failed("the home folder is unknown"), "v1", "the home folder is unknown",
         23},
        {shell::Folder::at(std::string("/tmp/a\0b", 8)), "v1",
         "nul byte found in provided data at position: 6", 23},
    };
    // The counter is global to the process and other tests may have used it, so the expected
    // numbers start from its present value.
    int32_t expected_save = engine::view_counters::FAILED_SAVE.load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        app.events.clear();
        // The downloads folder belongs to the app object, so each case gets its own. The binding
        // keeps the same engine, which is why "v1" is still found, and the event lands in
        // with_folder rather than in app.
        apptest::FakeApp with_folder({{}, {}, {}, c.downloads});
        engine::Binding b{with_folder, engine, services};
        auto saved =
            engine::view_command(b, "engine_files_save", {{"id", c.id}, {"offer", 1}}, main_window);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->error(), c.error);
        ASSERT_EQ(with_folder.events.size(), 1u);
        EXPECT_EQ(with_folder.events[0].second["id"], c.id);
        // The event carries its value as JSON text inside a string, so it has to be parsed once
        // more.
        const json value = json::parse(with_folder.events[0].second["value"].get<std::string>());
        // Failed saves count downwards, one number each: from a start of S the five cases take S
        // to S-4 and leave the counter at S-5.
        EXPECT_EQ(value.dump(), json({{"error", c.code},
                                      {"got", 0},
                                      {"save", expected_save--},
                                      {"state", "failed"},
                                      {"total", 0}})
                                    .dump());
    }
    EXPECT_EQ(expected_save, engine::view_counters::FAILED_SAVE.load());
    EXPECT_LT(expected_save, -4);
}

}  // namespace
