// The pictures an agent sees: capture sizes and regions, grey pictures, refitted peer images,
// and the context's picture calls with still tiles pasted as the view shows them.
#include <algorithm>
#include <climits>
#include <span>

#include "desk/agent_pictures.h"
#include "desk/zv_agent.h"
#include "still_state.h"
#include "tile_blobs.h"
#include "viewer_fixture.h"

namespace {

using namespace viewer_test;
using desk::FitRect;
using desk::FitSize;
using Bytes = std::vector<uint8_t>;

TEST(AgentPictureSizes, CaptureSizes) {
    struct Row {
        int w, h, max_side;
        bool upscale;
        FitSize out;
    };
    const Row rows[] = {
        {2560, 1600, 1280, false, {1280, 800}},
        {2560, 1600, 5000, false, {2560, 1600}},
        {2560, 1600, 5000, true, {5000, 3125}},
        {2560, 1600, 20000, true, {10240, 6400}},  // at most 4 times
        {2560, 1600, 0, true, {2560, 1600}},
        {8192, 8192, 0, false, {8192, 8192}},  // 2^26 pixels
        {8193, 8192, 0, false, {0, 0}},        // one column more
        {16384, 16384, 20000, true, {0, 0}},   // refused before anything is made
        {3000, 1, 100, false, {100, 0}},       // a side of 0 fails
        {0, 10, 100, false, {0, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << " " << r.max_side);
        const FitSize s = desk::fit_size(r.w, r.h, r.max_side, r.upscale);
        if (r.out.h == 0) {
            EXPECT_TRUE(s.w == 0 || s.h == 0);
        } else {
            EXPECT_EQ(r.out.w, s.w);
            EXPECT_EQ(r.out.h, s.h);
        }
    }
}

TEST(AgentPictureSizes, Regions) {
    struct Row {
        int x, y, w, h;
        bool ok;
        FitRect out;
    };
    const Row capture[] = {
        {-10, -10, 20, 20, true, {0, 0, 10, 10}},
        {0, 0, 0, 50, true, {0, 0, 1920, 1080}},  // w = 0: the whole picture
        {1900, 1000, 100, 100, true, {1900, 1000, 20, 80}},
        {1920, 0, 10, 10, false, {}},
        {INT_MAX - 5, 0, 100, 10, false, {}},  // no overflow
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX, false, {}},
        {-5, 0, INT_MAX, 10, true, {0, 0, 1920, 10}},
    };
    for (const Row& r : capture) {
        SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.w << "x" << r.h);
        FitRect out;
        ASSERT_EQ(r.ok, desk::capture_region(r.x, r.y, r.w, r.h, 1920, 1080, &out));
        if (r.ok) {
            EXPECT_EQ(std::tie(r.out.x, r.out.y, r.out.w, r.out.h),
                      std::tie(out.x, out.y, out.w, out.h));
        }
    }
    const Row gray[] = {
        {0, 0, 0, 0, true, {0, 0, 1920, 1080}},
        {1, 0, 1920, 10, false, {}},  // one pixel past the right edge
        {0, 0, 1920, 1080, true, {0, 0, 1920, 1080}},
        {-1, 0, 10, 10, false, {}},
        {0, 0, 0, 10, false, {}},
        {INT_MAX, 0, 10, 10, false, {}},
    };
    for (const Row& r : gray) {
        SCOPED_TRACE(testing::Message() << "grey " << r.x << "," << r.y << " " << r.w);
        FitRect out;
        EXPECT_EQ(r.ok, desk::gray_region(r.x, r.y, r.w, r.h, 1920, 1080, &out));
    }
    const FitSize g = desk::gray_size(1920, 1080, 64);
    EXPECT_EQ(64, g.w);
    EXPECT_EQ(36, g.h);
    EXPECT_EQ(1, desk::gray_size(5000, 2, 64).h);  // never below one row
}

TEST(AgentPictureSizes, GreyIsFullRangeLuma) {
    // Four 8 x 8 blocks: black, white, pure red and pure blue (BGRX).
    const int w = 16, h = 16;
    Bytes px(size_t(w) * h * 4, 0);
    auto paint = [&](int bx, int by, uint8_t b, uint8_t g, uint8_t r) {
        for (int y = by; y < by + 8; ++y)
            for (int x = bx; x < bx + 8; ++x) {
                uint8_t* p = &px[(size_t(y) * w + size_t(x)) * 4];
                p[0] = b, p[1] = g, p[2] = r;
            }
    };
    paint(8, 0, 255, 255, 255);
    paint(0, 8, 0, 0, 255);
    paint(8, 8, 255, 0, 0);
    const desk::BgrxPicture pic{px.data(), w, h, size_t(w) * 4};
    Bytes grey(size_t(w) * h);
    FitSize made;
    ASSERT_EQ(grey.size(), desk::gray_into(pic, {0, 0, w, h}, 64, grey.data(), grey.size(), &made));
    EXPECT_NEAR(0, grey[size_t(3) * w + 3], 1);
    EXPECT_NEAR(255, grey[size_t(3) * w + 12], 1);
    EXPECT_NEAR(76, grey[size_t(12) * w + 3], 2);   // 0.299 x 255
    EXPECT_NEAR(29, grey[size_t(12) * w + 12], 2);  // 0.114 x 255
    EXPECT_EQ(0u, desk::gray_into(pic, {0, 0, w, h}, 64, grey.data(), grey.size() - 1, &made));
}

// Bytes that differ from pixel to pixel, so a row or column read from the wrong place shows.
Bytes noise(size_t n, uint32_t seed) {
    Bytes out(n);
    for (auto& b : out) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return out;
}

TEST(ShownRegion, ReadInPlaceGivesTheGatheredCopysBytes) {
    // 1000 x 600 (a narrower last tile column and row), rows padded. Tile row 2 is held whole,
    // row 5 not at all, the others in a pattern, so regions come from the picture, from the still
    // picture and gathered from both.
    const int w = 1000, h = 600;
    const size_t stride = size_t(w) * 4 + 36;
    const Bytes picture = noise(stride * h, 1);
    const desk::BgrxPicture p{picture.data(), w, h, stride};
    desk::StillState still;
    still.on_picture(w, h, 1);
    const desk::TileGrid grid = still.grid();
    desk::TakenTiles tiles;
    tiles.width = w;
    tiles.height = h;
    tiles.frame = 1;
    for (int i = 0; i < grid.count(); ++i) {
        const int row = i / grid.cols;
        if (row == 5 || (row != 2 && (i + row) % 3 == 0)) continue;
        tiles.indexes.push_back(uint16_t(i));
        tiles.pixels.push_back(noise(size_t(grid.tile_w(i)) * size_t(grid.tile_h(i)) * 4, 7 + i));
    }
    ASSERT_EQ(int(tiles.indexes.size()), still.apply(tiles));
    // The gathered copy: the picture, then every held tile pasted over it.
    Bytes gathered(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        std::copy_n(&picture[size_t(y) * stride], size_t(w) * 4, &gathered[size_t(y) * w * 4]);
    still.paste(gathered.data(), size_t(w) * 4);
    const desk::BgrxPicture copy{gathered.data(), w, h, size_t(w) * 4};

    // Mixed tiles (gathered), tile row 2 alone (the still picture), tile row 5 alone (the
    // picture), one tile's inside, a row and a column.
    const FitRect regions[] = {{0, 0, w, h},    {37, 50, 301, 170}, {10, 130, 980, 60},
                               {0, 320, w, 64}, {70, 70, 20, 20},   {5, 333, 900, 1},
                               {999, 0, 1, 600}};
    for (const FitRect& r : regions) {
        SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.w << "x" << r.h);
        Bytes scratch;
        const desk::BgrxPicture shown = still.shown(p, r, scratch);
        for (int y = 0; y < r.h; ++y)
            ASSERT_TRUE(std::equal(shown.data + size_t(y) * shown.stride,
                                   shown.data + size_t(y) * shown.stride + size_t(r.w) * 4,
                                   &gathered[(size_t(r.y + y) * w + size_t(r.x)) * 4]))
                << "row " << r.y + y;
        for (const int side : {192, 2560, 7}) {
            Bytes in_place(size_t(side) * side), from_copy(in_place.size());
            FitSize a, b;
            const size_t n = desk::gray_into(shown, {0, 0, r.w, r.h}, side, in_place.data(),
                                             in_place.size(), &a);
            ASSERT_GT(n, 0u);
            EXPECT_EQ(n, desk::gray_into(copy, r, side, from_copy.data(), from_copy.size(), &b));
            EXPECT_EQ(a.w, b.w);
            EXPECT_EQ(a.h, b.h);
            EXPECT_EQ(from_copy, in_place) << "side " << side;
        }
    }
    // Read in place where it can be: the picture's own rows, or the still picture's.
    Bytes scratch;
    EXPECT_EQ(picture.data() + size_t(320) * stride, still.shown(p, {0, 320, w, 64}, scratch).data);
    EXPECT_TRUE(scratch.empty());
    const desk::BgrxPicture from_still = still.shown(p, {10, 130, 980, 60}, scratch);
    EXPECT_TRUE(scratch.empty());
    EXPECT_EQ(size_t(w) * 4, from_still.stride);
}

TEST(AgentPictureSizes, PeerImagesArePngOrJpegOfASaneSize) {
    Bytes px(size_t(100) * 50 * 4, 128);
    Bytes png;
    ASSERT_TRUE(platform::encode_png(px.data(), 100, 50, 400, platform::PixelLayout::kBgrx, &png));
    Bytes out(1 << 20);
    int32_t w = -1, h = -1;
    EXPECT_GT(zv_image_fit(png.data(), png.size(), 40, 80, out.data(), out.size(), &w, &h), 0u);
    EXPECT_EQ(40, w);
    EXPECT_EQ(20, h);
    EXPECT_EQ(platform::ImageFormat::kJpeg, platform::image_format({out.data(), 4}));
    // Never enlarged.
    ASSERT_GT(zv_image_fit(png.data(), png.size(), 400, 0, out.data(), out.size(), &w, &h), 0u);
    EXPECT_EQ(100, w);
    // A header that claims 2^28 pixels: refused before any pixel memory.
    Bytes huge = png;
    const uint8_t side[4] = {0, 0, 0x40, 0};  // 16384
    std::copy(side, side + 4, huge.begin() + 16);
    std::copy(side, side + 4, huge.begin() + 20);
    EXPECT_EQ(0u, zv_image_fit(huge.data(), huge.size(), 40, 80, out.data(), out.size(), &w, &h));
    EXPECT_EQ(0, w);
    // Not PNG nor JPEG (a GIF header), nothing at all, and too small a buffer.
    const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(0u, zv_image_fit(gif.data(), gif.size(), 40, 80, out.data(), out.size(), &w, &h));
    EXPECT_EQ(0u, zv_image_fit(nullptr, 0, 40, 80, out.data(), out.size(), &w, &h));
    EXPECT_EQ(0u, zv_image_fit(png.data(), png.size(), 40, 0, out.data(), 10, &w, &h));
    EXPECT_EQ(0, h);
}

class AgentPictures : public ViewerFixture {
  protected:
    void SetUp() override {
        ViewerFixture::SetUp();
        v = make_viewer();
        ASSERT_NE(v, nullptr);
        bring_up();
        run(2'000);
    }
    zv* v = nullptr;
};

TEST_F(AgentPictures, TheAgentSeesThePictureWithItsStillTiles) {
    Bytes out(1 << 20);
    AgentPictureInfo info{7, 7, 7, 7, 7};
    EXPECT_EQ(0u, zv_capture(v, 0, 0, 0, 0, 0, 0, 0, out.data(), out.size(), &info));
    EXPECT_EQ(7, info.width);  // untouched without a picture
    int32_t tw = -1, th = -1;
    EXPECT_EQ(0u, zv_thumb(v, 64, out.data(), out.size(), &tw, &th));
    zv_show(v, &window, 0, 0, 320, 192);
    feed(1, with_change_list({}, key_frame(320, 192, 10)), desk::kVideoFlagPrefix);
    run(1'000);
    const Bytes blob = still_blob(320, 192, 1, {{6, tile_image(64, 64, 200)}});
    viewer_cfg.on_blob(viewer_cfg.user, 4, blob.data(), blob.size());
    run(1'000);
    // The whole picture as PNG: lossless, so the tile's pixels are exact.
    const size_t n = zv_capture(v, 0, 0, 0, 0, 0, 0, 0, out.data(), out.size(), &info);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(320, info.picture_width);
    EXPECT_EQ(192, info.height);
    EXPECT_EQ(2u, info.picture_count);
    platform::DecodedImage img;
    ASSERT_TRUE(platform::decode_image({out.data(), n}, 1 << 20, &img));
    EXPECT_EQ(200, img.bgra[(size_t(64) * 320 + 64) * 4]);  // tile 6
    EXPECT_EQ(10, img.bgra[(size_t(64) * 320 + 128) * 4]);  // tile 7
    // The 10 x 10 corner of a region reaching outside.
    ASSERT_GT(zv_capture(v, -10, -10, 20, 20, 0, 0, 90, out.data(), out.size(), &info), 0u);
    EXPECT_EQ(10, info.width);
    EXPECT_EQ(10, info.height);
    EXPECT_EQ(0u, zv_capture(v, 400, 0, 20, 20, 0, 0, 90, out.data(), out.size(), &info));
    // Grey of tile 6 alone, and a thumbnail.
    ASSERT_EQ(64u * 64, zv_gray(v, 64, 64, 64, 64, 64, out.data(), out.size(), &info));
    EXPECT_NEAR(200, out[0], 1);
    EXPECT_EQ(0u, zv_gray(v, 300, 0, 64, 64, 64, out.data(), out.size(), &info));
    EXPECT_EQ(0, info.width);
    EXPECT_EQ(40u * 24, zv_thumb(v, 40, out.data(), out.size(), &tw, &th));
    EXPECT_EQ(40, tw);
    EXPECT_EQ(24, th);
    EXPECT_EQ(0u, zv_thumb(v, 0, out.data(), out.size(), &tw, &th));
    uint64_t at = 0;
    EXPECT_EQ(2u, zv_picture_seq(v, &at));
    EXPECT_NE(0u, at);
}

}  // namespace
