// The viewer context's calls and life: defaults and settings, the session's start, placing the
// view, shared overlays, the wallpaper, the host's pointer image across sessions, and freeing
// with main-thread work still queued or from another thread.
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "desk/still_tiles.h"
#include "platform/image_codec.h"
#include "viewer_fixture.h"

namespace {

using namespace viewer_test;

class ViewerContext : public ViewerFixture {};

TEST_F(ViewerContext, NameAndDefaults) {
    zv* v = make_viewer(nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ("Mac", viewer_cfg.name);
    EXPECT_EQ(1000, v->scroll_milli.load());
    EXPECT_EQ(1, v->clipboard_local.load());
    EXPECT_EQ(1, v->game_mouse.load());
    EXPECT_EQ(-1, v->fx_live.load());
    EXPECT_EQ(viewer, zv_ep(v));
    const std::string long_name(100, 'n');
    zv* w = make_viewer(long_name.c_str());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(63u, std::strlen(w->name));
    EXPECT_FALSE(record(1).shown);  // hidden until shown
    EXPECT_EQ(0, zv_free_checked(nullptr));
}

// The configuration's texts need only last until zv_new returns; the endpoint keeps reading its
// folder and service name for its whole life.
TEST_F(ViewerContext, TheEndpointKeepsItsOwnCopiesOfTheTexts) {
    std::string dir = state_.path(), service = "rv.invalid";
    ViewerConfig c{};
    c.state_dir = dir.c_str();
    c.rendezvous_host = service.c_str();
    zv* v = zv_new(&c);
    ASSERT_NE(v, nullptr);
    std::fill(dir.begin(), dir.end(), 'x');
    std::fill(service.begin(), service.end(), 'x');
    EXPECT_EQ(state_.path(), std::string(viewer_cfg.state_dir));
    EXPECT_EQ("rv.invalid", std::string(viewer_cfg.rv_host));
    EXPECT_EQ(0, zv_free_checked(v));
}

// A start that fails off the main thread takes its view down there, not on the caller's thread.
TEST_F(ViewerContext, AFailedStartFromAWorkerUndoesItsViewOnTheMainThread) {
    desk::ViewerPlatform p = platform();
    p.start_endpoint = [](const EndpointConfig&) -> zn_ep* { return nullptr; };
    desk::zv_use_platform(p);
    std::atomic<bool> done{false};
    zv* v = reinterpret_cast<zv*>(1);
    std::thread worker([&] {
        ViewerConfig c{};
        v = zv_new(&c);
        done = true;
    });
    while (!done) {
        exec_.run_due();
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_EQ(nullptr, v);
    ASSERT_EQ(1u, records_.size());
    EXPECT_FALSE(record().alive);  // the view and its widget are gone
}

TEST_F(ViewerContext, ScrollAndSmoothingSettings) {
    zv* v = make_viewer();
    struct Scroll {
        double factor;
        int32_t stored;
    };
    for (const Scroll c : {Scroll{0.05, 100}, Scroll{2.5, 2500}, Scroll{11, 10000},
                           Scroll{10, 10000}, Scroll{std::nan(""), 100}, Scroll{1.0005, 1001}}) {
        SCOPED_TRACE(c.factor);
        zv_set_scroll(v, c.factor);
        EXPECT_EQ(c.stored, v->scroll_milli.load());
    }
    struct Smooth {
        int32_t level, weight;
    };
    for (const Smooth c : {Smooth{-1, 0}, Smooth{0, 0}, Smooth{1, 4}, Smooth{2, 8}, Smooth{5, 8}}) {
        SCOPED_TRACE(c.level);
        zv_set_smoothing(v, c.level);
        EXPECT_EQ(c.weight, v->smoothing.load());
    }
    int k4[3][3], k8[3][3];
    desk::smoothing_kernel(4, k4);
    desk::smoothing_kernel(8, k8);
    EXPECT_EQ(80, k4[1][1]);
    EXPECT_EQ(1, k4[0][2]);
    EXPECT_EQ(60, k8[1][1]);
    EXPECT_EQ(2, k8[2][0]);
    EXPECT_EQ(8, k8[1][0]);
}

TEST_F(ViewerContext, ASessionAsksTheHostAndReportsUpAndDown) {
    zv* v = make_viewer();
    bring_up();
    run(5'000);
    EXPECT_EQ(std::vector<int>{1}, sessions);
    EXPECT_EQ(1, v->session_up.load());
    EXPECT_EQ(1, host_controls("perms?", "1"));
    EXPECT_EQ(1, host_controls("wallpaper?", "1"));
    EXPECT_EQ(1, host_controls("crisp", "1"));
    // Clipboard on here, but the host has not allowed it: still off in effect.
    zv_set_clipboard(v, 1);
    EXPECT_EQ(0, v->clipboard_host.load());
    EXPECT_EQ(0, zv_close(v));
    run(5'000);
    EXPECT_EQ((std::vector<int>{1, 0}), sessions);
    EXPECT_EQ(2u, v->generation.load());
}

TEST_F(ViewerContext, ShowPlacesTheViewAndWholeMeansSquareCorners) {
    zv* v = make_viewer();
    struct Case {
        const char* name;
        double x, y, w, h;
        bool shown, masked;
    };
    const Case cases[] = {
        {"the whole content", 0, 0, 1280, 720, true, false},
        {"one point narrower is still whole", 0, 0, 1279, 719.5, true, false},
        {"two points narrower: rounded corners", 0, 0, 1278, 720, true, true},
        {"a zero width hides it", 0, 0, 0, 720, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zv_show(v, &window, c.x, c.y, c.w, c.h);
        EXPECT_EQ(c.shown, record().shown);
        EXPECT_EQ(c.masked, record().shape.has_value());
        if (c.shown) {
            EXPECT_EQ((platform::Rect{c.x, c.y, c.w, c.h}), record().frame);
        }
    }
    zv_show(v, &window, 10, 20, 300, 200);
    zv_set_corners(v, 0, 0, 0, 0);
    EXPECT_FALSE(record().shape.has_value());
    zv_set_corners(v, 12, 0, 0, 0);
    ASSERT_TRUE(record().shape.has_value());
    EXPECT_EQ(12, record().shape->parts[0].radii[0]);
    zv_show(v, nullptr, 0, 0, 100, 100);
    EXPECT_FALSE(record().shown);
}

TEST_F(ViewerContext, TwoViewsShareTheOverlaysAndTheDimState) {
    zv* a = make_viewer("a");
    zv* b = make_viewer("b");
    zv_show(a, &window, 0, 0, 640, 720);
    zv_show(b, &window, 640, 0, 640, 720);
    const ViewerOverlay overlays[] = {{600, 100, 80, 40, 8}};
    zv_set_overlays(overlays, 1, 0);
    // The one overlay straddles both views: each cuts it in its own coordinates.
    ASSERT_TRUE(record(0).shape.has_value());
    ASSERT_TRUE(record(1).shape.has_value());
    EXPECT_EQ((platform::Rect{600, 100, 80, 40}), record(0).shape->parts[1].rect);
    EXPECT_EQ((platform::Rect{-40, 100, 80, 40}), record(1).shape->parts[1].rect);
    EXPECT_EQ(std::vector<platform::Rect>{(platform::Rect{-40, 100, 80, 40})},
              record(1).input_holes);
    EXPECT_FALSE(record(0).input_pass_all);
    record(1).focused = true;
    zv_set_overlays(nullptr, 0, 1);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(0.35, record(i).opacity);
        EXPECT_TRUE(record(i).input_pass_all);
        ASSERT_TRUE(record(i).shape.has_value());  // the rounded corners alone
        EXPECT_EQ(1u, record(i).shape->parts.size());
    }
    EXPECT_EQ(1u, record(1).focus_given_away);
    EXPECT_TRUE(a->view->modal());
    zv_focus(b);  // refused while dim
    EXPECT_FALSE(record(1).focused);
    zv_set_overlays(nullptr, 0, 0);
    EXPECT_EQ(1.0, record(0).opacity);
    EXPECT_FALSE(b->view->modal());
}

TEST_F(ViewerContext, FocusNeedsASessionAWindowAndNoDim) {
    zv* v = make_viewer();
    zv_show(v, &window, 0, 0, 1280, 720);
    zv_focus(v);
    EXPECT_FALSE(record().focused);  // no session yet
    bring_up();
    run(2'000);
    zv_focus(v);
    EXPECT_TRUE(record().focused);
    record().focused = false;
    zv_set_view_only(v, 1);
    zv_restore_focus(v);
    EXPECT_FALSE(record().focused);
    zv_set_view_only(v, 0);
    window.active = false;
    zv_restore_focus(v);
    EXPECT_FALSE(record().focused);
    window.active = true;
    zv_restore_focus(v);
    EXPECT_TRUE(record().focused);
}

TEST_F(ViewerContext, WallpaperAsJpegAndAskedForWhileMissing) {
    zv* v = make_viewer();
    uint8_t buf[64 * 1024];
    EXPECT_EQ(0u, zv_wallpaper(v, buf, sizeof buf));  // no session: nobody to ask
    bring_up();
    run(2'000);
    const int asked = host_controls("wallpaper?", "1");
    EXPECT_EQ(0u, zv_wallpaper(v, buf, sizeof buf));
    EXPECT_EQ(0u, zv_wallpaper(v, buf, sizeof buf));
    run(2'000);
    EXPECT_EQ(asked + 2, host_controls("wallpaper?", "1"));

    // Raw pixels become JPEG of the same size; a JPEG is handed on as it came.
    std::vector<uint8_t> raw = {'R', 'A', 'W', 'B', 40, 0, 30, 0};
    raw.resize(8 + 40 * 30 * 4, 0x55);
    viewer_cfg.on_blob(viewer_cfg.user, 2, raw.data(), raw.size());
    const size_t n = zv_wallpaper(v, buf, sizeof buf);
    ASSERT_GT(n, 0u);
    platform::ImageSize size;
    ASSERT_TRUE(platform::image_size({buf, n}, &size));
    EXPECT_EQ(40, size.width);
    EXPECT_EQ(30, size.height);
    EXPECT_EQ(0u, zv_wallpaper(v, buf, n - 1));  // does not fit
    const std::vector<uint8_t> jpeg(buf, buf + n);
    viewer_cfg.on_blob(viewer_cfg.user, 2, jpeg.data(), jpeg.size());
    EXPECT_EQ(n, zv_wallpaper(v, buf, sizeof buf));
    EXPECT_EQ(0, std::memcmp(buf, jpeg.data(), n));
    // Short of its pixels, or neither form: nothing.
    raw.resize(raw.size() - 1);
    viewer_cfg.on_blob(viewer_cfg.user, 2, raw.data(), raw.size());
    EXPECT_EQ(0u, zv_wallpaper(v, buf, sizeof buf));
    const uint8_t junk[] = {1, 2, 3, 4, 5};
    viewer_cfg.on_blob(viewer_cfg.user, 2, junk, sizeof junk);
    EXPECT_EQ(0u, zv_wallpaper(v, buf, sizeof buf));
}

TEST_F(ViewerContext, APointerImageOfAnEarlierSessionIsNeverShown) {
    zv* v = shown_and_up();
    desk::ZVView& view = *v->view;
    view.set_sizes(1280, 720, 1280, 720);
    auto image = std::make_shared<platform::CursorImage>();
    image->width = image->height = 16;
    image->bgra.assign(16 * 16 * 4, 0xff);
    const uint64_t first = v->generation.load();
    view.set_cursor_epoch(first);
    view.set_remote_cursor(image);
    EXPECT_EQ(std::vector<platform::Rect>{(platform::Rect{0, 0, 1280, 720})},
              record().cursor_rects);
    // A hole takes its place out of the pointer's area.
    const ViewerOverlay pill{100, 0, 200, 40, 20};
    zv_set_overlays(&pill, 1, 0);
    EXPECT_EQ(3u, record().cursor_rects.size());
    zv_set_overlays(nullptr, 0, 0);
    // The session ends and a new one starts: the old image is dropped, and one that still
    // carries the old generation is not shown.
    zv_close(v);
    run(2'000);
    bring_up();
    run(2'000);
    EXPECT_EQ(first + 2, v->generation.load());
    EXPECT_EQ(nullptr, record().cursor);
    view.set_remote_cursor(image);
    EXPECT_TRUE(record().cursor_rects.empty());
    view.set_cursor_epoch(v->generation.load());
    view.set_remote_cursor(image);
    EXPECT_FALSE(record().cursor_rects.empty());
}

TEST_F(ViewerContext, MainThreadWorkQueuedBeforeTheFreeDoesNothingAfterIt) {
    zv* v = shown_and_up();
    // The frame is decoded while the context is freed; its surface and size event are then
    // on their way to the main thread, which runs them only after the free.
    feed(1, key_frame(320, 180, 7));
    zv_close(v);
    EXPECT_EQ(0, free_viewer(v));
    EXPECT_EQ(0u, record().contents_set);  // nothing ran on the main thread during the free
    exec_.run_due();  // the queued main-thread jobs run now, after the free (ASan watches)
    EXPECT_EQ(0u, record().contents_set);
    EXPECT_EQ(0, events_named("size"));
    EXPECT_EQ(nullptr, record().window);
}

TEST_F(ViewerContext, FreedFromAWorkerTheViewComesDownOnTheMainThread) {
    zv* v = shown_and_up();
    feed(1, key_frame(320, 180, 7));
    std::atomic<int> rc{99};
    std::thread worker([&] { rc = free_viewer(v); });
    while (rc == 99) {
        exec_.run_due();
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_EQ(0, rc.load());
    EXPECT_EQ(nullptr, record().window);
    EXPECT_EQ(std::this_thread::get_id(), record().detached_on);
}

}  // namespace
