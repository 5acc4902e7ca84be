// Close to tray without a tray host: the window is minimized, never hidden out of reach.
#include "app/shell/tray_fallback.h"

#include <gtest/gtest.h>

#include "app/shell/headless/fake_shell.h"
#include "base/clock.h"

namespace {

struct HostChangingTray : shell::Tray {
    void set_title(const std::string&) override {}
    void set_items(const std::vector<shell::TrayItem>&) override {}
    bool host_present() const override { return present; }
    // Sets present before the callback runs, so a listener that asks host_present sees the new
    // state. Assigning present directly changes the answer without telling anyone.
    void change(bool p) {
        present = p;
        if (on_host_changed) on_host_changed(p);
    }
    bool present = false;
};

class TrayFallback : public ::testing::Test {
  protected:
    TrayFallback() {
        shell::WindowOptions o;
        o.label = "main";
        o.visible = false;
        window = shell.create_window(o);
    }
    // Declaration order matters: the executor needs the clock, the shell needs the executor, and
    // fallback needs the shell, the tray and the executor. The constructor body runs after all of
    // them, so fallback exists before the window does.
    base::ManualClock clock;
    platform::headless::HeadlessExecutor exec{clock};
    shell::headless::FakeShell shell{exec};
    HostChangingTray tray;
    shell::Window* window = nullptr;
    shell::TrayFallback fallback{shell, tray, exec};
};

TEST_F(TrayFallback, CloseToTrayHidesOnlyWhileAHostShowsTheIcon) {
    window->show();
    fallback.hide_to_tray();
    EXPECT_TRUE(window->is_visible());
    EXPECT_TRUE(window->is_minimized());
    // Undoes the minimizing from the first half, so that the second starts from a plainly visible
    // window.
    window->unminimize();
    tray.change(true);
    fallback.hide_to_tray();
    EXPECT_FALSE(window->is_visible());
}

TEST_F(TrayFallback, LosingTheHostWhileHiddenShowsTheWindowMinimized) {
    tray.change(true);
    window->show();
    fallback.hide_to_tray();
    ASSERT_FALSE(window->is_visible());
    tray.change(false);
    EXPECT_TRUE(window->is_visible());
    EXPECT_TRUE(window->is_minimized());
    // The window comes back without being asked for, so it must not take the focus.
    EXPECT_FALSE(window->is_focused());
}

TEST_F(TrayFallback, HiddenStartWithoutAHostWithinTenSeconds) {
    struct Case {
        const char* name;
        bool host_by_then;
        bool shown;
    };
    const Case cases[] = {{"no host", false, true}, {"a host came", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->hide();
        tray.present = false;
        fallback.started_hidden();
        // Stops one microsecond short of the limit, where the window must still be hidden; the
        // single microsecond below then reaches it.
        exec.advance_us(shell::TrayFallback::kHiddenStartWaitUs - 1);
        EXPECT_FALSE(window->is_visible());
        // Set without the callback, so the host can be noticed only by asking the tray when the
        // wait ends.
        tray.present = c.host_by_then;
        exec.advance_us(1);
        EXPECT_EQ(window->is_visible(), c.shown);
        EXPECT_EQ(window->is_minimized(), c.shown);
        // The cases share one window, and the first leaves it minimized, which would spoil the
        // second, where is_minimized must be false.
        window->unminimize();
    }
}

}  // namespace
