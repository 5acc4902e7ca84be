// Format sniffing and the dispatch between the PNG and JPEG halves of the image codec.
#include "image_codec_parts.h"

#include <cstring>

namespace platform {

// Picks the codec by the first bytes of the data alone and passes the call on to it. decode_image
// serves callers who do not know the size: it reads the size from the header, holds it against
// max_pixels, allocates, and then goes through decode_image_into, which fills a buffer that
// already exists. Data that is too short or not recognised makes the size and decode calls return
// false.
ImageFormat image_format(std::span<const uint8_t> data) {
    static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (data.size() >= sizeof kPng && std::memcmp(data.data(), kPng, sizeof kPng) == 0)
        return ImageFormat::kPng;
    if (data.size() >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff)
        return ImageFormat::kJpeg;
    return ImageFormat::kUnknown;
}

bool image_size(std::span<const uint8_t> data, ImageSize* out) {
    switch (image_format(data)) {
        case ImageFormat::kPng:
            return image_parts::png_size(data, out);
        case ImageFormat::kJpeg:
            return image_parts::jpeg_size(data, out);
        default:
            return false;
    }
}

bool decode_image_into(std::span<const uint8_t> data, int width, int height, uint8_t* bgra,
                       size_t stride) {
    // The stride counts bytes, so a width of 100 needs at least 400.
    if (width <= 0 || height <= 0 || bgra == nullptr || stride < size_t(width) * 4) return false;
    const image_parts::Target target{width, height, bgra, stride};
    switch (image_format(data)) {
        case ImageFormat::kPng:
            return image_parts::png_decode(data, target);
        case ImageFormat::kJpeg:
            return image_parts::jpeg_decode(data, target);
        default:
            return false;
    }
}

// A failed decode empties *out, while a refused size leaves it as it was.
bool decode_image(std::span<const uint8_t> data, uint64_t max_pixels, DecodedImage* out) {
    ImageSize size;
    // Multiplied as 64-bit values, since 65535 x 65535 is beyond an int, and checked before memory
    // is taken.
    if (!image_size(data, &size) || uint64_t(size.width) * uint64_t(size.height) > max_pixels)
        return false;
    out->width = size.width;
    out->height = size.height;
    out->bgra.assign(size_t(size.width) * size_t(size.height) * 4, 0);
    if (decode_image_into(data, size.width, size.height, out->bgra.data(), size_t(size.width) * 4))
        return true;
    *out = DecodedImage{};
    return false;
}

}  // namespace platform
