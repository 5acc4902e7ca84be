// The picture pipeline on virtual time: crafted frames and still-tile blobs through the viewer's
// endpoint callbacks, what reaches the host (key-frame asks, "crisp-reset"), what the view is
// handed, pause mode with scaling times injected, the 60 and 80 ms timers and the surface pools.
#include "desk/still_tiles.h"
#include "tile_blobs.h"
#include "viewer_fixture.h"

namespace {

using namespace viewer_test;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPrefix = desk::kVideoFlagPrefix;

class ViewerPipeline : public ViewerFixture {
  protected:
    void SetUp() override {
        ViewerFixture::SetUp();
        v = make_viewer();
        ASSERT_NE(v, nullptr);
        bring_up();
        run(2'000);
    }

    // The shade of the top-left pixel of what the view was last handed, and its size.
    int shown_shade() const { return records_[0]->contents ? records_[0]->contents->bgra[0] : -1; }
    std::pair<int, int> shown_size() const {
        const auto& c = records_[0]->contents;
        return c ? std::make_pair(c->width, c->height) : std::make_pair(0, 0);
    }

    zv* v = nullptr;
    HeadlessWindow window;
};

TEST_F(ViewerPipeline, PrefixRulesAskForAKeyFrameOrDecode) {
    feed(1, key_frame(320, 192, 5));
    run(1'000);
    EXPECT_EQ(1u, v->pictures_shown.load());
    // L = 2: dropped, and the host is asked for a key frame.
    Bytes bad = {2, 0, 1};
    bad.insert(bad.end(), {0, 0, 0, 1, 0x41, 6});
    feed(2, bad, kPrefix);
    run(5'000);
    ASSERT_FALSE(host_seen.recoveries.empty());
    EXPECT_EQ(2u, host_seen.recoveries.front());
    EXPECT_EQ(1u, v->pictures_shown.load());
    // A list that does not fit its prefix is ignored; the frame still decodes.
    Bytes odd = {5, 0, 1, 9, 0, 0, 0};
    const Bytes unit = next_frame(7);
    odd.insert(odd.end(), unit.begin(), unit.end());
    feed(3, odd, kPrefix);
    run(1'000);
    EXPECT_EQ(2u, v->pictures_shown.load());
    EXPECT_EQ(7, shown_shade());
    // A frame that does not decode asks as well.
    const size_t asks = host_seen.recoveries.size();
    feed(4, broken_frame());
    run(200'000);
    EXPECT_GT(host_seen.recoveries.size(), asks);
}

TEST_F(ViewerPipeline, FramesOutOfOrderResetTheTilesAndTellTheHostOnce) {
    const std::vector<uint16_t> none;
    feed(1, with_change_list(none, key_frame(320, 192, 1)), kPrefix);
    feed(2, with_change_list(none, next_frame(2)), kPrefix);
    feed(3, with_change_list(none, next_frame(3)), kPrefix);
    run(2'000);
    EXPECT_EQ(0, host_controls("crisp-reset", "1"));
    feed(5, with_change_list(none, next_frame(5)), kPrefix);
    feed(6, with_change_list(none, next_frame(6)), kPrefix);
    run(5'000);
    EXPECT_EQ(1, host_controls("crisp-reset", "1"));
    EXPECT_EQ(5u, v->pic.still.base());
    feed(7, with_change_list({desk::kEveryTile}, next_frame(7)), kPrefix);
    run(5'000);
    EXPECT_EQ(1, host_controls("crisp-reset", "1"));
    EXPECT_EQ(7u, v->pic.still.base());
    EXPECT_EQ(6u, v->pictures_shown.load());
}

TEST_F(ViewerPipeline, StillTilesArePastedUntilTheVideoChangesThem) {
    zv_show(v, &window, 0, 0, 320, 192);  // pixel-exact: the view gets the pasted picture
    feed(1, with_change_list({}, key_frame(320, 192, 10)), kPrefix);
    run(1'000);
    const size_t handed = record().contents_set;
    // Tile 6 (second row, second column) of frame 1 arrives: it is pasted and shown at once.
    const Bytes blob = still_blob(320, 192, 1, {{6, tile_image(64, 64, 200)}});
    viewer_cfg.on_blob(viewer_cfg.user, 4, blob.data(), blob.size());
    run(1'000);
    EXPECT_EQ(handed + 1, record().contents_set);
    EXPECT_EQ(2u, v->pictures_shown.load());
    const auto& c = *record().contents;
    EXPECT_EQ(200, c.bgra[(size_t(64) * 320 + 64) * 4]);  // inside tile 6
    EXPECT_EQ(10, c.bgra[(size_t(64) * 320 + 128) * 4]);  // tile 7
    EXPECT_EQ(1, v->pic.still.held_count());
    // Frame 2 changes tile 6: the tile is dropped and a stale copy of frame 1 is not taken.
    feed(2, with_change_list({6}, next_frame(11)), kPrefix);
    run(1'000);
    EXPECT_EQ(11, record().contents->bgra[(size_t(64) * 320 + 64) * 4]);
    viewer_cfg.on_blob(viewer_cfg.user, 4, blob.data(), blob.size());
    run(1'000);
    EXPECT_EQ(0, v->pic.still.held_count());
    // Tiles for another picture size are never applied and show nothing.
    const size_t before = record().contents_set;
    const Bytes other = still_blob(640, 360, 2, {{0, tile_image(64, 64, 99)}});
    viewer_cfg.on_blob(viewer_cfg.user, 4, other.data(), other.size());
    run(1'000);
    EXPECT_EQ(before, record().contents_set);
    EXPECT_EQ(3u, v->pic.blobs);
    EXPECT_EQ(1u, v->pic.tiles_applied);
}

TEST_F(ViewerPipeline, SizeIsReportedOncePerDecodedSizeAndTheViewGetsItsTarget) {
    zv_show(v, &window, 0, 0, 1280, 720);
    feed(1, key_frame(640, 360, 1));
    run(1'000);
    EXPECT_EQ(1, events_named("size"));
    EXPECT_EQ("640x360", events.back().second);
    // The view asked for 1280 x 720; 80 ms later the picture is shown at that size.
    EXPECT_EQ(1280, v->target_w.load());
    run(77'000);
    EXPECT_EQ(std::make_pair(640, 360), shown_size());
    run(3'000);
    EXPECT_EQ(std::make_pair(1280, 720), shown_size());
    EXPECT_EQ(platform::PictureFilter::kNearest, record().filter);
    for (uint32_t f = 2; f < 6; ++f) feed(f, next_frame(uint8_t(f)));
    run(10'000);
    EXPECT_EQ(std::make_pair(1280, 720), shown_size());
    // A window change alone reports no size; a new decoded size does.
    zv_show(v, &window, 0, 0, 640, 360);
    run(100'000);
    EXPECT_EQ(1, events_named("size"));
    feed(6, key_frame(320, 180, 6));
    run(1'000);
    EXPECT_EQ(2, events_named("size"));
    EXPECT_EQ("320x180", events.back().second);
}

TEST_F(ViewerPipeline, SlowScalingPausesUntilThePictureStandsStill) {
    zv_show(v, &window, 0, 0, 320, 180);  // a 640 x 360 picture is halved
    scale_cost_us = 20'000;
    feed(1, key_frame(640, 360, 1));
    run(100'000);  // the first picture, then the 80 ms timer's: both scaled
    EXPECT_TRUE(v->pic.pause_mode);
    EXPECT_EQ(std::make_pair(320, 180), shown_size());
    // The first picture after a pause is scaled at once; pictures 16 ms apart that follow are
    // shown as they are, and 60 ms after the last one it is shown finely.
    feed(2, next_frame(2));
    run(16'000);
    EXPECT_EQ(std::make_pair(320, 180), shown_size());
    const int before = scalings;
    for (uint32_t f = 3; f < 8; ++f) {
        feed(f, next_frame(uint8_t(f)));
        run(16'000);
        EXPECT_EQ(std::make_pair(640, 360), shown_size()) << f;
    }
    EXPECT_EQ(before, scalings);
    EXPECT_EQ(7, shown_shade());
    run(50'000);
    EXPECT_EQ(std::make_pair(320, 180), shown_size());
    EXPECT_EQ(before + 1, scalings);
    EXPECT_EQ(7, shown_shade());
    // Fast again: the mean falls under 10 ms and every picture is scaled.
    scale_cost_us = 1'000;
    for (uint32_t f = 8; f < 30 && v->pic.pause_mode; ++f) {
        feed(f, next_frame(uint8_t(f)));
        run(100'000);
    }
    EXPECT_FALSE(v->pic.pause_mode);
    feed(40, key_frame(640, 360, 40));
    run(1'000);
    EXPECT_EQ(std::make_pair(320, 180), shown_size());
}

TEST_F(ViewerPipeline, SmoothingAppliesToTheShownPicture) {
    zv_show(v, &window, 0, 0, 1280, 720);
    feed(1, key_frame(1280, 720, 100));
    run(1'000);
    const auto plain = record().contents;
    zv_set_smoothing(v, 1);
    run(1'000);
    EXPECT_NE(plain, record().contents);
    EXPECT_EQ(100, record().contents->bgra[4000]);  // a flat picture stays flat
    zv_set_smoothing(v, 0);
    run(1'000);
    EXPECT_EQ(plain, record().contents);
}

TEST_F(ViewerPipeline, WithEveryPoolSurfaceHeldThePictureIsShownWithoutThatStep) {
    zv_show(v, &window, 0, 0, 320, 180);
    feed(1, key_frame(640, 360, 1));
    run(100'000);
    // Hold every scaled surface the view is handed until the pool is empty.
    std::vector<std::shared_ptr<const platform::Picture>> held;
    for (uint32_t f = 2; f < 6; ++f) {
        held.push_back(record().contents);
        feed(f, next_frame(uint8_t(f)));
        run(100'000);
    }
    EXPECT_EQ(3u, v->pic.scaled.in_use());
    EXPECT_EQ(5, shown_shade());
    EXPECT_EQ(std::make_pair(640, 360), shown_size());  // unscaled, but shown
    held.clear();
    feed(6, next_frame(6));
    run(1'000);
    EXPECT_EQ(std::make_pair(320, 180), shown_size());
}

}  // namespace
