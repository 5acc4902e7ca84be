// The picture on screen: the endpoint tool's host on one private X server sends its desktop
// picture; the tool's viewer shows it (--show) on a second one; the viewer window's pixels, read
// back with XGetImage, must match the host's picture (pixel-exact at its own size, else reduced
// with the pipeline's box filter).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "desk/picture_ops.h"
#include "rendezvous_process.h"
#include "support/build_path.h"
#include "support/desktop_picture.h"
#include "support/xvfb_server.h"
#include "tool_process.h"
#include "x11_grab.h"

namespace {

using namespace std::chrono_literals;

bool starts_with(const std::string& s, const char* p) {
    return s.rfind(p, 0) == 0;
}

// The host's picture as the viewer should show it in a w x h window.
platform::Picture expected(int w, int h) {
    test_support::DesktopPicture source(1280, 720);
    source.draw(0);
    platform::Picture src;
    src.width = 1280;
    src.height = 720;
    src.stride = source.stride();
    src.bgra.assign(source.data(), source.data() + size_t(source.stride()) * 720);
    if (w == 1280 && h == 720) return src;
    platform::Picture dst;
    dst.width = w;
    dst.height = h;
    dst.stride = w * 4;
    dst.bgra.resize(size_t(w) * size_t(h) * 4);
    EXPECT_TRUE(desk::scale_box(src, dst));
    return dst;
}

TEST(ViewerShow, TheViewerWindowShowsTheHostsPictureOnAnotherDisplay) {
    test_support::XvfbServer host_x, view_x;
    ASSERT_TRUE(host_x.ok()) << host_x.error();
    ASSERT_TRUE(view_x.ok()) << view_x.error();
    itest::TempDir dir{"zv_show"};
    itest::RendezvousProcess rv(dir.sub("rv"));
    ASSERT_TRUE(rv.running());
    const std::string service = "127.0.0.1:" + std::to_string(rv.port());
    itest::ToolProcess host(HALVANE_ENDPOINT_BIN,
                            {"host", "--rv", service, "--state", dir.sub("host"),
                             "--password-stdin", "--pattern", "1280x720"},
                            {host_x.env()}, "show password");
    const std::string id_line =
        host.wait_line([](const std::string& l) { return starts_with(l, "status 1 "); }, 20s);
    ASSERT_FALSE(id_line.empty());
    struct Case {
        const char* window;
        int w, h;
    };
    for (const Case c : {Case{"1280x720", 1280, 720}, Case{"960x540", 960, 540}}) {
        SCOPED_TRACE(c.window);
        // GTK's own allocations are not this test's subject.
        itest::ToolProcess viewer(
            HALVANE_ENDPOINT_BIN,
            {"viewer", "--rv", service, "--state", dir.sub("viewer"), "--target", id_line.substr(9),
             "--password-stdin", "--show", "--window", c.window, "--stats", "0.25", "--for", "20"},
            {view_x.env(), "ASAN_OPTIONS=detect_leaks=0"}, "show password");
        const std::string win =
            viewer.wait_line([](const std::string& l) { return starts_with(l, "window 0x"); }, 20s);
        unsigned long xid = 0;
        int w = 0, h = 0;
        ASSERT_EQ(3, std::sscanf(win.c_str(), "window 0x%lx %dx%d", &xid, &w, &h)) << win;
        EXPECT_EQ(c.w, w);
        EXPECT_EQ(c.h, h);
        ASSERT_FALSE(
            viewer.wait_line([](const std::string& l) { return l == "event size 1280x720"; }, 20s)
                .empty());
        // A second's worth of pictures after the size came (60 a second, with room).
        size_t seen = 0;
        const std::string later = viewer.wait_line(
            [&](const std::string& l) {
                unsigned long long n = 0;
                if (std::sscanf(l.c_str(), "view pictures=%llu", &n) == 1 && n > 0) ++seen;
                return seen >= 5 && n >= 30;
            },
            20s);
        ASSERT_FALSE(later.empty());
        const auto got = itest::grab_window(view_x.display(), xid, w, h);
        ASSERT_EQ(size_t(w) * size_t(h) * 4, got.size());
        const platform::Picture want = expected(w, h);
        const double psnr =
            test_support::psnr_bgra(want.bgra.data(), want.stride, got.data(), w * 4, w, h);
        std::printf("window %s: %.1f dB\n", c.window, psnr);
        EXPECT_GE(psnr, 30.0);
    }
}

}  // namespace

namespace {

TEST(ViewerShow, WithoutADisplayTheViewerSaysSoAndEndsWithStatusTwo) {
    itest::TempDir dir{"zv_show_nodisplay"};
    itest::ToolProcess viewer(HALVANE_ENDPOINT_BIN,
                              {"viewer", "--rv", "127.0.0.1:9", "--state", dir.sub("viewer"),
                               "--target", "123456789", "--show"},
                              {"DISPLAY=:999999", "ASAN_OPTIONS=detect_leaks=0"}, "");
    EXPECT_EQ(2, viewer.wait_exit(20s));
}

}  // namespace
