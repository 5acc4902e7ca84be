// PNG through libpng's simplified interface: the header is read (and its size checked) before
// any pixel is decoded.
#include <png.h>

#include "image_codec_parts.h"

namespace platform {
namespace image_parts {
namespace {

// A png_image whose header has been read, freed on every path.
class PngReader {
  public:
    // Reads just the header. libpng keeps pointing into data, so the bytes must outlive the reader
    // until finish() is done. The sides are checked here, which is why width() and height() can
    // cast to int once ok() is true.
    explicit PngReader(std::span<const uint8_t> data) {
        image_.version = PNG_IMAGE_VERSION;
        ok_ = png_image_begin_read_from_memory(&image_, data.data(), data.size()) != 0 &&
              image_.width > 0 && image_.height > 0 && image_.width <= kMaxSide &&
              image_.height <= kMaxSide;
    }
    ~PngReader() { png_image_free(&image_); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    bool ok() const { return ok_; }
    int width() const { return int(image_.width); }
    int height() const { return int(image_.height); }

    bool finish(uint8_t* bgra, size_t stride) {
        // Set after the header is read, because reading it fills in the file's own format; this
        // asks libpng to convert whatever it finds to BGRA.
        image_.format = PNG_FORMAT_BGRA;
        // The stride counts components, which equals bytes at eight bits each. No background is
        // given because alpha is kept, and no colour map because the format has none.
        return png_image_finish_read(&image_, nullptr, bgra, png_int_32(stride), nullptr) != 0;
    }

  private:
    png_image image_{};
    bool ok_ = false;
};

}  // namespace

bool png_size(std::span<const uint8_t> data, ImageSize* out) {
    PngReader r(data);
    if (!r.ok()) return false;
    *out = {r.width(), r.height()};
    return true;
}

bool png_decode(std::span<const uint8_t> data, const Target& t) {
    PngReader r(data);
    // finish() writes as many rows as the header says and knows no buffer size, so the header must
    // match the target exactly.
    if (!r.ok() || r.width() != t.width || r.height() != t.height) return false;
    return r.finish(t.bgra, t.stride);
}

}  // namespace image_parts

bool encode_png(const uint8_t* pixels, int width, int height, size_t stride, PixelLayout layout,
                std::vector<uint8_t>* out) {
    out->clear();
    using image_parts::kMaxSide;
    if (pixels == nullptr || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        stride < size_t(width) * 4)
        return false;
    // The simplified writer has no layout with an ignored fourth byte: those rows are packed to
    // three bytes first.
    std::vector<uint8_t> packed;
    // rows and row_bytes describe what libpng reads: the caller's pixels as they are, or the
    // packed copy made below.
    const uint8_t* rows = pixels;
    size_t row_bytes = stride;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    if (layout == PixelLayout::kBgrx) {
        image.format = PNG_FORMAT_BGR;
        // Packed rows have no padding: 1920 pixels take 5760 bytes, whatever the source stride
        // was.
        row_bytes = size_t(width) * 3;
        packed.resize(row_bytes * size_t(height));
        for (int y = 0; y < height; ++y) {
            const uint8_t* s = pixels + size_t(y) * stride;
            uint8_t* d = packed.data() + size_t(y) * row_bytes;
            // The blue, green, red order stays and each fourth byte is skipped.
            for (int x = 0; x < width; ++x, s += 4, d += 3) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
            }
        }
        rows = packed.data();
    } else {
        image.format = layout == PixelLayout::kBgra ? PNG_FORMAT_BGRA : PNG_FORMAT_RGBA;
    }
    // The writer runs twice: with a null buffer it only works out the size, and the second run
    // fills a buffer of that size. Rows, format and stride must be the same in both.
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rows, png_int_32(row_bytes),
                                   nullptr) ||
        size == 0)
        return false;
    out->resize(size);
    if (!png_image_write_to_memory(&image, out->data(), &size, 0, rows, png_int_32(row_bytes),
                                   nullptr)) {
        out->clear();
        return false;
    }
    // The second run stores the number of bytes it really wrote in size, so any surplus is
    // trimmed.
    out->resize(size);
    return true;
}

}  // namespace platform
