// The picture commands against the shell's real main window on a private X server with a window
// manager: the view placed in the window's overlay at the rectangle and hidden without one, the
// overlays' focus rule on real GTK focus, and no main window at all.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/gtk/gtk_window.h"
#include "engine/native/view_commands.h"
#include "open_view_fixture.h"
#include "overlay_focus_cases.h"
#include "pixel_video.h"
#include "platform/gtk_view_widget.h"
#include "shell_gtk/gtk_harness.h"

namespace {

using nlohmann::json;

class ViewSurfaceOnX : public apptest::OpenViews {
  protected:
    void SetUp() override {
        OpenViews::SetUp();
        desk::ViewerPlatform p = platform();
        p.view_widget = [] { return platform::make_gtk_view_widget(); };
        desk::zv_use_platform(p);
        auto options = shell_test::page_window("main");
        options.size = {800, 500};
        main_ = dynamic_cast<shell::gtk::GtkShellWindow*>(shell().create_window(options));
        ASSERT_TRUE(main_);
        ASSERT_TRUE(pump([&] { return main_->is_focused(); }));
    }
    void TearDown() override {
        OpenViews::TearDown();
        if (shell().window("main")) shell().destroy_window("main");
        pump([] { return false; }, 50);
    }

    static shell::gtk::GtkShell& shell() { return shell_test::shell(); }

    engine::Result<json> command(const std::string& name, const json& args) {
        auto out = engine::view_command(binding, name, args, main_window);
        EXPECT_TRUE(out.has_value()) << name;
        return out ? std::move(*out) : engine::Result<json>(engine::Error{"not a view command"});
    }

    // GTK's loop, the viewer's jobs and the simulated network, until pred holds.
    bool pump(const std::function<bool()>& pred, int limit_ms = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            run(1000);
            g_usleep(500);
        }
        return true;
    }

    // The picture's own widget: the overlay's child that is not the page.
    GtkWidget* picture() const {
        GtkWidget* found = nullptr;
        GList* children = gtk_container_get_children(GTK_CONTAINER(main_->overlay()));
        for (GList* c = children; c != nullptr; c = c->next)
            if (c->data != static_cast<void*>(main_->view())) found = GTK_WIDGET(c->data);
        g_list_free(children);
        return found;
    }
    // Where the picture sits in the overlay, in points.
    GdkRectangle placed() const {
        GdkRectangle r{};
        GtkWidget* w = picture();
        if (w == nullptr || !gtk_widget_get_mapped(w)) return r;
        gtk_widget_translate_coordinates(w, GTK_WIDGET(main_->overlay()), 0, 0, &r.x, &r.y);
        r.width = gtk_widget_get_allocated_width(w);
        r.height = gtk_widget_get_allocated_height(w);
        return r;
    }
    static bool same(const GdkRectangle& a, const GdkRectangle& b) {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    }

    // A view shown in the main window, its session up and a picture in.
    zv* up_in_main_window(const std::string& id) {
        zv* v = make_viewer();
        open(id, v);
        const json rect = {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 500}};
        EXPECT_EQ(command("engine_surface", {{"id", id}, {"rect", rect}}).value(), nullptr);
        run_posted();
        bring_up();
        feed(1, viewer_test::key_frame(1280, 720, 7));
        EXPECT_TRUE(pump([&] { return same(placed(), {0, 0, 800, 500}); }));
        return v;
    }
    // Moves the keyboard focus to the page, away from the picture.
    void focus_page() {
        gtk_widget_grab_focus(GTK_WIDGET(main_->view()));
        pump([&] { return gtk_widget_has_focus(GTK_WIDGET(main_->view())); });
    }

    shell::gtk::GtkShellWindow* main_ = nullptr;
    engine::MainWindow main_window = [] { return shell::gtk::toolkit_window(shell(), "main"); };
};

TEST_F(ViewSurfaceOnX, TheSurfacePlacesThePictureInTheMainWindowAndHidesItWithoutARectangle) {
    open("v1", make_viewer());
    const json rect = {{"x", 40}, {"y", 30}, {"width", 320}, {"height", 180}};
    ASSERT_EQ(command("engine_surface", {{"id", "v1"}, {"rect", rect}}).value(), nullptr);
    EXPECT_EQ(picture(), nullptr);  // nothing until the main loop runs the step
    EXPECT_EQ(run_posted(), 1u);
    EXPECT_TRUE(pump([&] { return same(placed(), {40, 30, 320, 180}); }))
        << placed().x << "," << placed().y << " " << placed().width << "x" << placed().height;

    // Moved and resized by a second call, then hidden by one without a rectangle.
    const json moved = {{"x", 100}, {"y", 60}, {"width", 400}, {"height", 300}};
    ASSERT_EQ(command("engine_surface", {{"id", "v1"}, {"rect", moved}}).value(), nullptr);
    run_posted();
    EXPECT_TRUE(pump([&] { return same(placed(), {100, 60, 400, 300}); }));
    ASSERT_EQ(command("engine_surface", {{"id", "v1"}}).value(), nullptr);
    run_posted();
    EXPECT_TRUE(pump([&] { return !gtk_widget_get_mapped(picture()); }));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(main_->view())));  // the page stays

    // Without the main window nothing is queued.
    shell().destroy_window("main");
    main_ = nullptr;
    EXPECT_EQ(command("engine_surface", {{"id", "v1"}, {"rect", rect}}).error(), "no main window");
    EXPECT_TRUE(app.posted.empty());
}

TEST_F(ViewSurfaceOnX, OnlyTheLatestOverlaysCallGivesTheFocusBackAndNeverWhenDimmed) {
    zv* v = up_in_main_window("v1");
    auto focused = [&] { return v->view->widget().has_focus(); };
    for (const apptest::OverlaysCase& c : apptest::overlays_focus_cases()) {
        SCOPED_TRACE(testing::Message() << c.calls.size() << " call(s), the last "
                                        << apptest::overlays_args(c.calls.back()).dump());
        focus_page();
        ASSERT_FALSE(focused());
        for (const apptest::OverlaysCall& call : c.calls)
            ASSERT_EQ(command("engine_overlays", apptest::overlays_args(call)).value(), nullptr);
        EXPECT_EQ(run_posted(), c.calls.size());
        if (c.focused) {
            EXPECT_TRUE(pump(focused));
        } else {
            pump([] { return false; }, 200);
            EXPECT_FALSE(focused());
        }
    }
    // Undimmed again, the picture takes the focus when asked.
    ASSERT_EQ(command("engine_overlays", {{"holes", json::array()}, {"dim", false}}).value(),
              nullptr);
    ASSERT_EQ(command("engine_focus", {{"id", "v1"}}).value(), nullptr);
    run_posted();
    EXPECT_TRUE(pump(focused));
}

}  // namespace
