// The bridge suite on the fake shell: commands, refusals, events, channels, init globals and
// navigation, through the same bridge, permission and resolver code as the real views.
#include <gtest/gtest.h>

#include <thread>

#include "app/shell/builtins.h"
#include "app/shell/capture_exclusions.h"
#include "app/shell/headless/fake_shell.h"
#include "app/shell/navigation.h"
#include "base/clock.h"

namespace {

using nlohmann::json;
using shell::headless::FakeShell;

shell::WindowOptions options(const char* label, bool visible = true) {
    shell::WindowOptions o;
    o.label = label;
    o.title = label;
    o.visible = visible;
    return o;
}

// The shell sets the named global before the page loads; a name that is no plain identifier makes
// `create_window` fail.
shell::WindowOptions with_global(const char* label, const char* name, json value) {
    auto o = options(label);
    o.init_global = shell::InitGlobal{name, std::move(value)};
    return o;
}

class ShellBridge : public ::testing::Test {
  protected:
    // Three hidden windows with the real labels, since permissions go by label. The handler takes
    // the commands that the bridge has let through and no built-in has claimed.
    ShellBridge() {
        for (const char* label : {"main", "incoming", "pill"})
            shell.create_window(options(label, false));
        shell.bridge().set_handler([this](shell::Invocation& call) { return handle(call); });
    }
    // A `std::thread` destroyed while still joinable ends the process, so threads left over from a
    // failed call are joined here.
    ~ShellBridge() override {
        for (auto& t : pool) t.join();
    }

    // True means the command was taken, even if it is answered later or never. False makes the
    // bridge reply "not found".
    bool handle(shell::Invocation& call) {
        if (call.name == "echo") {
            call.resolver.resolve(call.args);
        } else if (call.name == "fail") {
            call.resolver.reject("network");
        } else if (call.name == "later") {
            // Answered from a pool thread, as the asynchronous commands are.
            pool.emplace_back([r = call.resolver] { r.resolve("from the pool"); });
        } else if (call.name == "drop") {
            // Never answered: the resolver's last copy goes with the invocation.
        } else if (call.name == "stream") {
            auto channel = call.channel("onProgress");
            // Rejects and then returns true through the comma: a missing channel is an answered
            // command, not an unknown one.
            if (!channel) return call.resolver.reject("no channel"), true;
            // The thread takes copies of the channel and the resolver, because the invocation is
            // gone by the time it runs. It ends the channel after the last message and resolves
            // only then.
            pool.emplace_back([channel, r = call.resolver] {
                for (int i = 0; i < 1000; ++i) channel->send(i);
                channel->end();
                r.resolve(nullptr);
            });
        } else if (call.name == "debug_log" || call.name == "engine_answer") {
            call.resolver.resolve(call.name);
        } else {
            return false;
        }
        return true;
    }

    // Sends a command as the page would and returns its reply. The threads are joined before the
    // executor runs, so that whatever they posted is already waiting and gets delivered in this
    // one pass. Clearing the pool keeps them from being joined a second time.
    std::shared_ptr<shell::headless::FakeReply> call(const char* label, const char* cmd,
                                                     json args = json::object()) {
        auto reply = shell.page(label).invoke(cmd, std::move(args));
        for (auto& t : pool) t.join();
        pool.clear();
        exec.run_due();
        return reply;
    }

    base::ManualClock clock;
    platform::headless::HeadlessExecutor exec{clock};
    FakeShell shell{exec};
    std::vector<std::thread> pool;
};

// The two window commands fail at different stages. "nope" is in no permission list and is refused
// at once; `inner_size` is permitted, but this test installs no built-ins, so it reaches the
// handler and is not found. "drop" is rejected when the last copy of its resolver disappears.
TEST_F(ShellBridge, CommandsAnswerOnce) {
    struct Case {
        const char* cmd;
        bool ok;
        json value;
    };
    const Case cases[] = {
        {"echo", true, {{"a", 1}}},
        {"fail", false, "network"},
        {"later", true, "from the pool"},
        {"drop", false, "command drop was not answered"},
        {"nope", false, "Command nope not found"},
        {"plugin:window|nope", false, "Command plugin:window|nope not allowed in window main"},
        {"plugin:window|inner_size", false, "Command plugin:window|inner_size not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        const auto reply = call("main", c.cmd, {{"a", 1}});
        ASSERT_TRUE(reply->answered);
        EXPECT_EQ(reply->ok, c.ok);
        EXPECT_EQ(reply->value, c.value);
    }
}

// The handler would answer "echo" for any window, so the refusals for pill and incoming prove that
// permissions are checked before it runs.
TEST_F(ShellBridge, SmallWindowsCallOnlyTheirCommands) {
    struct Case {
        const char* label;
        const char* cmd;
        bool ok;
    };
    const Case cases[] = {
        {"pill", "debug_log", true},
        {"pill", "engine_answer", false},
        {"pill", "echo", false},
        {"incoming", "engine_answer", true},
        {"incoming", "echo", false},
        {"main", "echo", true},
        {"pill", "plugin:window|show", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + c.cmd);
        const auto reply = call(c.label, c.cmd);
        ASSERT_TRUE(reply->answered);
        EXPECT_EQ(reply->ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(reply->value,
                      std::string("Command ") + c.cmd + " not allowed in window " + c.label);
        }
    }
}

// The pill gets both events in the order they were sent; the other two windows get only the
// general one.
TEST_F(ShellBridge, EventsReachEveryWindowOrOne) {
    shell.emit("engine-host", {{"running", true}});
    shell.emit_to("pill", "pill://data", "only pill");
    exec.run_due();
    for (const char* label : {"main", "incoming", "pill"}) {
        SCOPED_TRACE(label);
        const auto& events = shell.page(label).events();
        ASSERT_GE(events.size(), 1u);
        EXPECT_EQ(events[0].name, "engine-host");
        EXPECT_EQ(events[0].payload, (json{{"running", true}}));
        EXPECT_EQ(events.size(), std::string(label) == "pill" ? 2u : 1u);
    }
}

// The pill's event passes only when addressed to the main window; sent to all, the same name is
// refused. A refused event must reach nobody, which the counts at the end check: main has the
// pill's event and its own "hello", incoming just the "hello".
TEST_F(ShellBridge, PagesEmitOnlyWhatTheirWindowMay) {
    EXPECT_TRUE(
        call("pill", "plugin:event|emit_to", {{"target", "main"}, {"event", "pill://end"}})->ok);
    EXPECT_FALSE(call("pill", "plugin:event|emit", {{"event", "pill://end"}})->ok);
    EXPECT_FALSE(call("pill", "plugin:event|emit_to", {{"target", "main"}, {"event", "x"}})->ok);
    EXPECT_FALSE(
        call("incoming", "plugin:event|emit_to", {{"target", "main"}, {"event", "x"}})->ok);
    EXPECT_TRUE(call("main", "plugin:event|emit", {{"event", "hello"}, {"payload", 3}})->ok);
    exec.run_due();
    const auto& main_events = shell.page("main").events();
    ASSERT_EQ(main_events.size(), 2u);
    EXPECT_EQ(main_events[0].name, "pill://end");
    EXPECT_EQ(main_events[1].name, "hello");
    EXPECT_EQ(shell.page("incoming").events().size(), 1u);
}

// Order and completeness have to survive the way from a pool thread to the page.
TEST_F(ShellBridge, ChannelCarriesThousandMessagesInOrderThenEnds) {
    auto& page = shell.page("main");
    // The argument is an object that carries the channel's number under `__channel__`, by which
    // the page finds the messages again.
    const auto arg = page.new_channel();
    const auto reply = call("main", "stream", {{"onProgress", arg}});
    exec.run_due();
    EXPECT_TRUE(reply->ok);
    const auto id = arg["__channel__"].get<uint64_t>();
    const auto& got = page.channel_messages(id);
    // The size is asserted first because the loop below indexes up to 999.
    ASSERT_EQ(got.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[i], i);
    EXPECT_TRUE(page.channel_ended(id));
    // A channel belongs to the page that made it; the same number on another page yields nothing.
    EXPECT_TRUE(shell.page("incoming").channel_messages(id).empty());
}

// The json library throws by default when it writes invalid UTF-8, so bad bytes must be replaced
// on the way to the page. The byte 0xff becomes U+FFFD, the three bytes ef bf bd, and so does the
// cut-off lead byte 0xc3 in an error text.
TEST_F(ShellBridge, InvalidUtf8ReachesPagesReplaced) {
    shell.emit("peer", {{"name", "bad\xff name"}});
    exec.run_due();
    EXPECT_EQ(shell.page("main").events().at(0).payload["name"], "bad\xef\xbf\xbd name");
    // Takes the place of the fixture's handler for the rest of this test, so any command name is
    // answered.
    shell.bridge().set_handler([](shell::Invocation& c) {
        c.resolver.reject(std::string("\xc3"));
        return true;
    });
    const auto reply = call("main", "any");
    EXPECT_EQ(reply->value, "\xef\xbf\xbd");
}

// Covers an empty text, a list, a command that is no string, a missing command and JSON that
// breaks off. All must give the same error, not an exception.
TEST_F(ShellBridge, MalformedMessagesAreRejected) {
    for (const char* text : {"", "[]", "{\"cmd\":5}", "{\"args\":{}}", "{\"cmd\":\"echo\""}) {
        SCOPED_TRACE(text);
        std::string got;
        // Goes straight to the bridge, because a fake page could only send well-formed messages.
        // The reply has to arrive within the call, as it is read on the next line.
        shell.bridge().on_message("main", text, [&](std::string t) { got = std::move(t); });
        EXPECT_EQ(json::parse(got), (json{{"ok", false}, {"error", "invalid command message"}}));
    }
}

TEST_F(ShellBridge, InitGlobalIsThereBeforeThePage) {
    const json data = {{"id", "r1"}, {"name", "Ирина"}};
    shell.create_window(with_global("w2", "__BRELLIX_INCOMING__", data));
    EXPECT_EQ(shell.page("w2").globals().at("__BRELLIX_INCOMING__"), data);
    // The name would become part of the script, so anything but an identifier is refused and no
    // window is made. The next line shows the same null for a label already in use.
    EXPECT_EQ(shell.create_window(with_global("w3", "a;alert(1)", 1)), nullptr);
    EXPECT_EQ(shell.create_window(options("main")), nullptr);
}

// The host must be exactly "app" under the program's own scheme; a longer host or a port is
// refused.
TEST_F(ShellBridge, NavigationStaysOnTheAssets) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"halvane://app/index.html", true},
        {"halvane://app/", true},
        {"halvane://app", true},
        {"halvane://app.evil/index.html", false},
        {"halvane://app:8/index.html", false},
        {"https://halvane.app/", false},
        {"about:blank", false},
        {"file:///etc/passwd", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(shell.page("main").navigate(c.url), c.allowed);
    }
    // Query and fragment are cut off, so they cannot change which asset is looked up.
    EXPECT_EQ(shell::asset_path("halvane://app/assets/x.js?v=1#y"), "/assets/x.js");
}

TEST_F(ShellBridge, BuiltinsActOnTheCallingWindowWithinItsPermissions) {
    std::vector<std::string> opened, dragged;
    bool autostart = false;
    // The callbacks refer to this test's local variables, so they are valid only until it returns.
    // `notify` and `open_dialog` stay empty and are not called here.
    shell::install_builtins(shell,
                            {.open_url = [&](const std::string& url) -> std::optional<std::string> {
                                 opened.push_back(url);
                                 return std::nullopt;
                             },
                             .set_autostart = [&](bool on) -> std::optional<std::string> {
                                 autostart = on;
                                 return std::nullopt;
                             },
                             .autostart_enabled = [&] { return autostart; },
                             .notify = {},
                             .open_dialog = {},
                             .start_dragging =
                                 [&](const std::string& label) {
                                     dragged.push_back(label);
                                     return std::optional<std::string>();
                                 }});
    // No label is passed as an argument; the callback gets that of the calling window.
    EXPECT_TRUE(call("pill", "plugin:window|start_dragging")->ok);
    EXPECT_EQ(dragged, std::vector<std::string>{"pill"});
    EXPECT_TRUE(call("main", "plugin:window|show")->ok);
    EXPECT_TRUE(shell.window("main")->is_visible());
    EXPECT_FALSE(call("pill", "plugin:window|show")->ok);
    EXPECT_FALSE(shell.window("pill")->is_visible());
    EXPECT_TRUE(call("main", "plugin:window|minimize")->ok);
    EXPECT_EQ(call("main", "plugin:window|is_minimized")->value, true);
    // Main was just minimized, so a false here proves that the answer is about the caller.
    EXPECT_EQ(call("pill", "plugin:window|is_minimized")->value, false);
    EXPECT_EQ(call("incoming", "plugin:app|version")->value, "1.0.59");
    // Full screen only for the main window, and only with a boolean.
    EXPECT_TRUE(call("main", "plugin:window|set_fullscreen", {{"value", true}})->ok);
    EXPECT_EQ(call("main", "plugin:window|is_fullscreen")->value, true);
    EXPECT_FALSE(call("main", "plugin:window|set_fullscreen", {{"value", "yes"}})->ok);
    EXPECT_FALSE(call("pill", "plugin:window|set_fullscreen", {{"value", true}})->ok);
    EXPECT_EQ(call("pill", "plugin:window|is_fullscreen")->value, false);
    EXPECT_TRUE(call("main", "plugin:window|set_fullscreen", {{"value", false}})->ok);
    EXPECT_EQ(call("main", "plugin:window|is_fullscreen")->value, false);

    EXPECT_TRUE(call("main", "plugin:opener|open_url", {{"url", "https://halvane.app/help"}})->ok);
    const auto refused =
        call("main", "plugin:opener|open_url", {{"url", "https://user@halvane.app/"}});
    EXPECT_FALSE(refused->ok);
    EXPECT_FALSE(call("pill", "plugin:opener|open_url", {{"url", "https://halvane.app/"}})->ok);
    // One entry is left from three calls: the address with a user part failed the scope check and
    // the pill lacked the permission, both before the callback could run.
    EXPECT_EQ(opened, std::vector<std::string>{"https://halvane.app/help"});

    EXPECT_TRUE(call("main", "plugin:autostart|enable")->ok);
    EXPECT_EQ(call("main", "plugin:autostart|is_enabled")->value, true);
    EXPECT_FALSE(call("incoming", "plugin:autostart|disable")->ok);
    // The refused disable from the incoming window must not have changed the setting.
    EXPECT_TRUE(autostart);
}

TEST_F(ShellBridge, WindowStatesCloseAndExitRequests) {
    auto* w = shell.window("main");
    w->show();
    EXPECT_TRUE(w->is_focused());
    w->minimize();
    EXPECT_TRUE(w->is_minimized());
    EXPECT_FALSE(w->is_focused());
    w->unminimize();
    // Sizes are set in logical units and read in physical pixels: 10 by 10 at scale 2 gives 20 by
    // 20.
    w->set_size({10, 10});
    shell.monitor.scale = 2;
    EXPECT_EQ(w->inner_size(), (shell::Size{20, 20}));

    std::vector<std::string> asked;
    bool cancel = true;
    // A true from the handler cancels the close. `cancel` is captured by reference, so changing it
    // below alters the next answer without a new handler.
    shell.set_close_handler([&](const std::string& label) {
        asked.push_back(label);
        return cancel;
    });
    w->request_close();
    exec.run_due();
    EXPECT_NE(shell.window("main"), nullptr);
    cancel = false;
    // After this close has been carried out, `w` points to a destroyed window and must not be used
    // again.
    shell.window("main")->request_close();
    exec.run_due();
    EXPECT_EQ(shell.window("main"), nullptr);
    EXPECT_EQ(asked, (std::vector<std::string>{"main", "main"}));

    int exits = 0;
    // True for the first request only, so the first exit is cancelled and the second one sets the
    // code.
    shell.set_exit_handler([&](int) { return ++exits == 1; });
    shell.request_exit(0);
    EXPECT_FALSE(shell.exited);
    shell.request_exit(0);
    EXPECT_EQ(shell.exited, 0);
}

// A rectangle is reported only while the window is marked as excluded, visible and not minimized;
// position and size together give {100, 50, 300, 80}.
TEST_F(ShellBridge, ProtectedRectanglesOfShownExcludedWindows) {
    auto o = options("shield", false);
    o.excluded_from_capture = true;
    o.size = {300, 80};
    auto* w = shell.create_window(o);
    EXPECT_TRUE(shell.protected_rects().empty());
    w->show_without_focus();
    w->set_position({100, 50});
    EXPECT_EQ(shell.protected_rects(), (std::vector<shell::Rect>{{100, 50, 300, 80}}));
    // The host's capture reads them through its provider, from its own queue.
    const auto provider = shell::capture_exclusions(shell);
    std::vector<platform::ScreenRect> seen;
    // The provider is called from another thread, as the capture does. The join makes sure that
    // `seen` is written before it is compared.
    std::thread([&] { seen = provider(); }).join();
    EXPECT_EQ(seen, (std::vector<platform::ScreenRect>{{100, 50, 300, 80}}));
    w->minimize();
    EXPECT_TRUE(shell.protected_rects().empty());
    EXPECT_TRUE(provider().empty());
}

}  // namespace
