// The GTK shell under Xvfb and openbox: the bridge suite in real web views (commands, refusals,
// events, channels, init globals, the content policy, navigation), window states, input shapes,
// protected rectangles and an X-level picture of a window.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <set>
#include <thread>

#include "app/application.h"
#include "app/gtk/desktop.h"
#include "app/gtk/host_platform.h"
#include "app/shell/gtk/gtk_builtins.h"
#include "app/shell/gtk/gtk_window.h"
#include "app/shell/gtk/tray_indicator.h"
#include "app/shell/languages.h"
#include "desk/host_platform.h"
#include "shell_gtk/gtk_harness.h"
#include "support/tray_host/fake_watcher.h"

// Last: Xlib's macros (None, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace {

using nlohmann::json;
using shell_test::pump_until;
using shell_test::run_js;

shell::gtk::GtkShellWindow* gtk_window(const std::string& label) {
    return dynamic_cast<shell::gtk::GtkShellWindow*>(shell_test::shell().window(label));
}

// The page has loaded, and painted when its window is shown (a hidden view draws no frames).
bool loaded(const std::string& label, bool shown = true) {
    auto* w = gtk_window(label);
    const auto* wait = shown ? "await window.painted; return 'yes';" : "return 'yes';";
    return pump_until([&] { return !webkit_web_view_is_loading(w->view()); }) &&
           run_js(label, wait) == "yes";
}

// Commands a test page may call, answered now, later from another thread, or never.
class Bridge : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto& s = shell_test::shell();
        for (const char* label : {"main", "incoming", "pill"})
            s.create_window(shell_test::page_window(label));
        s.bridge().set_handler(handle);
        for (const char* label : {"main", "incoming", "pill"}) ASSERT_TRUE(loaded(label)) << label;
    }
    static void TearDownTestSuite() {
        for (const char* label : {"main", "incoming", "pill"})
            shell_test::shell().destroy_window(label);
    }

    static bool handle(shell::Invocation& call) {
        if (call.name == "echo") {
            call.resolver.resolve(call.args);
        } else if (call.name == "fail") {
            call.resolver.reject("network");
        } else if (call.name == "later") {
            std::thread([r = call.resolver] { r.resolve("from the pool"); }).detach();
        } else if (call.name == "drop") {
        } else if (call.name == "stream") {
            auto channel = call.channel("onProgress");
            std::thread([channel, r = call.resolver] {
                for (int i = 0; i < 1000; ++i) channel->send(i);
                channel->end();
                r.resolve(nullptr);
            }).detach();
        } else if (call.name == "debug_log") {
            call.resolver.resolve("logged");
        } else {
            return false;
        }
        return true;
    }

    // {"ok": bool, "v": value or error} of invoking `cmd` from window `label`.
    static json invoke(const std::string& label, const std::string& cmd,
                       const json& args = json::object()) {
        const auto text = run_js(label,
                                 "try { return JSON.stringify({ok: true, v: await "
                                 "window.__HALVANE_IPC__.invoke(cmd, JSON.parse(args))}); } "
                                 "catch (e) { return JSON.stringify({ok: false, v: e}); }",
                                 {{"cmd", cmd}, {"args", args.dump()}});
        return text ? json::parse(*text) : json();
    }
};

TEST_F(Bridge, CommandsAnswerOnce) {
    struct Case {
        const char* label;
        const char* cmd;
        bool ok;
        json v;
    };
    const Case cases[] = {
        {"main", "echo", true, {{"a", "Ω"}}},
        {"main", "fail", false, "network"},
        {"main", "later", true, "from the pool"},
        {"main", "drop", false, "command drop was not answered"},
        {"main", "nope", false, "Command nope not found"},
        {"pill", "debug_log", true, "logged"},
        {"pill", "echo", false, "Command echo not allowed in window pill"},
        {"pill", "plugin:window|show", false,
         "Command plugin:window|show not allowed in window pill"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + c.cmd);
        EXPECT_EQ(invoke(c.label, c.cmd, {{"a", "Ω"}}), (json{{"ok", c.ok}, {"v", c.v}}));
    }
}

TEST_F(Bridge, EventsReachEveryWindowOrOne) {
    auto& s = shell_test::shell();
    s.emit("everyone", {{"n", 1}});
    s.emit_to("incoming", "only-one", "Привет");
    EXPECT_EQ(
        invoke("pill", "plugin:event|emit_to", {{"target", "main"}, {"event", "pill://end"}})["ok"],
        true);
    const auto received = [](const char* label) {
        return json::parse(
            run_js(label, "return JSON.stringify(window.received);").value_or("null"));
    };
    ASSERT_TRUE(pump_until(
        [&] { return received("main").size() == 2 && received("incoming").size() == 2; }));
    EXPECT_EQ(received("main"), json::parse(R"([["everyone",{"n":1}],["pill://end",null]])"));
    EXPECT_EQ(received("incoming"), json::parse(R"([["everyone",{"n":1}],["only-one","Привет"]])"));
    EXPECT_EQ(received("pill"), json::parse(R"([["everyone",{"n":1}]])"));
}

TEST_F(Bridge, ThousandChannelMessagesArriveInOrder) {
    const auto text = run_js("main", R"(
        const got = [];
        const ipc = window.__HALVANE_IPC__;
        await new Promise((resolve) => {
          const ch = new ipc.Channel((m) => got.push(m));
          ch.onend = resolve;
          ipc.invoke("stream", {onProgress: ch});
        });
        return JSON.stringify({n: got.length, ordered: got.every((m, i) => m === i)});)");
    EXPECT_EQ(text, R"({"n":1000,"ordered":true})");
}

TEST_F(Bridge, ContentPolicyHeaderAndNoUnhashedInlineScript) {
    const auto text = run_js("main", R"(
        const r = await fetch("/index.html");
        return JSON.stringify({inline: window.inlineRan === undefined ? "blocked" : "ran",
                               csp: r.headers.get("content-security-policy"),
                               type: r.headers.get("content-type")});)");
    ASSERT_TRUE(text);
    const auto got = json::parse(*text);
    EXPECT_EQ(got["inline"], "blocked");
    EXPECT_EQ(got["type"], "text/html; charset=utf-8");
    const auto csp = got["csp"].get<std::string>();
    EXPECT_NE(csp.find("script-src 'self' 'sha256-"), std::string::npos) << csp;
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << csp;
}

TEST_F(Bridge, NavigationAwayAndNewWindowsAreRefused) {
    auto* w = gtk_window("main");
    run_js("main",
           "window.open('halvane://app/index.html'); location.href = 'https://example.invalid/'; "
           "return '';");
    run_js("main", "location.href = 'about:blank'; return '';");
    pump_until([] { return false; }, 300);
    EXPECT_STREQ(webkit_web_view_get_uri(w->view()), "halvane://app/index.html");
    EXPECT_EQ(shell_test::shell().window("halvane://app/index.html"), nullptr);
    EXPECT_EQ(run_js("main", "return typeof window.__HALVANE_IPC__;"), "object");
}

TEST_F(Bridge, PagesGetThePreferredLanguagesFrozen) {
    std::vector<std::string> names;
    for (const gchar* const* n = g_get_language_names(); *n; ++n) names.emplace_back(*n);
    const auto want = shell::preferred_languages(names);
    const auto got = json::parse(run_js("main", R"(
        const list = window.__HALVANE_LANGUAGES__;
        try { list.push("xx"); } catch (e) {}
        window.__HALVANE_LANGUAGES__ = ["replaced"];
        return JSON.stringify({list: window.__HALVANE_LANGUAGES__, frozen: Object.isFrozen(list),
                               first: navigator.languages[0]});)")
                                     .value_or("null"));
    EXPECT_EQ(got["list"], json(want));
    EXPECT_TRUE(got["frozen"].get<bool>());
    // The engine itself knows the first language only, in its own spelling.
    const auto lower = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    EXPECT_EQ(lower(got["first"].get<std::string>()), lower(want[0]));
}

TEST(ShellGtk, InitGlobalIsSetBeforeThePageScripts) {
    auto& s = shell_test::shell();
    auto o = shell_test::page_window("g", false);
    const json data = {{"name", "Ирина </script>\u2028"}, {"id", 7}};
    o.init_global = shell::InitGlobal{"__TEST_GLOBAL__", data};
    ASSERT_TRUE(s.create_window(o));
    ASSERT_TRUE(loaded("g", false));  // a window never shown still runs its page
    EXPECT_EQ(
        json::parse(run_js("g", "return JSON.stringify(window.globalAtFirstScript);").value()),
        data);
    s.destroy_window("g");
}

// The window's own pixels as the X server has them.
GdkPixbuf* x_picture(shell::gtk::GtkShellWindow* w) {
    auto* gdk = gtk_widget_get_window(w->widget());
    return gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk),
                                      gdk_window_get_height(gdk));
}

TEST(ShellGtk, PictureOfTheWindowIsNotFlat) {
    auto& s = shell_test::shell();
    ASSERT_TRUE(s.create_window(shell_test::page_window("pic")));
    ASSERT_TRUE(loaded("pic"));
    auto* w = gtk_window("pic");
    GdkPixbuf* pic = nullptr;
    // The page's frame reaches the X window a moment after the page painted it.
    pump_until([&] {
        if (pic) g_object_unref(pic);
        pic = x_picture(w);
        const auto* p = gdk_pixbuf_get_pixels(pic);
        const int stride = gdk_pixbuf_get_rowstride(pic), n = gdk_pixbuf_get_n_channels(pic);
        // The red box sits below the heading; the background is green.
        const auto* box = p + 100 * stride + 20 * n;
        return box[0] > 150 && box[1] < 100;
    });
    ASSERT_TRUE(pic);
    const std::string file = shell_test::temp_dir() + "/window.png";
    EXPECT_TRUE(gdk_pixbuf_save(pic, file.c_str(), "png", nullptr, nullptr));
    const auto* p = gdk_pixbuf_get_pixels(pic);
    const int stride = gdk_pixbuf_get_rowstride(pic), n = gdk_pixbuf_get_n_channels(pic);
    std::set<uint32_t> colours;
    for (int y = 0; y < gdk_pixbuf_get_height(pic); y += 7)
        for (int x = 0; x < gdk_pixbuf_get_width(pic); x += 7) {
            const auto* q = p + y * stride + x * n;
            colours.insert(q[0] << 16 | q[1] << 8 | q[2]);
        }
    EXPECT_GE(colours.size(), 3u);
    g_object_unref(pic);
    s.destroy_window("pic");
}

TEST(ShellGtk, WindowStatesUnderAWindowManager) {
    auto& s = shell_test::shell();
    auto o = shell_test::page_window("states", false);
    o.min_size = {300, 200};
    o.centred = true;
    auto* w = s.create_window(o);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->is_visible());
    w->show();
    ASSERT_TRUE(pump_until([&] { return w->is_focused(); }));
    w->minimize();
    ASSERT_TRUE(pump_until([&] { return w->is_minimized(); }));
    w->unminimize();
    ASSERT_TRUE(pump_until([&] { return !w->is_minimized(); }));
    w->maximize();
    ASSERT_TRUE(pump_until([&] { return w->is_maximized(); }));
    w->unmaximize();
    ASSERT_TRUE(pump_until([&] { return !w->is_maximized() && w->inner_size().width == 480; }));
    w->set_size({100, 100});
    pump_until([&] { return w->inner_size().width == 300; }, 3000);
    EXPECT_EQ(w->inner_size(), (shell::Size{300, 200}));  // not below the minimum
    // Centred on the 1600 x 1000 screen, once the window manager has put it back after the
    // unmaximize (under load its move can arrive after the size).
    const auto centred = [&] { return std::abs(w->outer_position().x + 240 - 800) <= 40; };
    pump_until(centred, 3000);
    EXPECT_NEAR(w->outer_position().x + 240, 800, 40);
    w->hide();
    ASSERT_TRUE(pump_until([&] { return !w->is_visible(); }));
    s.destroy_window("states");
}

TEST(ShellGtk, CloseRequestsCanBeCancelled) {
    auto& s = shell_test::shell();
    ASSERT_TRUE(s.create_window(shell_test::page_window("closing")));
    int asked = 0;
    bool cancel = true;
    s.set_close_handler([&](const std::string& label) {
        asked += label == "closing";
        return cancel;
    });
    s.window("closing")->request_close();
    ASSERT_TRUE(pump_until([&] { return asked == 1; }));
    EXPECT_NE(s.window("closing"), nullptr);
    cancel = false;
    s.window("closing")->request_close();
    ASSERT_TRUE(pump_until([&] { return s.window("closing") == nullptr; }));
    s.set_close_handler(nullptr);
}

// A task awaiting a step on the main thread must not wait for good once the loop has gone (the
// program's quit waits for every task): a step posted while the loop ran still runs, and a later
// one is refused.
TEST(ShellGtk, StepsPostedAfterTheLoopEndedAreRefusedAndEarlierOnesRun) {
    shell::gtk::GtkShell own(shell_test_pages(), shell_test::executor(),
                             shell_test::temp_dir() + "/storage-ended");
    bool queued_ran = false;
    ASSERT_FALSE(own.post([&] {
        own.request_exit(3);
        // Its turn would come after the loop's end.
        EXPECT_FALSE(own.post([&] { queued_ran = true; }));
    }));
    EXPECT_EQ(own.run(), 3);
    EXPECT_TRUE(queued_ran);
    EXPECT_EQ(own.post([] { ADD_FAILURE() << "ran after the loop's end"; }),
              std::optional<std::string>("the main loop has ended"));
}

// A host context's main-thread jobs must run on GTK's loop, the one the application runs: posted
// or waited for from another thread, and at once on the main thread.
TEST(ShellGtk, HostPlatformRunsItsMainJobsOnGtksLoop) {
    auto& executor = shell_test::executor();
    app::gtk::use_gtk_host_platform(executor);
    desk::HostPlatform p = desk::default_host_platform();
    app::gtk::use_default_host_platform();
    ASSERT_EQ(p.executor.get(), &executor);
    ASSERT_TRUE(p.run_main_sync);
    const auto main_id = std::this_thread::get_id();
    std::atomic<int> stage{0};
    std::thread::id waited_on, posted_on;
    std::thread worker([&] {
        p.run_main_sync([&] { waited_on = std::this_thread::get_id(); });
        stage = 1;
        p.executor->post_main([&] {
            posted_on = std::this_thread::get_id();
            stage = 2;
        });
    });
    const bool ran = pump_until([&] { return stage == 2; });
    // A worker stuck in its wait would never join: end the test before that.
    if (!ran) worker.detach();
    ASSERT_TRUE(ran) << "stage " << stage.load();
    worker.join();
    EXPECT_EQ(waited_on, main_id);
    EXPECT_EQ(posted_on, main_id);
    bool now = false;
    p.run_main_sync([&] { now = true; });
    EXPECT_TRUE(now);
    ASSERT_TRUE(p.clipboard);
    EXPECT_NE(p.clipboard("CLIPBOARD"), nullptr);
    // Without the application's factory the C start is back on its own platform.
    EXPECT_NE(desk::default_host_platform().executor.get(), &executor);
}

TEST(ShellGtk, InputShapeAndProtectedRectangles) {
    auto& s = shell_test::shell();
    auto o = shell_test::page_window("pill-like", false);
    o.excluded_from_capture = true;
    o.decorations = false;
    o.transparent = true;
    auto* w = s.create_window(o);
    ASSERT_TRUE(w);
    EXPECT_TRUE(s.protected_rects().empty());
    w->show_without_focus();
    ASSERT_TRUE(pump_until([&] {
        const auto r = s.protected_rects();
        return r.size() == 1 && r[0].width == 480;
    }));

    w->set_input_region(std::vector<shell::RoundedRect>{{{10, 10, 100, 40}, 0}});
    pump_until([] { return false; }, 100);
    auto* gw = gtk_window("pill-like")->widget();
    auto* display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(gw));
    const auto xid = GDK_WINDOW_XID(gtk_widget_get_window(gw));
    int count = 0, order = 0;
    XRectangle* rects = XShapeGetRectangles(display, xid, ShapeInput, &count, &order);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(rects[0].x, 10);
    EXPECT_EQ(rects[0].width, 100);
    XFree(rects);

    // Rounded corners: both shapes take the corner strips (no compositor runs here), and the
    // capture blacks out only the region.
    w->set_input_region(std::vector<shell::RoundedRect>{{{10, 10, 100, 40}, 8}});
    const double scale = w->scale_factor();
    ASSERT_TRUE(pump_until([&] {
        const auto r = s.protected_rects();
        return r.size() == 1 && r[0].width == static_cast<int>(std::lround(100 * scale));
    }));
    for (const int kind : {ShapeInput, ShapeBounding}) {
        EXPECT_TRUE(pump_until([&] {
            rects = XShapeGetRectangles(display, xid, kind, &count, &order);
            XFree(rects);
            return count > 8;
        })) << kind;
    }
    w->set_input_region(std::nullopt);
    ASSERT_TRUE(pump_until([&] {
        const auto r = s.protected_rects();
        return r.size() == 1 && r[0].width == 480;
    }));

    w->hide();
    ASSERT_TRUE(pump_until([&] { return s.protected_rects().empty(); }));
    s.destroy_window("pill-like");
}

// Options of a hidden window like the folded pill: frameless, transparent, unfocused, and of a size
// people cannot change.
shell::WindowOptions folded_pill_like(const std::string& label) {
    auto o = shell_test::page_window(label, false);
    o.size = {76, 80};
    o.resizable = false;
    o.decorations = false;
    o.transparent = true;
    o.focused = false;
    return o;
}

// A window people cannot resize, realized while hidden as the small windows are: it takes each
// size it is given, smaller and larger than its first; hidden after a move and shown again, it is
// where it was, and its input shape still lets presses outside its region through.
TEST(ShellGtk, FixedWindowTakesItsSizesAndComesBackWhereItWasHidden) {
    auto& s = shell_test::shell();
    auto* w = s.create_window(folded_pill_like("fixed"));
    ASSERT_TRUE(w);
    const double scale = w->scale_factor();
    const auto physical = [&](int points) { return static_cast<int>(std::lround(points * scale)); };
    w->set_position({physical(300), physical(40)});
    w->show_without_focus();
    ASSERT_TRUE(pump_until([&] { return w->inner_size() == shell::Size{physical(76), physical(80)}; }))
        << w->inner_size().width << "x" << w->inner_size().height;
    for (const auto size : {shell::Size{540, 80}, shell::Size{76, 80}}) {
        w->set_size(size);
        EXPECT_TRUE(pump_until([&] { return w->inner_size() == shell::Size{physical(size.width), physical(size.height)}; }))
            << size.width << ": " << w->inner_size().width;
    }

    // Moved as the window manager moves it for a drag, behind GTK's back.
    w->set_input_region(std::vector<shell::RoundedRect>{{{16, 10, 44, 44}, 0}});
    auto* gw = gtk_window("fixed")->widget();
    auto* display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(gw));
    const auto xid = GDK_WINDOW_XID(gtk_widget_get_window(gw));
    XMoveWindow(display, xid, physical(500), physical(200));
    XFlush(display);
    ASSERT_TRUE(pump_until([&] { return w->outer_position() == shell::Point{physical(500), physical(200)}; }));
    w->hide();
    ASSERT_TRUE(pump_until([&] { return !w->is_visible(); }));
    w->show_without_focus();
    // The position is read from the X server, where the window manager's placement of the mapped
    // window can pass through before the window is back: it must stay there over several reads.
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(gw); }));
    int steady = 0;
    EXPECT_TRUE(pump_until([&] {
        steady = w->outer_position() == shell::Point{physical(500), physical(200)} ? steady + 1 : 0;
        return steady >= 5;
    })) << w->outer_position().x << "," << w->outer_position().y;
    EXPECT_TRUE(pump_until([&] {
        int count = 0, order = 0;
        XRectangle* rects = XShapeGetRectangles(display, xid, ShapeInput, &count, &order);
        const bool region = count == 1 && rects[0].x == physical(16) && rects[0].width == physical(44);
        XFree(rects);
        return region;
    }));
    s.destroy_window("fixed");
}

// The pill's fold after a hide: shown at its first place, widened and moved while shown (as it
// unfolds), hidden, then narrowed and moved back to that first place while hidden (the fold's end
// comes after the hide). The page lays out at the new width while hidden, so the region it
// measures then lies inside the window; shown again, the window is at that place at that size, and
// both its shapes hold the region, not nothing.
TEST(ShellGtk, WindowNarrowedAndMovedWhileHiddenComesBackThereWithItsRegion) {
    auto& s = shell_test::shell();
    auto* w = s.create_window(folded_pill_like("folding"));
    ASSERT_TRUE(w);
    const double scale = w->scale_factor();
    const auto physical = [&](int points) { return static_cast<int>(std::lround(points * scale)); };
    const shell::Point home{physical(300), physical(40)};
    w->set_position(home);
    w->show_without_focus();
    ASSERT_TRUE(loaded("folding"));
    // A dot in the middle of the page, as the folded pill draws it.
    ASSERT_EQ(run_js("folding",
                     "const d = document.createElement('div'); d.id = 'dot';"
                     "d.style.cssText = 'position: fixed; top: 10px; left: calc(50% - 22px);"
                     " width: 44px; height: 44px'; document.body.append(d); return 'yes';"),
              "yes");
    const shell::Point open{physical(68), physical(40)};
    w->set_size({540, 80});
    w->set_position(open);
    ASSERT_TRUE(pump_until([&] {
        return w->outer_position() == open &&
               w->inner_size() == shell::Size{physical(540), physical(80)};
    }));
    const std::string measure =
        "const r = document.getElementById('dot').getBoundingClientRect();"
        "return `${innerWidth} ${r.x},${r.y}`;";
    std::string dot;
    ASSERT_TRUE(pump_until([&] {
        dot = run_js("folding", measure).value_or("");
        return dot == "540 248,10";
    })) << "the wide page: "
        << dot;
    // The page's region where the wide window has its dot.
    w->set_input_region(std::vector<shell::RoundedRect>{{{248, 10, 44, 44}, 22}});
    w->hide();
    ASSERT_TRUE(pump_until([&] { return !w->is_visible(); }));
    EXPECT_EQ(w->outer_position(), open);

    w->set_size({76, 80});
    w->set_position(home);
    EXPECT_EQ(w->outer_position(), home);
    EXPECT_TRUE(pump_until(
        [&] {
            dot = run_js("folding", measure).value_or("");
            return dot == "76 16,10";
        },
        5000))
        << "the hidden page: " << dot;
    w->set_input_region(std::vector<shell::RoundedRect>{{{16, 10, 44, 44}, 22}});
    auto* gw = gtk_window("folding")->widget();

    w->show_without_focus();
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(gw); }));
    // Read from the X server over several reads, as the window manager's placement may pass.
    int steady = 0;
    EXPECT_TRUE(pump_until([&] {
        const bool there = w->outer_position() == home &&
                           w->inner_size() == shell::Size{physical(76), physical(80)};
        steady = there ? steady + 1 : 0;
        return steady >= 5;
    })) << w->outer_position().x
        << "," << w->outer_position().y << " " << w->inner_size().width;
    // GDK sets the bounding shape, the window's area cut by the region, once it sees the window
    // mapped.
    auto* display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(gw));
    const auto xid = GDK_WINDOW_XID(gtk_widget_get_window(gw));
    for (const int kind : {ShapeInput, ShapeBounding}) {
        std::string seen;
        EXPECT_TRUE(pump_until([&] {
            int count = 0, order = 0;
            XRectangle* rects = XShapeGetRectangles(display, xid, kind, &count, &order);
            int left = 1 << 20, right = 0;
            for (int i = 0; i < count; ++i) {
                left = std::min<int>(left, rects[i].x);
                right = std::max<int>(right, rects[i].x + rects[i].width);
            }
            XFree(rects);
            seen = std::to_string(count) + " rectangles from " + std::to_string(left) + " to " +
                   std::to_string(right);
            return count > 0 && left == physical(16) && right == physical(60);
        })) << kind
            << ": " << seen;
    }
    s.destroy_window("folding");
}

TEST(ShellGtk, CornerStripsFollowTheCircle) {
    EXPECT_EQ(shell::gtk::corner_strips({{5, 6, 20, 10}, 0}), (std::vector<shell::Rect>{{5, 6, 20, 10}}));
    const auto strips = shell::gtk::corner_strips({{0, 0, 40, 20}, 6});
    ASSERT_EQ(strips.size(), 2u * 6 + 1);
    // The outermost rows are inset the most, the middle spans the whole width.
    EXPECT_GT(strips[0].x, strips[10].x);
    EXPECT_EQ(strips[0].y, 0);
    EXPECT_EQ(strips[1].y, 19);
    EXPECT_EQ(strips.back(), (shell::Rect{0, 6, 40, 8}));
    for (const auto& r : strips) {
        EXPECT_GE(r.x, 0);
        EXPECT_LE(r.x + r.width, 40);
    }
    // A radius larger than half the height is cut to it.
    EXPECT_EQ(shell::gtk::corner_strips({{0, 0, 40, 10}, 50}).back(), (shell::Rect{0, 5, 40, 0}));
}

TEST(ShellGtkScale, SizesInPointsPositionsInPixels) {
    auto& s = shell_test::shell();
    auto* w = s.create_window(shell_test::page_window("scaled"));
    ASSERT_TRUE(w);
    ASSERT_TRUE(pump_until([&] { return w->is_visible() && w->inner_size().width > 0; }));
    const double scale = w->scale_factor();
    const char* env = std::getenv("GDK_SCALE");
    EXPECT_EQ(scale, env ? std::atof(env) : 1.0);
    EXPECT_EQ(w->inner_size(),
              (shell::Size{static_cast<int>(480 * scale), static_cast<int>(320 * scale)}));
    const auto m = w->current_monitor();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->rect.width, 1600);  // the screen's pixels, whatever the scale
    s.destroy_window("scaled");
}

// A notification daemon on the test's session bus that keeps what it was shown.
class NotificationDaemon {
  public:
    NotificationDaemon() {
        static const char* kXml =
            "<node><interface name='org.freedesktop.Notifications'>"
            "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' "
            "direction='in'/>"
            "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
            "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
            "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
            "<method name='GetServerInformation'><arg type='s' direction='out'/>"
            "<arg type='s' direction='out'/><arg type='s' direction='out'/><arg type='s' "
            "direction='out'/></method>"
            "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
            "</interface></node>";
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus_) return;
        info_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
        static const GDBusInterfaceVTable vtable = {call, nullptr, nullptr, {}};
        object_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications",
                                                    info_->interfaces[0], &vtable, this, nullptr,
                                                    nullptr);
        owner_ = g_bus_own_name_on_connection(bus_, "org.freedesktop.Notifications",
                                              G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                              nullptr, nullptr);
    }
    ~NotificationDaemon() {
        if (!bus_) return;
        g_bus_unown_name(owner_);
        g_dbus_connection_unregister_object(bus_, object_);
        g_dbus_node_info_unref(info_);
        g_object_unref(bus_);
    }
    bool ok() const { return bus_ != nullptr; }
    std::vector<std::pair<std::string, std::string>> shown;

  private:
    static void call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                     GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
        auto* d = static_cast<NotificationDaemon*>(self);
        const std::string m = method;
        if (m == "Notify") {
            const char *summary = nullptr, *body = nullptr;
            g_variant_get_child(params, 3, "&s", &summary);
            g_variant_get_child(params, 4, "&s", &body);
            d->shown.emplace_back(summary, body);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
        } else if (m == "GetCapabilities") {
            const char* caps[] = {"body", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
        } else if (m == "GetServerInformation") {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }
    GDBusConnection* bus_ = nullptr;
    GDBusNodeInfo* info_ = nullptr;
    guint object_ = 0, owner_ = 0;
};

class Desktop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto& s = shell_test::shell();
        notifier = new shell::gtk::Notifier(shell_test::executor());
        autostart = new shell::Autostart(shell_test::temp_dir() + "/config", "/opt/a b/halvane");
        ASSERT_TRUE(s.create_window(shell_test::page_window("main")));
        ASSERT_TRUE(loaded("main"));
        shell::install_builtins(s, shell::gtk::desktop_services(s, *notifier, *autostart));
    }
    static void TearDownTestSuite() {
        shell_test::shell().destroy_window("main");
        delete notifier;
        delete autostart;
    }

    // Starts an invocation from the page; the page keeps its outcome in window.outcome.
    static void start(const std::string& cmd, const json& args) {
        run_js("main",
               "window.outcome = undefined; window.__HALVANE_IPC__.invoke(cmd, JSON.parse(args))"
               ".then((v) => window.outcome = {ok: true, v}, (e) => window.outcome = {ok: false, "
               "v: e});"
               "return '';",
               {{"cmd", cmd}, {"args", args.dump()}});
    }
    static json outcome() {
        json got;
        pump_until([&] {
            got = json::parse(
                run_js("main", "return JSON.stringify(window.outcome ?? null);").value_or("null"));
            return !got.is_null();
        });
        return got;
    }

    static inline shell::gtk::Notifier* notifier = nullptr;
    static inline shell::Autostart* autostart = nullptr;
};

TEST_F(Desktop, NotificationsReachTheDaemon) {
    NotificationDaemon daemon;
    ASSERT_TRUE(daemon.ok()) << "no session bus";
    start("plugin:notification|notify", {{"title", "Халвейн"}, {"body", "Сеанс завершён"}});
    EXPECT_EQ(outcome(), (json{{"ok", true}, {"v", nullptr}}));
    ASSERT_EQ(daemon.shown.size(), 1u);
    EXPECT_EQ(daemon.shown[0].first, "Халвейн");
    EXPECT_EQ(daemon.shown[0].second, "Сеанс завершён");
}

TEST_F(Desktop, OpenDialogIsAnsweredByTheUser) {
    const std::string chosen = shell_test::temp_dir() + "/chosen.txt";
    g_file_set_contents(chosen.c_str(), "x", 1, nullptr);
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept);
        start("plugin:dialog|open", {{"options", {{"title", "Выбор"}}}});
        GtkWidget* dialog = nullptr;
        ASSERT_TRUE(pump_until([&] {
            GList* all = gtk_window_list_toplevels();
            for (GList* l = all; l; l = l->next)
                if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) &&
                    gtk_widget_get_visible(GTK_WIDGET(l->data)))
                    dialog = GTK_WIDGET(l->data);
            g_list_free(all);
            return dialog != nullptr;
        }));
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Выбор");
        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), chosen.c_str());
        // The chooser loads the folder first; it answers only once the file is selected in it.
        ASSERT_TRUE(pump_until([&] {
            char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
            const bool selected = f && chosen == f;
            g_free(f);
            return selected;
        }));
        gtk_dialog_response(GTK_DIALOG(dialog), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
        EXPECT_EQ(outcome(), (json{{"ok", true}, {"v", accept ? json(chosen) : json()}}));
    }
}

TEST_F(Desktop, OpenerAndAutostartFollowTheirRules) {
    start("plugin:opener|open_url", {{"url", "https://evil.test/"}});
    EXPECT_EQ(outcome(),
              (json{{"ok", false}, {"v", "Not allowed to open url https://evil.test/"}}));
    start("plugin:autostart|enable", json::object());
    EXPECT_EQ(outcome()["ok"], true);
    EXPECT_TRUE(autostart->is_enabled());
    start("plugin:autostart|disable", json::object());
    EXPECT_EQ(outcome()["ok"], true);
    EXPECT_FALSE(autostart->is_enabled());
}

using tray_host::FakeWatcher;

TEST_F(Desktop, TrayItemsAreClickedThroughTheTrayHost) {
    FakeWatcher watcher;
    ASSERT_TRUE(watcher.ok()) << "no session bus";
    const std::string icon = shell_test::temp_dir() + "/tray.png";
    GdkPixbuf* pixels = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 22, 22);
    gdk_pixbuf_fill(pixels, 0x2080c0ff);
    ASSERT_TRUE(gdk_pixbuf_save(pixels, icon.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixels);

    shell::gtk::TrayIndicator tray("halvane-tray-test", icon);
    std::vector<std::string> clicked;
    tray.on_click = [&](const std::string& id) { clicked.push_back(id); };
    tray.set_title("Halvane");
    tray.set_items({{"show", "Показать"}, shell::TrayItem::separator(), {"quit", "Выход"}});
    ASSERT_TRUE(pump_until([&] { return tray.host_present() && !watcher.item_bus.empty(); }));
    EXPECT_EQ(watcher.item_text("Title"), "Halvane");

    // The host reads the menu's layout and sends a click on the item labelled "Выход".
    std::vector<std::string> labels;
    ASSERT_TRUE(pump_until([&] {
        labels = watcher.menu_labels();
        return labels.size() == 3;
    }));
    EXPECT_EQ(labels, (std::vector<std::string>{"Показать", "-", "Выход"}));
    ASSERT_TRUE(watcher.click("Выход"));
    ASSERT_TRUE(pump_until([&] { return !clicked.empty(); }));
    EXPECT_EQ(clicked, std::vector<std::string>{"quit"});
}

// The page's texts make the application's one tray icon, with our mark, and relabel it; its
// "open" item brings the main window forward.
TEST_F(Desktop, ShellTextsMakeOneTrayIconAndRelabelIt) {
    FakeWatcher watcher;
    ASSERT_TRUE(watcher.ok()) << "no session bus";
    auto& s = shell_test::shell();
    shell::Folders folders;
    folders.cache = shell::Folder::at(shell_test::temp_dir() + "/cache");
    app::Application* current = nullptr;
    app::Application application(s, shell_test::executor(),
                                 app::gtk::gtk_desktop(s, folders, current), "app.halvane.desktop");
    current = &application;
    ASSERT_FALSE(application.set_shell_texts({"Halvane", "Open Halvane", "Copy", "Quit", {}}));
    ASSERT_TRUE(
        pump_until([&] { return application.tray().host_present() && !watcher.item_bus.empty(); }));
    const std::string first_bus = watcher.item_bus;
    EXPECT_EQ(watcher.item_text("Title"), "Halvane");
    EXPECT_EQ(watcher.item_text("IconName"), folders.cache.path + "/tray-mark.png");

    ASSERT_FALSE(application.set_shell_texts({"Халвейн", "Открыть", "Копировать", "Выход", {}}));
    std::vector<std::string> labels;
    ASSERT_TRUE(pump_until([&] {
        labels = watcher.menu_labels();
        return labels.size() == 4 && labels[0] == "Открыть";
    }));
    EXPECT_EQ(labels, (std::vector<std::string>{"Открыть", "Копировать", "-", "Выход"}));
    EXPECT_EQ(watcher.item_text("Title"), "Халвейн");
    EXPECT_EQ(watcher.item_bus, first_bus) << "the same icon";

    s.window("main")->hide();
    ASSERT_TRUE(watcher.click("Открыть"));
    EXPECT_TRUE(pump_until([&] { return s.window("main")->is_visible(); }));
}

}  // namespace
