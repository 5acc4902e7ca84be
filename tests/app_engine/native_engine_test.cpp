// The agent side's engine port over views on the simulated network with real pictures: gray's
// checks made before the view is touched, the four input codes, a clipboard text past 64 KiB,
// paths holding NUL bytes, refitting a PNG, and the clipboard word.
#include <future>

#include "desk/zv.h"
#include "mcp/engine/native_engine.h"
#include "open_view_fixture.h"
#include "pixel_video.h"

namespace {

using mcp::engine::Box;
using mcp::engine::InputCode;
using mcp::engine::NativeEngine;

class NativePort : public apptest::OpenViews {
  protected:
    NativeEngine port{engine};
};

TEST_F(NativePort, GrayRefusesBadBoxesAndSidesWithoutTouchingTheView) {
    live_view("v1");
    ASSERT_TRUE(port.gray("v1", Box{0, 0, 64, 64}, 16));
    const Box bad_boxes[] = {{-1, 0, 10, 10}, {0, -1, 10, 10}, {10, 0, 10, 10}, {0, 10, 10, 9},
                             {INT32_MIN, 0, INT32_MAX, 10}};
    // With the views lock held elsewhere, a call that reached for the view would not return.
    auto views = engine.views.lock();
    auto refused = std::async(std::launch::async, [&] {
        int nothing = 0;
        for (const Box& b : bad_boxes) nothing += !port.gray("v1", b, 16);
        for (const uint32_t side : {0u, 2561u, UINT32_MAX}) nothing += !port.gray("v1", Box{0, 0, 8, 8}, side);
        return nothing;
    });
    ASSERT_EQ(refused.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(refused.get(), 8);
}

TEST_F(NativePort, TheFourInputCodes) {
    live_view("up");
    open("down", make_viewer("down"));  // no session: nothing is sent
    zv* view_only = make_viewer("view-only");
    zv_set_view_only(view_only, 1);
    open("view-only", view_only);
    InputEvent key{};
    key.type = 3;
    key.key = 30;
    key.down = 1;
    EXPECT_EQ(port.input("up", key), InputCode::Sent);
    EXPECT_EQ(port.input("down", key), InputCode::NotSent);
    EXPECT_EQ(port.input("view-only", key), InputCode::ViewOnly);
    EXPECT_EQ(port.input("closed", key), InputCode::NoView);
}

TEST_F(NativePort, AClipboardTextPast64KiBIsReadWhole) {
    live_view("v1");
    ASSERT_TRUE(port.set_agent("v1", true, false));
    std::string text(70'000, 'a');
    text += "\xd0\xaf";
    viewer_cfg.on_clip(viewer_cfg.user, text.c_str());
    const auto clip = port.clip("v1");
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->text, text);
    EXPECT_EQ(clip->kind, 1);
    EXPECT_FALSE(port.clip("closed"));
}

TEST_F(NativePort, OffersLeaveOutPathsWithNulAndSavesRefuseThem) {
    live_view("v1");
    const std::string nul("/tmp/a\0b", 8);
    EXPECT_FALSE(port.offer("v1", {std::filesystem::path(nul)}, false, std::nullopt));
    EXPECT_FALSE(port.save("v1", 1, std::filesystem::path(nul)));
    EXPECT_FALSE(port.offer("closed", {"/tmp"}, false, std::nullopt));
}

TEST_F(NativePort, ImageFitRefitsAPngAsJpegNeverEnlarged) {
    live_view("v1");
    const auto png = port.capture("v1", std::nullopt, 0, false, 0);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->mime, "image/png");
    EXPECT_EQ(png->source_width, 320u);
    const auto small = port.image_fit(png->bytes, 160, 80);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->mime, "image/jpeg");
    EXPECT_EQ(small->width, 160u);
    EXPECT_EQ(small->height, 96u);
    EXPECT_EQ(small->seq, 0u);
    EXPECT_EQ(small->source_width, 0u);
    const auto same = port.image_fit(png->bytes, 4096, 80);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->width, 320u);
    const std::vector<uint8_t> junk{1, 2, 3};
    EXPECT_FALSE(port.image_fit(junk, 100, 80));
    // A capture may be enlarged when asked: at most four times.
    const auto big = port.capture("v1", Box{0, 0, 32, 32}, 1000, true, 0);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->width, 128u);
}

TEST(TextWord, FnvOfTheBytes) {
    EXPECT_EQ(mcp::engine::text_word(""), "text 811c9dc5");
    EXPECT_EQ(mcp::engine::text_word("abc"), "text 1a47e90b");
}

}  // namespace
