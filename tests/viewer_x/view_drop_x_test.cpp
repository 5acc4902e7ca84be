// Files dragged from another program's window onto the GTK view under a private X server (no
// window manager; XTest presses, moves a tenth of a second apart and releases): offered to the
// host with a "dropped" event, or refused while the host's clipboard is off.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fx.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "view_x_fixture.h"

namespace viewer_test {
namespace {

class DropOnX : public ViewOnX {
  protected:
    // Three files of 10,000,000 bytes in all in the source window at 0,0; the view at 300,0.
    zv* source_and_view(const char* host_clipboard) {
        std::vector<std::string> argv = {DRAG_SOURCE_BIN, dir_.path() + "/ready"};
        for (auto [name, size] :
             {std::pair{"a.bin", 5'000'000}, {"b.txt", 3'000'000}, {"c.dat", 2'000'000}}) {
            argv.push_back(dir_.path() + "/" + name);
            std::ofstream(argv.back()) << std::string(size_t(size), 'x');
        }
        EXPECT_TRUE(source_.start(argv, {"DISPLAY=" + cliptest::gtk_display()}));
        EXPECT_TRUE(pump_until([&] { return std::filesystem::exists(argv[1]); }));
        zv* v = view_with_focus(300);
        for (zn_ep* ep : {host, viewer}) {
            std::lock_guard<std::recursive_mutex> hold(ep->lock);
            zn::fx::fx_session(ep, true);
            ep->peer_has_fx = true;
        }
        zn_ep_send_control(host, "clipboard", host_clipboard);
        pump_until([] { return false; }, 0.1);
        events.clear();
        return v;
    }
    // Press in the source window, moves a tenth of a second apart onto the view, release.
    void drag_onto_view() {
        XTestFakeMotionEvent(x_, 0, 100, 100, 0);
        XTestFakeButtonEvent(x_, 1, True, 0);
        XSync(x_, False);
        for (auto [x, y] : {std::pair{110, 100}, {150, 110}, {400, 150}, {600, 200}, {620, 210}}) {
            pump_until([] { return false; }, 0.1);
            XTestFakeMotionEvent(x_, 0, x, y, 0);
            XSync(x_, False);
        }
        pump_until([] { return false; }, 0.2);
        XTestFakeButtonEvent(x_, 1, False, 0);
        XSync(x_, False);
    }
    std::string last(const std::string& name) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->first == name) return it->second;
        return "(none)";
    }

    test_support::TempDir dir_{"zv_drop_x"};
    test_support::ChildProcess source_;
};

TEST_F(DropOnX, FilesDroppedFromAnotherProgramAreOfferedToTheHost) {
    source_and_view("on");
    drag_onto_view();
    EXPECT_TRUE(pump_until([&] { return last("dropped") != "(none)"; }));
    EXPECT_EQ(R"({"items":3,"size":10000000})", last("dropped"));
}

TEST_F(DropOnX, WithTheHostsClipboardOffTheDropIsRefused) {
    source_and_view("off");
    drag_onto_view();
    pump_until([] { return false; }, 1.0);
    EXPECT_EQ("(none)", last("dropped"));
}

}  // namespace
}  // namespace viewer_test
