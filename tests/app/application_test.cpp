// The application's rules on the fake shell: start and hand-over, close and exit against the
// close-to-tray setting and remote help, focus, the menu's and tray's items in both editions, the
// title-bar buttons and the page's shell texts.
#include "app/application.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/shell/headless/fake_shell.h"
#include "base/clock.h"
#include "engine/incoming/shell.h"

namespace {

using nlohmann::json;
using Events = std::vector<std::string>;

// Keeps what the application last put on the tray so tests can read it back. The host flag is
// fixed when the icon is made. A test plays a click by calling the inherited `on_click` with an
// item id.
struct FakeTray : shell::Tray {
    explicit FakeTray(bool host) : present(host) {}
    void set_title(const std::string& t) override { title = t; }
    void set_items(const std::vector<shell::TrayItem>& i) override { items = i; }
    bool host_present() const override { return present; }
    bool present;
    std::string title;
    std::vector<shell::TrayItem> items;
};

// Remote help as a stand-in: whether a session runs, and what it was asked.
struct HelpStandIn {
    bool running = false;
    int close_asks = 0, exit_asks = 0, end_asks = 0;
    app::AssistanceHooks hooks() {
        // The comma counts the ask and then answers `running`, so a test can tell a hook that said
        // no from one that was never asked.
        return {[this] { return ++close_asks, running; }, [this] { return ++exit_asks, running; },
                [this] { return running; }, [this] { ++end_asks; }};
    }
};

class Application : public ::testing::Test {
  protected:
    // Builds a hidden main window and a fresh application around it, with the edition taken from
    // the identifier. The shell refuses a label already in use, so a test that calls this again
    // must destroy the main window first. No tray icon exists yet: that takes a successful
    // `set_shell_texts`.
    void make(const std::string& identifier = "app.halvane.desktop") {
        shell::WindowOptions o;
        o.label = "main";
        o.visible = false;
        main = shell.create_window(o);
        app::Desktop d;
        // The application gets ownership and `tray` only borrows, so the address is taken before
        // the pointer is given away. It is good only while that application keeps its icon.
        d.make_tray = [this]() -> std::unique_ptr<shell::Tray> {
            ++trays_made;
            auto t = std::make_unique<FakeTray>(tray_host);
            tray = t.get();
            return t;
        };
        // Each call replaces the whole list, so `shortcuts` shows the latest set and not a
        // history.
        d.set_shortcuts = [this](const std::vector<app::Shortcut>& s) { shortcuts = s; };
        d.log = [this](std::string_view tag, std::string_view text) {
            log.push_back(std::string(tag) + ": " + std::string(text));
        };
        // On a repeated call the new application is constructed before the assignment destroys the
        // old one. Installing the handlers as a separate, later step leaves the shell with those
        // of the new one.
        application = std::make_unique<app::Application>(shell, exec, d, identifier, help.hooks());
        application->install_handlers();
    }
    // These three values live outside the fixture and would carry over into the next test.
    // `NoTrayIconIsAnErrorThatChangesNoTitle`, for one, expects an empty title although tests
    // before it set one.
    void TearDown() override {
        app::CLOSE_TO_TRAY = true;
        app::set_shell_title("");
        engine::incoming::MAIN_FOCUSED = false;
    }
    // Runs the waiting work first, because events reach a page through the executor, then lists
    // the names in order of arrival. It also checks that each event came without a payload, which
    // holds for the menu and tray events tested here.
    Events events() {
        exec.run_due();
        Events names;
        for (const auto& e : shell.page("main").events()) {
            EXPECT_TRUE(e.payload.is_null()) << e.name;
            names.push_back(e.name);
        }
        return names;
    }
    // Forward means all three at once: a window that is visible but minimized, or shown without
    // the focus, does not count.
    bool forward() const {
        return main->is_visible() && !main->is_minimized() && main->is_focused();
    }

    // The order matters: the executor refers to the clock, the shell to the executor, and the
    // application to the shell and the help hooks. Destruction runs backwards, so the application
    // goes before what it uses.
    base::ManualClock clock;
    platform::headless::HeadlessExecutor exec{clock};
    shell::headless::FakeShell shell{exec};
    HelpStandIn help;
    shell::Window* main = nullptr;
    std::unique_ptr<app::Application> application;
    bool tray_host = true;
    int trays_made = 0;
    FakeTray* tray = nullptr;
    std::vector<app::Shortcut> shortcuts;
    std::vector<std::string> log;
};

// The test is a case-sensitive suffix match that includes the dot: ".agent" alone passes, while
// "agent", "Agent" and a further part after the suffix do not.
TEST(Edition, AgentEditionIsAnIdentifierEndingInDotAgent) {
    const std::pair<const char*, bool> cases[] = {{"app.halvane.desktop", false},
                                                  {"app.halvane.agent", true},
                                                  {".agent", true},
                                                  {"agent", false},
                                                  {"app.halvane.Agent", false},
                                                  {"app.halvane.agent.x", false}};
    for (const auto& [id, agent] : cases) EXPECT_EQ(app::agent_edition(id), agent) << id;
}

// The hidden start comes first because the window begins hidden; after a plain start the check
// would prove nothing.
TEST_F(Application, StartShowsTheMainWindowUnlessHidden) {
    make();
    application->start({"brellix-desktop", "--hidden"});
    exec.run_due();
    EXPECT_FALSE(main->is_visible());
    application->start({"brellix-desktop"});
    exec.run_due();
    EXPECT_TRUE(forward());
}

TEST_F(Application, HandOverBringsTheWindowForwardUnlessHidden) {
    make();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool minimized_before;
        bool forward_after;
    };
    const Case cases[] = {
        {"hidden", {"brellix-desktop", "--hidden"}, false, false},
        {"hidden anywhere", {"brellix-desktop", "x", "--hidden"}, false, false},
        {"plain", {"brellix-desktop"}, false, true},
        {"plain over a minimized window", {"brellix-desktop", "--mcp-not"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one window, so each begins from hidden and not minimized, whatever the
        // case before left behind.
        main->hide();
        main->unminimize();
        // Both calls belong to the `if` through the comma. The window is shown first so that the
        // case begins with a visible, minimized window, which the hand-over then has to restore as
        // well as focus.
        if (c.minimized_before) main->show(), main->minimize();
        const bool visible_before = main->is_visible();
        application->on_handover({c.args, "/"});
        exec.run_due();
        if (c.forward_after) {
            EXPECT_TRUE(forward());
        } else {
            EXPECT_EQ(main->is_visible(), visible_before);
        }
    }
}

// Remote help is asked first and a yes leaves the window as it is. Otherwise the setting decides:
// close-to-tray hides the window if there is a tray icon to bring it back, and minimizes it if
// there is none; with the setting off the program exits with code 0. In no case is the main window
// destroyed.
TEST_F(Application, ClosingTheMainWindowFollowsTheSettingAndRemoteHelp) {
    struct Case {
        const char* name;
        bool close_to_tray;
        bool tray_made;
        bool help_running;
        bool visible, minimized;
        std::optional<int> exited;
    };
    const Case cases[] = {
        {"to tray with a host", true, true, false, false, false, std::nullopt},
        {"to tray before any tray icon", true, false, false, true, true, std::nullopt},
        {"quit", false, true, false, true, false, 0},
        {"remote help runs", false, true, true, true, false, std::nullopt},
        {"remote help runs, to tray", true, true, true, true, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the way for `make()`, which needs the label free. On the first pass there is no
        // such window yet, and the call does nothing.
        shell.destroy_window("main");
        shell.exited.reset();
        make();
        if (c.tray_made) {
            // A successful call returns no error and creates the tray icon. Skipping it gives the
            // case where close-to-tray has nowhere to hide the window.
            ASSERT_FALSE(application->set_shell_texts({"H", "Open H", "Copy", "Quit", {}}));
        }
        app::CLOSE_TO_TRAY = c.close_to_tray;
        help.running = c.help_running;
        help.close_asks = 0;
        // The window is created hidden, so without this the cases that expect it visible would
        // fail, and the one that expects it hidden would pass without any hiding.
        main->show();
        main->request_close();
        exec.run_due();
        ASSERT_EQ(shell.window("main"), main) << "never destroyed";
        EXPECT_EQ(main->is_visible(), c.visible);
        EXPECT_EQ(main->is_minimized(), c.minimized);
        EXPECT_EQ(shell.exited, c.exited);
        // One close means one ask, also when the answer is no or the setting alone would settle
        // the matter.
        EXPECT_EQ(help.close_asks, 1);
    }
}

TEST_F(Application, OtherWindowsCloseAndExitsWaitForRemoteHelp) {
    make();
    shell::WindowOptions o;
    o.label = "pill";
    shell.create_window(o);
    shell.fake("pill")->request_close();
    exec.run_due();
    // A small window is really destroyed by its close request, and remote help is not consulted
    // about it.
    EXPECT_EQ(shell.window("pill"), nullptr);
    EXPECT_EQ(help.close_asks, 0);

    help.running = true;
    // An exit request is settled within the call, so the result is read without running the
    // executor. The hook's true cancels it and `exited` stays empty.
    shell.request_exit(0);
    EXPECT_FALSE(shell.exited) << "cancelled while a session runs";
    help.running = false;
    shell.request_exit(0);
    EXPECT_EQ(shell.exited, 0);
    // Both requests asked the hook: the cancelled one and the one that went through.
    EXPECT_EQ(help.exit_asks, 2);
}

// The end hook is called only if a session runs and the window that goes is the main one or the
// pill. Losing the incoming window leaves the session alone.
TEST_F(Application, DestroyingTheMainWindowOrThePillEndsRemoteHelp) {
    make();
    struct Case {
        const char* label;
        bool help_running;
        int end_asks;
    };
    const Case cases[] = {
        {"pill", true, 1}, {"pill", false, 0}, {"incoming", true, 0},
        {"main", false, 0}, {"main", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + (c.help_running ? ", remote help runs" : ""));
        shell::WindowOptions o;
        o.label = c.label;
        // The first main case uses the window from `make()`; the second has to create it anew. The
        // handlers belong to the shell and not to one window, so the new window follows the same
        // rule without another `make()`. The fixture's `main` pointer is stale from then on and is
        // not used here.
        if (!shell.window(c.label)) shell.create_window(o);
        help.running = c.help_running;
        // Only the end count is reset per case; `close_asks` runs on through the loop, so the last
        // check covers all the cases.
        help.end_asks = 0;
        // The small windows go on a close; the main window only ever goes directly.
        if (std::string(c.label) == "main") {
            shell.destroy_window("main");
        } else {
            shell.fake(c.label)->request_close();
        }
        exec.run_due();
        EXPECT_EQ(shell.window(c.label), nullptr);
        EXPECT_EQ(help.end_asks, c.end_asks);
    }
    EXPECT_EQ(help.close_asks, 0) << "the close rule is the main window's alone";
}

// The flag follows the main window's own focus changes. Hiding another window must not clear it,
// while minimizing the main window takes its focus and does.
TEST_F(Application, MainWindowFocusIsKept) {
    make();
    shell::WindowOptions o;
    o.label = "incoming";
    auto* other = shell.create_window(o);
    main->show();
    EXPECT_TRUE(engine::incoming::MAIN_FOCUSED);
    other->hide();
    EXPECT_TRUE(engine::incoming::MAIN_FOCUSED) << "another window's focus";
    main->minimize();
    EXPECT_FALSE(engine::incoming::MAIN_FOCUSED);
}

TEST_F(Application, MenuTrayAndShortcutItemsInBothEditions) {
    enum Source { menu, tray_item, shortcut };
    struct Case {
        const char* name;
        const char* identifier;
        Source source;
        const char* id;
        bool forward;
        Events events;
        std::optional<int> exited;
    };
    const char* standard = "app.halvane.desktop";
    const char* agent = "app.halvane.agent";
    const Case cases[] = {
        {"menu settings", standard, menu, "settings", true, {"menu://settings"}, {}},
        {"menu about", standard, menu, "about", true, {"menu://about"}, {}},
        {"menu agent-quit", agent, menu, "agent-quit", true, {"tray://quit-request"}, {}},
        {"menu other", standard, menu, "paste", false, {}, {}},
        {"tray open", standard, tray_item, "open", true, {}, {}},
        {"tray copy", standard, tray_item, "copy-address", true, {"tray://copy-address"}, {}},
        {"tray quit", standard, tray_item, "quit", false, {}, 0},
        {"tray quit, agent", agent, tray_item, "quit", true, {"tray://quit-request"}, {}},
        {"tray other", standard, tray_item, "nothing", false, {}, {}},
        {"ctrl+comma", standard, shortcut, "settings", true, {"menu://settings"}, {}},
        {"ctrl+q", standard, shortcut, "quit", false, {}, 0},
        {"ctrl+q, agent", agent, shortcut, "agent-quit", true, {"tray://quit-request"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shell.destroy_window("main");
        shell.exited.reset();
        make(c.identifier);
        // Creates the tray icon that the tray cases click. It is done for each case because
        // `make()` brings a new application, and `tray` must point to that one's icon.
        ASSERT_FALSE(application->set_shell_texts({"H", "Open H", "Copy", "Quit", {}}));
        if (c.source == menu) application->on_menu(c.id);
        if (c.source == shortcut) application->on_shortcut(c.id);
        if (c.source == tray_item) tray->on_click(c.id);
        // This goes before the other two checks because `events()` runs the executor; window and
        // exit state are read once that work is done.
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(forward(), c.forward);
        EXPECT_EQ(shell.exited, c.exited);
    }
}

TEST_F(Application, WindowButtons) {
    make();
    main->show();
    EXPECT_FALSE(application->window_button("main", "maximize"));
    EXPECT_TRUE(main->is_maximized());
    EXPECT_FALSE(application->window_button("main", "maximize"));
    EXPECT_FALSE(main->is_maximized()) << "a second press restores";
    EXPECT_FALSE(application->window_button("main", "minimize"));
    EXPECT_TRUE(main->is_minimized());
    main->unminimize();
    // With the setting off, the close button has to end in an exit, which shows that it takes the
    // same way as a close request from the window system.
    app::CLOSE_TO_TRAY = false;
    EXPECT_FALSE(application->window_button("main", "close"));
    exec.run_due();
    EXPECT_EQ(shell.exited, 0) << "the close button's road";

    // Drops whatever the earlier presses logged, so the comparison below sees the unknown button
    // alone. A refused press is still logged, with the tag "web", and the error names the button.
    log.clear();
    EXPECT_EQ(application->window_button("main", "x"), "no such window button: x");
    EXPECT_EQ(log, std::vector<std::string>{"web: window button: x"});
}

TEST_F(Application, ShellTextsMakeOneTrayIconAndRelabelIt) {
    make();
    // Each key serves as its own text, which gives a complete menu without listing the keys here.
    const auto menu = [] {
        std::vector<std::pair<std::string, std::string>> m;
        for (const char* key : app::kMenuKeys) m.emplace_back(key, key);
        return m;
    }();
    ASSERT_FALSE(
        application->set_shell_texts({"Halvane", "Open Halvane", "Copy address", "Quit", menu}));
    // The `{}` means no menu at all, not an empty one. This second call must reuse the icon,
    // relabel it and the window, and leave the shortcuts in place.
    ASSERT_FALSE(application->set_shell_texts({"Халвейн", "Открыть", "Копировать", "Выход", {}}));
    EXPECT_EQ(trays_made, 1);
    EXPECT_EQ(tray->title, "Халвейн");
    EXPECT_EQ(tray->items, (std::vector<shell::TrayItem>{{"open", "Открыть"},
                                                         {"copy-address", "Копировать"},
                                                         shell::TrayItem::separator(),
                                                         {"quit", "Выход"}}));
    EXPECT_EQ(shell.fake("main")->title(), "Халвейн");
    EXPECT_EQ(app::shell_title(), "Халвейн");
    EXPECT_EQ(shortcuts,
              (std::vector<app::Shortcut>{{"<Control>comma", "settings"}, {"<Control>q", "quit"}}));
}

// The tray's quit keeps its plain id here; only the shortcut carries "agent-quit", and it is the
// last one in the list.
TEST_F(Application, AgentEditionTrayHasNoCopyItem) {
    make("app.halvane.agent");
    std::vector<std::pair<std::string, std::string>> menu;
    for (const char* key : app::kMenuKeys) menu.emplace_back(key, key);
    ASSERT_FALSE(application->set_shell_texts({"Agent", "Open", "Copy", "Quit", menu}));
    EXPECT_EQ(tray->items, (std::vector<shell::TrayItem>{
                               {"open", "Open"}, shell::TrayItem::separator(), {"quit", "Quit"}}));
    EXPECT_EQ(shortcuts.back(), (app::Shortcut{"<Control>q", "agent-quit"}));
}

TEST_F(Application, NoTrayIconIsAnErrorThatChangesNoTitle) {
    // The icon cannot be made: the command fails, and the shell title stays as it was.
    app::Desktop broken;
    // The null converts to an empty `unique_ptr`, which is how a desktop reports that it has no
    // icon to give. The other callbacks stay unset, and there is neither a main window nor help
    // hooks, so the call must fail before it needs them.
    broken.make_tray = [] { return nullptr; };
    application = std::make_unique<app::Application>(shell, exec, broken, "app.halvane.desktop");
    EXPECT_EQ(application->set_shell_texts({"T", "O", "C", "Q", {}}),
              "the tray icon could not be created");
    EXPECT_EQ(app::shell_title(), "");
}

// `read_shell_texts` returns an error text, or nothing on success. A menu may be absent or null,
// but one that is given must be a map holding every menu key with a string. Unknown keys are
// skipped whatever their type, as the number under "unknown" shows.
TEST(ShellTexts, ArgumentsAreCheckedBeforeAnythingChanges) {
    json menu = json::object();
    for (const char* key : app::kMenuKeys) menu[key] = key;
    const json base = {{"title", "T"}, {"open", "O"}, {"copy", "C"}, {"quit", "Q"}};
    struct Case {
        const char* name;
        json args;
        const char* error;
    };
    // Works on a copy of `base`, so cases stay independent. An existing key is overwritten, which
    // is how the title case gets its boolean.
    auto with = [&](const char* key, json value) {
        json a = base;
        a[key] = std::move(value);
        return a;
    };
    json no_zoom = menu;
    no_zoom.erase("zoom");
    json bad_copy = menu;
    bad_copy["copy"] = 5;
    json extra = menu;
    extra["unknown"] = 1;
    const Case cases[] = {
        {"no menu", base, nullptr},
        {"menu null", with("menu", nullptr), nullptr},
        {"full menu", with("menu", menu), nullptr},
        {"unknown menu keys ignored", with("menu", extra), nullptr},
        {"menu lacking zoom", with("menu", no_zoom),
         "invalid args `menu` for command `set_shell_texts`: missing field `zoom`"},
        {"menu text not a text", with("menu", bad_copy),
         "invalid args `menu` for command `set_shell_texts`: invalid type: number, expected a "
         "string"},
        {"menu a list", with("menu", json::array()),
         "invalid args `menu` for command `set_shell_texts`: invalid type: array, expected a "
         "map"},
        {"title not a text", with("title", true),
         "invalid args `title` for command `set_shell_texts`: invalid type: boolean, expected a "
         "string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::ShellTexts texts;
        const auto error = app::read_shell_texts(c.args, texts);
        EXPECT_EQ(error, c.error ? std::optional<std::string>(c.error) : std::nullopt);
        if (!error) {
            // `contains` must come first: `c.args` is const, and the const `operator[]` of the
            // json library may not be used with a missing key.
            EXPECT_EQ(texts.menu.has_value(), c.args.contains("menu") && !c.args["menu"].is_null());
        }
    }
}

}  // namespace
