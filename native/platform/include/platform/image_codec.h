#pragma once
// The program's one PNG and JPEG codec (libpng, libturbojpeg): still tiles, the host's
// wallpaper, pointer images, agent and clipboard pictures all go through it.
//
// Decoded pixels are always BGRA, 4 bytes per pixel, alpha not premultiplied (255 where the image
// has none). Outside input is never trusted: sizes are read from the header and checked against
// the caller's limit before any pixel memory is taken.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

enum class ImageFormat { kUnknown, kPng, kJpeg };

// How the caller's pixels lie in memory for encoding: 4 bytes per pixel in the order named; the
// X layouts carry no alpha (the fourth byte is ignored).
enum class PixelLayout { kBgra, kBgrx, kRgba };

struct ImageSize {
    int width = 0;
    int height = 0;
};

// The format named by the data's first bytes.
ImageFormat image_format(std::span<const uint8_t> data);

// Reads only the header. False when the data is not a PNG or JPEG whose header can be read, or
// when a side is 0.
bool image_size(std::span<const uint8_t> data, ImageSize* out);

// Decodes an image of exactly width x height into `bgra` (rows of `stride` bytes, at least
// width * 4). False, with `bgra` possibly half written, when the header names another size or the
// data does not decode; no pixel memory of the image's own size is taken in either case.
bool decode_image_into(std::span<const uint8_t> data, int width, int height, uint8_t* bgra,
                       size_t stride);

struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra;  // rows of width * 4 bytes
};

// Decodes a whole image. False when it does not decode or has more than max_pixels pixels.
bool decode_image(std::span<const uint8_t> data, uint64_t max_pixels, DecodedImage* out);

// PNG of width x height pixels (rows of `stride` bytes): RGBA for the layouts with alpha, RGB
// for kBgrx. False (out cleared) on a bad size or an encoder failure.
bool encode_png(const uint8_t* pixels, int width, int height, size_t stride, PixelLayout layout,
                std::vector<uint8_t>* out);

// Baseline JPEG with 4:2:0 chroma at quality 1..100; alpha is ignored. False (out cleared) on a
// bad size or quality, or an encoder failure.
bool encode_jpeg(const uint8_t* pixels, int width, int height, size_t stride, PixelLayout layout,
                 int quality, std::vector<uint8_t>* out);

}  // namespace platform
