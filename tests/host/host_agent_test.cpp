// The host's agent on virtual time: the agent's controls through the host context, the watch's
// reports, the person here pausing and stopping the agent, the focused field, the element tree
// and the layout switch as the agent's viewer hears of them.
#include <memory>
#include <optional>
#include <string>

#include "host_sim.h"
#include "platform/headless/accessibility.h"
#include "platform/headless/keyboard_layouts.h"
#include "platform/headless/person_watch.h"

namespace hosttest {
namespace {

// The front window a test sets.
class FrontFacts final : public platform::DesktopFacts {
  public:
    platform::KeyFacts keys() const override {
        // Linux with the X11 key set is what turns an injected usage 4 into "key 38" in the input
        // events below.
        return {platform::kOsLinux, platform::KeyCodeSet::kX11};
    }
    std::optional<platform::FrontWindow> front_window() const override { return front; }
    std::optional<platform::FrontWindow> front;
};

platform::FrontWindow window(const char* app, const char* title, int pid,
                             std::vector<std::string> names = {}) {
    platform::FrontWindow w;
    w.app = app;
    w.title = title;
    w.pid = pid;
    w.names = std::move(names);
    return w;
}

// The fixture keeps its own pointer to each fake it gives the host, so a test can change what the
// host will read, or see what it did, while the session runs.
class AgentHost : public HostSim {
  protected:
    AgentHost() {
        facts->front = window("org.example.Editor", "Notes", 42);
        layouts->state.layouts = {{"us", "en"}, {"ru", "ru"}};
        layouts->state.current = 0;
        // A hook that swaps these four parts into the platform; it is set in the constructor so
        // that it is in place before session() calls start_host().
        adjust_platform = [this](desk::HostPlatform& p) {
            p.facts = facts;
            p.accessibility = access;
            p.layouts = layouts;
            p.person = person;
        };
    }

    // A host with a session up and the picture captured (the tree's rectangles need it).
    void session() {
        start_host();
        bring_up();
        // A failed ASSERT here leaves only this helper; the test that called it goes on.
        ASSERT_TRUE(run_until([&] { return screen->running(); }, 100 * kMs));
    }
    void send(const char* name, const char* value) {
        zn_ep_send_control(viewer, name, value);
        // Virtual time has to pass for the host to get the control and for its answer to come
        // back, so callers can check right after this.
        run(20 * kMs);
    }
    void agent(const char* name) {
        send("agent", name);
        // With the 20 ms from send() that makes 320 ms, in which the watch has made its first
        // reports.
        run(300 * kMs);
    }
    bool told(const char* name, const std::string& value) {
        return viewer_seen.has_control(name, value);
    }
    // The element tree texts the viewer got.
    std::vector<std::string> trees() const {
        std::vector<std::string> out;
        for (const auto& [kind, data] : viewer_seen.blobs) {
            if (kind == 6) out.emplace_back(data.begin(), data.end());
        }
        return out;
    }

    std::shared_ptr<FrontFacts> facts = std::make_shared<FrontFacts>();
    std::shared_ptr<platform::headless::HeadlessAccessibility> access =
        std::make_shared<platform::headless::HeadlessAccessibility>();
    std::shared_ptr<platform::headless::HeadlessKeyboardLayouts> layouts =
        std::make_shared<platform::headless::HeadlessKeyboardLayouts>();
    std::shared_ptr<platform::headless::HeadlessPersonWatch> person =
        std::make_shared<platform::headless::HeadlessPersonWatch>();
};

TEST_F(AgentHost, AnAgentStartsTheWatchWhichReportsItsFactsAndTheSessionEndStopsIt) {
    session();
    agent("Claude");
    EXPECT_TRUE(told("agent-state", "ok"));
    EXPECT_EQ(app.agents, std::vector<std::string>{"Claude"});
    EXPECT_TRUE(person->running());
    EXPECT_TRUE(told("front", "org.example.Editor\tNotes"));
    // The layout on now comes first, then the whole list, both by language: "us" is reported as
    // "en".
    EXPECT_TRUE(told("layout-now", "en en,ru"));
    EXPECT_TRUE(logged("an AI agent drives: Claude"));

    // A new front window is reported on a later tick, once.
    facts->front = window("org.example.Mail", "Inbox", 43);
    run(600 * kMs);
    // One report from the agent's start and one for the new window; the later looks within the 600
    // ms find the same window and add none.
    EXPECT_EQ(controls("front").size(), 2u);

    bring_down();
    run(50 * kMs);
    EXPECT_EQ(app.agents, (std::vector<std::string>{"Claude", ""}));
    EXPECT_FALSE(person->running());
    EXPECT_EQ(person->stops, 1);
}

TEST_F(AgentHost, ForbiddingAgentsTellsTheAgentAndStopsTheWatch) {
    session();
    agent("Claude");
    ASSERT_TRUE(person->running());
    zh_set_allow_agents(host, 0);
    run(50 * kMs);
    EXPECT_EQ(controls("agent-state").back(), "disabled");
    EXPECT_FALSE(person->running());
    EXPECT_EQ(app.agents.back(), "");
    agent("Other");  // not taken while forbidden
    EXPECT_EQ(controls("agent-state").back(), "disabled");
    EXPECT_FALSE(person->running());
}

TEST_F(AgentHost, ABlockedFrontApplicationIsToldAndItsInputDropped) {
    session();
    agent("Claude");
    // Any of the application's names puts it on the list.
    facts->front = window("Seahorse-Window", "Passwords", 44, {"Seahorse-Window", "seahorse"});
    run(300 * kMs);
    // The state names the window's app. The front window is looked at again without being asked,
    // so going back to the editor brings "ok" with no word from the viewer.
    EXPECT_TRUE(told("agent-state", "blocked Seahorse-Window"));
    inject(key(4, true));
    run(10 * kMs);
    EXPECT_TRUE(input->events.empty());
    facts->front = window("org.example.Editor", "Notes", 42);
    run(300 * kMs);
    EXPECT_EQ(controls("agent-state").back(), "ok");
}

TEST_F(AgentHost, ThePersonsKeyPausesTheAgentAndTheStopKeyEndsTheSession) {
    session();
    person->press_stop_key();  // no agent: nothing happens
    // Longer than the 200 ms a stop takes to close the session, so a stop that did count would
    // show here.
    run(300 * kMs);
    EXPECT_TRUE(host_up());
    agent("Claude");
    person->press_key();
    person->press_key();  // extends the pause without a second message
    run(10 * kMs);
    EXPECT_EQ(controls("agent-state"), (std::vector<std::string>{"ok", "paused 5000"}));
    inject(key(4, true));
    inject(key(4, false));  // a key going up is still posted
    run(10 * kMs);
    // The key down is dropped by the pause, while the release goes through, so a key held when the
    // pause began cannot stay down.
    EXPECT_EQ(input->events, std::vector<std::string>{"key 38 up"});
    // The pause runs 5000 ms from the last press; the other 300 ms leave room for the tick that
    // reports its end.
    run(5300 * kMs);
    EXPECT_EQ(controls("agent-state").back(), "resumed");

    person->press_stop_key();
    run(10 * kMs);
    EXPECT_EQ(controls("agent-state").back(), "stopped");
    EXPECT_TRUE(host_up());  // the close waits 200 ms
    EXPECT_TRUE(run_until([&] { return !host_up(); }, 500 * kMs));
    EXPECT_TRUE(logged("the person here stopped the agent (Ctrl+Alt+Shift+Q): the session ends"));
}

TEST_F(AgentHost, TheViewersStopChordIsNotPassedOnWhileAnAgentDrives) {
    session();
    agent("Claude");
    // The modifiers go down one by one before Q completes the chord, so they have been passed on
    // already and only Q can be held back.
    for (uint32_t usage : {224u, 226u, 225u, 20u}) inject(key(usage, true));  // Ctrl Alt Shift Q
    run(10 * kMs);
    EXPECT_EQ(input->events.size(), 3u);  // the modifiers only
    EXPECT_TRUE(logged("the stop combo from the viewer is not passed on"));
    EXPECT_TRUE(host_up());
}

TEST_F(AgentHost, ThePersonsPointerPausesOnlyAwayFromWhereTheHostPutItAndAfterItSettled) {
    session();
    agent("Claude");
    inject(at(320, 180));  // the host moves the pointer
    run(10 * kMs);
    ASSERT_TRUE(input->events.size() >= 1);
    const platform::ScreenPoint put = input->at;
    person->at = platform::ScreenPoint{put.x + 3, put.y - 3};  // within the slack
    run(600 * kMs);
    EXPECT_EQ(controls("agent-state"), std::vector<std::string>{"ok"});
    // The 600 ms before this gave the pointer time to settle; now it is 40 off instead of 3, which
    // counts as the person's hand.
    person->at = platform::ScreenPoint{put.x + 40, put.y};
    run(300 * kMs);
    EXPECT_EQ(controls("agent-state").back(), "paused 5000");
}

TEST_F(AgentHost, FieldAnswersCarryTheIdAndNothingForABlockedApplication) {
    session();
    platform::FocusedField f;
    f.role = "edit";
    f.label = "Name";
    f.has_value = true;
    f.sel_start = 3;
    f.sel_len = 0;
    f.length = 3;
    f.value = "abc";
    access->field = f;
    send("field?", "7");
    EXPECT_TRUE(told("field-done", "7\t"));  // no agent: nothing is read
    EXPECT_TRUE(access->fields_asked.empty());

    agent("Claude");
    send("field?", "8 more");
    // After the id, the tab-separated parts include the role, then 3+0 for sel_start and sel_len,
    // the length 3, and at the end the label and the value.
    EXPECT_TRUE(told("field-done", "8\tedit\t-\t3+0\t3\t0\tName\tabc"));
    EXPECT_EQ(access->fields_asked.back(), 42);
    EXPECT_TRUE(told("field", "edit\t-\t3+0\t3\t0\tName\tabc"));  // the watch's own report

    facts->front = window("org.keepassxc.KeePassXC", "Vault", 45);
    run(300 * kMs);
    // Taken after the blocked window has been noticed, since the watch reads the field on its own
    // too; from here on the count must stand still.
    const size_t asked = access->fields_asked.size();
    // A request without a number is answered under id 0.
    send("field?", "");
    EXPECT_TRUE(told("field-done", "0\t"));
    EXPECT_EQ(access->fields_asked.size(), asked);
}

TEST_F(AgentHost, InspectSendsTheTreeOrTheRefusingStatus) {
    session();
    send("inspect?", "5");
    ASSERT_EQ(trees().size(), 1u);
    EXPECT_EQ(trees()[0], "5\toff\t0x0\t0\t-\t\t\n");
    send("inspect?", "x1");  // not a request
    EXPECT_EQ(trees().size(), 1u);

    agent("Claude");
    auto tree = std::make_shared<platform::headless::HeadlessElementTree>();
    platform::ElementFacts ok;
    ok.role = "button";
    ok.name = "OK";
    ok.x = 10;
    ok.y = 10;
    ok.width = 100;
    ok.height = 20;
    tree->add(0, ok);
    access->tree = tree;
    send("inspect?", "8");
    ASSERT_EQ(trees().size(), 2u);
    const std::string text = trees()[1];
    EXPECT_EQ(text.rfind("8\tok\t", 0), 0u) << text;
    EXPECT_NE(text.find("\t1\t-\torg.example.Editor\tNotes\n"), std::string::npos) << text;
    EXPECT_NE(text.find("0\tbutton\t-\t"), std::string::npos) << text;
    EXPECT_TRUE(tree->held.empty());

    access->window = platform::WindowWalk::denied;
    send("inspect?", "9");
    ASSERT_EQ(trees().size(), 3u);
    EXPECT_EQ(trees()[2].rfind("9\tdenied\t", 0), 0u);
}

TEST_F(AgentHost, LayoutSetIsAnsweredWhenTheSwitchIsSeenOrItsTimeIsUp) {
    session();
    send("layout-set", "ru");  // no agent: answered at once, nothing switched
    // The answer is the layout on now, the list, and the request's id, which is 0 when none was
    // given.
    EXPECT_TRUE(told("layout-done", "en en,ru 0"));
    EXPECT_TRUE(layouts->selected.empty());

    agent("Claude");
    send("layout-set", "ru 9");
    run(300 * kMs);
    EXPECT_EQ(layouts->selected, std::vector<int>{1});
    EXPECT_TRUE(told("layout-done", "ru en,ru 9"));
    EXPECT_TRUE(logged("the agent asked for layout ru: switched"));

    // The fake now takes a selection without showing it, so the host waits its time out and
    // answers with the layout still on, ru.
    layouts->lagging = true;
    send("layout-set", "en 10");
    run(1000 * kMs);
    EXPECT_TRUE(told("layout-done", "ru en,ru 10"));
    EXPECT_TRUE(logged("the agent asked for layout en: NOT switched"));
}

TEST_F(AgentHost, LayoutPicksTheLanguageOrSaysThereIsNone) {
    session();
    // No agent is needed for this control, and the region is cut off: "ru-RU" is looked up as
    // "ru".
    send("layout", "ru-RU");
    EXPECT_EQ(layouts->selected, std::vector<int>{1});
    EXPECT_TRUE(logged("layout ru selected"));
    send("layout", "de");
    EXPECT_TRUE(logged("no input source for the viewer's language de"));
    send("layout", "ru");
    EXPECT_TRUE(logged("layout ru is on already"));
    // Neither the missing language nor the one already on led to a second selection.
    EXPECT_EQ(layouts->selected.size(), 1u);
}

}  // namespace
}  // namespace hosttest
