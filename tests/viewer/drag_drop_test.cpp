// Drag and drop on the picture, on virtual time: local files dropped or dragged live onto it by
// the host's "fx-live", and a left-button drag pulled out of the picture becoming a local drag of
// the host's offer.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fx.h"
#include "viewer_fixture.h"

namespace viewer_test {
namespace {

using platform::ViewInput;
using platform::ViewInputKind;

ViewInput mouse(ViewInputKind kind, double x, double y, int button = 0, bool down = false) {
    ViewInput e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    e.button = button;
    e.down = down;
    return e;
}

class DragDrop : public ViewerFixture {
  protected:
    // A 640 x 720 picture in the 1280 x 720 view: it spans x 320..960, one point a pixel.
    zv* up_with_files() {
        zv* v = shown_and_up();
        feed(1, key_frame(640, 720, 7));
        for (zn_ep* ep : {host, viewer}) {
            std::lock_guard<std::recursive_mutex> hold(ep->lock);
            zn::fx::fx_session(ep, true);
            ep->peer_has_fx = true;
        }
        zn_ep_send_control(host, "clipboard", "on");
        run(20'000);
        for (const char* name : {"a.txt", "b.bin"}) {
            paths.push_back(files_.path() + "/" + name);
            std::ofstream(paths.back()) << std::string(name[0] == 'a' ? 1000 : 234, 'x');
        }
        events.clear();
        return v;
    }
    std::string last(const std::string& name) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->first == name) return it->second;
        return "(none)";
    }

    test_support::TempDir files_{"zv_drag"};
    std::vector<std::string> paths;
};

TEST_F(DragDrop, DropsByTheHostsFxLive) {
    const struct {
        const char* fx_live;  // nullptr: the host never said
        bool accepted;
        bool live;
        std::string dropped;
    } cases[] = {
        {nullptr, true, false, R"({"items":2,"size":1234})"},
        {"0", false, false, R"({"error":"refused"})"},
        {"1", true, true, "(none)"},
    };
    zv* v = up_with_files();
    for (const auto& c : cases) {  // in this order: "never" only holds before the first
        SCOPED_TRACE(c.fx_live ? c.fx_live : "never");
        if (c.fx_live != nullptr) zn_ep_send_control(host, "fx-live", c.fx_live);
        run(20'000);
        desk::ZVView& view = *v->view;
        EXPECT_FALSE(view.drag_over(100, 100, paths));  // outside the picture
        EXPECT_EQ(c.accepted, view.drag_over(400, 100, paths));
        EXPECT_EQ(c.accepted, view.drag_over(400.4, 100.3, paths));  // the same pixel
        EXPECT_EQ(c.accepted, view.drag_over(500, 200, paths));
        EXPECT_EQ(c.accepted, view.drop(500, 200, paths));
        run(50'000);
        EXPECT_EQ(c.dropped, last("dropped"));
        const auto clicks = host_of_type(1);
        if (c.live) {
            ASSERT_EQ(1u, clicks.size());
            EXPECT_EQ(1u, clicks[0].button);
            EXPECT_EQ(0u, clicks[0].down);
            EXPECT_EQ(180u, clicks[0].x);
            EXPECT_EQ(200u, clicks[0].y);
            EXPECT_EQ(0, host_controls("drag-in", "0"));  // a drop is no leaving
        } else {
            EXPECT_TRUE(clicks.empty());
        }
        host_seen.inputs.clear();
        host_seen.controls.clear();
        events.clear();
    }
}

TEST_F(DragDrop, ALiveDragLeavingThePictureTellsTheHostOnce) {
    zv* v = up_with_files();
    zn_ep_send_control(host, "fx-live", "1");
    run(20'000);
    EXPECT_TRUE(v->view->drag_over(400, 100, paths));
    v->view->drag_gone();
    v->view->drag_gone();
    run(20'000);
    EXPECT_EQ(1, host_controls("drag-in", "0"));
    EXPECT_TRUE(host_of_type(1).empty());
}

TEST_F(DragDrop, NoFilesOrNoClipboardRefuseTheDrop) {
    zv* v = up_with_files();
    EXPECT_FALSE(v->view->drag_over(400, 100, {}));
    zv_set_clipboard(v, 0);
    run(20'000);
    EXPECT_FALSE(v->view->drag_over(400, 100, paths));
    EXPECT_FALSE(v->view->drop(400, 100, paths));
    EXPECT_EQ(R"({"error":"refused"})", last("dropped"));
}

TEST_F(DragDrop, ALeftButtonDragOutOfThePictureBecomesALocalDragOfTheHostsOffer) {
    zv* v = up_with_files();
    desk::ZVView& view = *v->view;
    std::vector<zn_fx_offer_thing> things = {{0, 5, "b.txt"}, {2, 10, "a.png"}, {1, 0, "Fotos"}};
    zn_fx_offer_info offer{7, 3, 0, 0, nullptr, uint32_t(things.size()), things.data()};
    view.input(mouse(ViewInputKind::kButton, 400, 100, 1, true));
    view.input(mouse(ViewInputKind::kMotion, 100, 100));  // out
    view.input(mouse(ViewInputKind::kMotion, 90, 100));
    view.input(mouse(ViewInputKind::kMotion, 400, 120));  // back in
    run(20'000);
    EXPECT_EQ(1, host_controls("drag-out", "1"));
    EXPECT_EQ(1, host_controls("drag-out", "0"));
    viewer_cfg.on_fx_offer(viewer_cfg.user, &offer);  // after "0": no drag
    run(20'000);
    EXPECT_EQ(0u, record().drags_out);
    view.input(mouse(ViewInputKind::kMotion, 80, 300));
    run(20'000);
    EXPECT_EQ(2, host_controls("drag-out", "1"));
    viewer_cfg.on_fx_offer(viewer_cfg.user, &offer);
    run(20'000);
    ASSERT_EQ(1u, record().drags_out);
    EXPECT_EQ((platform::Rect{80, 300, 0, 0}), record().drag_out_at);
    ASSERT_EQ(2u, record().drag_out_items.size());  // the picture is left out
    EXPECT_EQ("b.txt", record().drag_out_items[0].name);
    EXPECT_TRUE(record().drag_out_items[1].folder);
    EXPECT_EQ(1, host_controls("drag-taken", "1"));
    // The local drag owns the button: its release is not sent, nor another "drag-out".
    const size_t clicks = host_of_type(1).size();
    view.input(mouse(ViewInputKind::kButton, 80, 300, 1, false));
    run(20'000);
    EXPECT_EQ(clicks, host_of_type(1).size());
    EXPECT_EQ(1, host_controls("drag-out", "0"));
    // A save of an item the drag does not have is refused.
    EXPECT_LT(record().drag_out_saver->start(5, files_.path() + "/x"), 0);
}

}  // namespace
}  // namespace viewer_test
