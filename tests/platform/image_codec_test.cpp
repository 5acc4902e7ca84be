// The PNG and JPEG codec: round trips in every layout, the header read without decoding, and
// outside images whose header lies about their size refused before any pixel memory is taken.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "platform/image_codec.h"
#include "support/desktop_picture.h"

namespace {

using platform::PixelLayout;

// Rows are packed at four bytes a pixel. The first three bytes follow x, y and their sum, so
// swapped channels or axes show up: the pixel at x 10, y 3 is 40, 12, 13, with 245 as its alpha.
std::vector<uint8_t> gradient(int w, int h, bool with_alpha) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(x * 4);
            p[1] = uint8_t(y * 4);
            p[2] = uint8_t(x + y);
            p[3] = with_alpha ? uint8_t(255 - x) : 7;  // an X byte the encoder must ignore
        }
    return px;
}

// Writes the most significant byte first, as PNG stores its numbers: 60000 is 0xEA60 and becomes
// 00 00 EA 60.
void put_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// The same PNG with its header claiming another size (and a valid checksum).
std::vector<uint8_t> claim_size(std::vector<uint8_t> png, uint32_t w, uint32_t h) {
    // Signature (8), IHDR length (4), "IHDR" (4), width, height, then 5 more bytes and the CRC.
    put_be32(&png[16], w);
    put_be32(&png[20], h);
    // A chunk's checksum covers its type and data but not its length: 4 + 13 = 17 bytes from
    // offset 12, stored right after them at 29. Without a fresh one, a decoder could refuse the
    // picture for its checksum and the size would go untested.
    put_be32(&png[29], uint32_t(crc32(0, &png[12], 17)));
    return png;
}

TEST(ImageCodec, PngRoundTripsInEveryLayout) {
    struct Case {
        const char* name;
        PixelLayout layout;
        bool alpha_kept;
    };
    const Case cases[] = {{"bgra", PixelLayout::kBgra, true},
                          {"bgrx", PixelLayout::kBgrx, false},
                          {"rgba", PixelLayout::kRgba, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For the layout without alpha the fourth byte is 7, which must come back as 255 and not
        // as 7.
        const auto px = gradient(40, 24, c.alpha_kept);
        std::vector<uint8_t> png;
        ASSERT_TRUE(platform::encode_png(px.data(), 40, 24, 160, c.layout, &png));
        EXPECT_EQ(platform::ImageFormat::kPng, platform::image_format(png));
        platform::DecodedImage img;
        // The limit equals the picture's own pixel count, so a picture exactly at the limit has to
        // be accepted.
        ASSERT_TRUE(platform::decode_image(png, 40 * 24, &img));
        ASSERT_EQ(40, img.width);
        ASSERT_EQ(24, img.height);
        for (size_t i = 0; i < px.size(); i += 4) {
            const bool rgba = c.layout == PixelLayout::kRgba;
            // Decoded pixels are BGRA whatever went in, so for RGBA input the first decoded byte,
            // blue, is compared with source byte 2, and the third, red, with source byte 0.
            ASSERT_EQ(px[i + (rgba ? 2 : 0)], img.bgra[i]) << i;
            ASSERT_EQ(px[i + 1], img.bgra[i + 1]) << i;
            ASSERT_EQ(px[i + (rgba ? 0 : 2)], img.bgra[i + 2]) << i;
            ASSERT_EQ(c.alpha_kept ? px[i + 3] : 255, img.bgra[i + 3]) << i;
        }
    }
}

TEST(ImageCodec, JpegOfADesktopKeepsItsLooksAndDecodesOpaque) {
    test_support::DesktopPicture pic(320, 180);
    pic.draw(0);
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(
        platform::encode_jpeg(pic.data(), 320, 180, pic.stride(), PixelLayout::kBgrx, 80, &jpeg));
    EXPECT_EQ(platform::ImageFormat::kJpeg, platform::image_format(jpeg));
    platform::ImageSize size;
    ASSERT_TRUE(platform::image_size(jpeg, &size));
    EXPECT_EQ(320, size.width);
    EXPECT_EQ(180, size.height);
    std::vector<uint8_t> out(320 * 180 * 4);
    ASSERT_TRUE(platform::decode_image_into(jpeg, 320, 180, out.data(), 320 * 4));
    // JPEG is lossy, so the pictures are compared by signal-to-noise ratio in decibels rather than
    // byte by byte.
    EXPECT_GT(test_support::psnr_bgra(pic.data(), pic.stride(), out.data(), 320 * 4, 320, 180),
              28.0);
    for (size_t i = 3; i < out.size(); i += 4) ASSERT_EQ(255, out[i]);
    // Cut short, it is refused rather than shown half grey.
    jpeg.resize(jpeg.size() / 2);
    EXPECT_FALSE(platform::decode_image_into(jpeg, 320, 180, out.data(), 320 * 4));
}

TEST(ImageCodec, AHeaderThatLiesAboutTheSizeIsRefusedBeforeDecoding) {
    const auto px = gradient(64, 64, true);
    std::vector<uint8_t> png;
    ASSERT_TRUE(platform::encode_png(px.data(), 64, 64, 256, PixelLayout::kBgra, &png));
    // The claim is 3.6 billion pixels, beyond a signed 32-bit integer and about 14 GB at four
    // bytes each, while the real data is still 64 by 64.
    const auto huge = claim_size(png, 60000, 60000);
    platform::ImageSize size;
    // Reading the size reports what the header claims and applies no limit; the refusals below
    // come from the decoders.
    ASSERT_TRUE(platform::image_size(huge, &size));
    EXPECT_EQ(60000, size.width);
    std::vector<uint8_t> tile(64 * 64 * 4);
    // The caller's buffer holds 64 by 64 pixels, so a header that names another size must not
    // reach it.
    EXPECT_FALSE(platform::decode_image_into(huge, 64, 64, tile.data(), 256));
    platform::DecodedImage img;
    // The limit is 16,777,216 pixels, far below the claimed 3.6 billion.
    EXPECT_FALSE(platform::decode_image(huge, 4096 * 4096, &img));
    EXPECT_TRUE(img.bgra.empty());
    // The honest one decodes into the same buffer.
    EXPECT_TRUE(platform::decode_image_into(png, 64, 64, tile.data(), 256));
    // The size has to match exactly: a 64-wide picture is refused for a width of 63, not cropped
    // or scaled.
    EXPECT_FALSE(platform::decode_image_into(png, 63, 64, tile.data(), 256));
}

TEST(ImageCodec, BadInputAndBadArgumentsFailCleanly) {
    // A whole PNG signature followed by three bytes, so the format looks right but there is no
    // header to read a size from.
    const uint8_t junk[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0};
    platform::ImageSize size;
    EXPECT_FALSE(platform::image_size(junk, &size));
    EXPECT_FALSE(platform::image_size({}, &size));
    const uint8_t not_image[] = {'R', 'A', 'W', 'B', 1, 0, 1, 0};
    EXPECT_EQ(platform::ImageFormat::kUnknown, platform::image_format(not_image));
    // Filled beforehand, so the check below shows that a failed encode empties the output instead
    // of leaving old bytes.
    std::vector<uint8_t> out{1, 2, 3};
    const auto px = gradient(4, 4, false);
    EXPECT_FALSE(platform::encode_jpeg(px.data(), 4, 4, 16, PixelLayout::kBgrx, 0, &out));
    EXPECT_TRUE(out.empty());
    // A row of four pixels needs 16 bytes, so a stride of 8 would make rows overlap.
    EXPECT_FALSE(platform::encode_png(px.data(), 4, 4, 8, PixelLayout::kBgrx, &out));
    EXPECT_FALSE(platform::encode_png(px.data(), 0, 4, 16, PixelLayout::kBgrx, &out));
}

}  // namespace
