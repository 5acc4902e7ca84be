// JPEG through libturbojpeg: the header is read (and its size checked) before any pixel is
// decoded; warnings about damaged data count as failures.
#include <turbojpeg.h>

#include "image_codec_parts.h"

namespace platform {
namespace image_parts {
namespace {

// Sizes, decodes and encodes JPEG data with a TurboJPEG handle made for each call, so that calls
// share no state. TjHandle destroys the handle on every return path; a failed start leaves it
// null, which read_header and encode_jpeg test before use. Decoding reads the header first and
// goes on only when the size is the target's.
class TjHandle {
  public:
    explicit TjHandle(bool compress) : h_(compress ? tjInitCompress() : tjInitDecompress()) {}
    ~TjHandle() {
        if (h_ != nullptr) tjDestroy(h_);
    }
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
    tjhandle get() const { return h_; }

  private:
    tjhandle h_;
};

bool read_header(tjhandle h, std::span<const uint8_t> data, ImageSize* out) {
    // unsigned long has 32 bits on some platforms, where the cast below would cut a larger size
    // short.
    if (h == nullptr || data.empty() || data.size() > 0xffffffffu) return false;
    int w = 0, ht = 0, subsamp = 0, colourspace = 0;
    if (tjDecompressHeader3(h, data.data(), static_cast<unsigned long>(data.size()), &w, &ht,
                            &subsamp, &colourspace) != 0)
        return false;
    if (w <= 0 || ht <= 0 || w > kMaxSide || ht > kMaxSide) return false;
    *out = {w, ht};
    return true;
}

int tj_format(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::kBgra:
            return TJPF_BGRA;
        case PixelLayout::kBgrx:
            return TJPF_BGRX;
        case PixelLayout::kRgba:
            return TJPF_RGBA;
    }
    // Reached only by a value outside the enum.
    return TJPF_BGRX;
}

}  // namespace

bool jpeg_size(std::span<const uint8_t> data, ImageSize* out) {
    TjHandle h(false);
    return read_header(h.get(), data, out);
}

bool jpeg_decode(std::span<const uint8_t> data, const Target& t) {
    TjHandle h(false);
    ImageSize size;
    // TurboJPEG can scale an image to fit the size it is given, so without this comparison a
    // mismatch could pass as a smaller picture.
    if (!read_header(h.get(), data, &size) || size.width != t.width || size.height != t.height)
        return false;
    // Progressive images with absurd scan counts are refused rather than decoded for minutes.
    return tjDecompress2(h.get(), data.data(), static_cast<unsigned long>(data.size()), t.bgra,
                         t.width, int(t.stride), t.height, TJPF_BGRA,
                         TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) == 0;
}

}  // namespace image_parts

bool encode_jpeg(const uint8_t* pixels, int width, int height, size_t stride, PixelLayout layout,
                 int quality, std::vector<uint8_t>* out) {
    // Cleared first, so that each failing return leaves it empty and the last line can take
    // emptiness as failure.
    out->clear();
    using image_parts::kMaxSide;
    if (pixels == nullptr || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        stride < size_t(width) * 4 || quality < 1 || quality > 100)
        return false;
    image_parts::TjHandle h(true);
    if (h.get() == nullptr) return false;
    // Starting from null lets TurboJPEG allocate the buffer and grow it as needed, so it has to be
    // released with tjFree, after a failed compression too.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // JPEG stores no alpha, so the fourth byte of a pixel is dropped. With 4:2:0 a block of 16 x
    // 16 pixels keeps 8 x 8 samples of each colour channel.
    const int rc =
        tjCompress2(h.get(), pixels, width, int(stride), height, image_parts::tj_format(layout),
                    &jpeg, &size, TJSAMP_420, quality, 0);
    if (rc == 0 && jpeg != nullptr && size > 0) out->assign(jpeg, jpeg + size);
    tjFree(jpeg);
    return !out->empty();
}

}  // namespace platform
