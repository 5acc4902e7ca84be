// Cropping, scaling and encoding the agent's pictures, with every size checked before memory is
// taken for it.
#include "desk/agent_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "platform/image_codec.h"
#include "platform/image_scale.h"

namespace desk {
namespace {

// The signs are tested before the casts to unsigned, and the product is taken in 64 bits, so two
// int sides cannot wrap it. A picture of exactly kMaxFitPixels passes.
bool within_limit(int64_t w, int64_t h) {
    return w > 0 && h > 0 && uint64_t(w) * uint64_t(h) <= kMaxFitPixels;
}

FitSize scaled(int w, int h, double f) {
    // Each side is rounded on its own, so a very thin picture can lose a side: 4000x1 at f = 0.025
    // gives 100x0, which within_limit refuses and the caller sees as {}.
    const int64_t sw = std::llround(double(w) * f), sh = std::llround(double(h) * f);
    if (!within_limit(sw, sh)) return {};
    return {int(sw), int(sh)};
}

// The quality also picks the format: zero or less gives PNG, anything above gives JPEG with the
// quality capped at 100.
bool encode(const platform::PixelRows& rows, int quality, std::vector<uint8_t>& out) {
    if (quality <= 0)
        return platform::encode_png(rows.data, rows.width, rows.height, rows.stride,
                                    platform::PixelLayout::kBgrx, &out);
    return platform::encode_jpeg(rows.data, rows.width, rows.height, rows.stride,
                                 platform::PixelLayout::kBgrx, std::min(quality, 100), &out);
}

}  // namespace

FitSize fit_size(int w, int h, int max_side, bool upscale) {
    if (w <= 0 || h <= 0) return {};
    // A max_side of zero or less sets no bound and keeps the size. Otherwise the longer side
    // decides: 1920x1080 with max_side 960 gives f = 0.5 and 960x540.
    double f = max_side > 0 ? double(max_side) / double(std::max(w, h)) : 1.0;
    if (!upscale) f = std::min(f, 1.0);
    return scaled(w, h, std::min(f, kMostEnlargement));
}

bool capture_region(int x, int y, int w, int h, int W, int H, FitRect* out) {
    // A region without area stands for the whole picture, whatever x and y are.
    if (w <= 0 || h <= 0) {
        *out = {0, 0, W, H};
        return W > 0 && H > 0;
    }
    // The region is clipped to the picture, with the sums in 64 bits so that x + w cannot
    // overflow. With x = -10, w = 50 and W = 100 the edges are 0 and 40, so the width becomes 40.
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(x) + w, W),
                  y1 = std::min<int64_t>(int64_t(y) + h, H);
    // Nothing is left when the region lies wholly outside; *out is then not written.
    if (x1 <= x0 || y1 <= y0) return false;
    *out = {int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
    return true;
}

// Stricter than capture_region: a region that sticks out is refused, not clipped, and only w and h
// both zero mean the whole picture.
bool gray_region(int x, int y, int w, int h, int W, int H, FitRect* out) {
    if (w == 0 && h == 0) {
        *out = {0, 0, W, H};
        return W > 0 && H > 0;
    }
    // The far edges are compared as x > W - w because x + w could overflow; w > W is refused
    // first, so the difference is not negative.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || w > W || h > H || x > W - w || y > H - h)
        return false;
    *out = {x, y, w, h};
    return true;
}

// Needs a positive max_side and does not enlarge. Unlike scaled, it holds each side at one pixel
// or more, so 4000x1 with max_side 100 gives 100x1.
FitSize gray_size(int w, int h, int max_side) {
    if (w <= 0 || h <= 0 || max_side <= 0) return {};
    const double f = std::min(double(max_side) / double(std::max(w, h)), 1.0);
    return {int(std::max<int64_t>(std::llround(w * f), 1)),
            int(std::max<int64_t>(std::llround(h * f), 1))};
}

size_t fit_encode(const BgrxPicture& p, const FitRect* crop, int max_side, bool upscale,
                  int quality, uint8_t* buffer, size_t capacity, FitSize* produced) {
    *produced = {};
    const FitRect r = crop != nullptr ? *crop : FitRect{0, 0, p.width, p.height};
    // The crop becomes a pointer offset below, so it must lie inside the picture before any
    // address is formed from it.
    if (r.w <= 0 || r.h <= 0 || r.x < 0 || r.y < 0 || r.x > p.width - r.w || r.y > p.height - r.h)
        return 0;
    const FitSize size = fit_size(r.w, r.h, max_side, upscale);
    // fit_size gives either two positive sides or {}, so testing one side is enough.
    if (size.w == 0) return 0;
    // A view into the source, not a copy: the stride stays that of the full picture. With r.x =
    // 10, r.y = 2 and a stride of 400 the first pixel is at byte 840.
    platform::PixelRows rows{p.data + size_t(r.y) * p.stride + size_t(r.x) * 4, r.w, r.h, p.stride};
    // Declared outside the branch because rows may point into it until encode has run.
    std::vector<uint8_t> resized;
    if (size.w != r.w || size.h != r.h) {
        resized.resize(size_t(size.w) * size_t(size.h) * 4);
        if (!platform::scale_bgrx(rows, resized.data(), size.w, size.h, size_t(size.w) * 4,
                                  platform::ScaleQuality::kHigh))
            return 0;
        rows = {resized.data(), size.w, size.h, size_t(size.w) * 4};
    }
    std::vector<uint8_t> out;
    // The encoded length is known only now, so the capacity is checked after the work. On failure
    // buffer is untouched and *produced stays {}.
    if (!encode(rows, quality, out) || out.empty() || out.size() > capacity) return 0;
    std::memcpy(buffer, out.data(), out.size());
    *produced = size;
    return out.size();
}

// r must already lie inside p, as a region accepted by gray_region for that picture does; only its
// size is looked at here.
size_t gray_into(const BgrxPicture& p, const FitRect& r, int max_side, uint8_t* buffer,
                 size_t capacity, FitSize* produced) {
    *produced = {};
    const FitSize size = gray_size(r.w, r.h, max_side);
    if (size.w == 0 || buffer == nullptr) return 0;
    // One byte per pixel with no row padding, so the capacity can be checked before scaling
    // straight into buffer.
    const size_t bytes = size_t(size.w) * size_t(size.h);
    if (capacity < bytes) return 0;
    const platform::PixelRows rows{p.data + size_t(r.y) * p.stride + size_t(r.x) * 4, r.w, r.h,
                                   p.stride};
    if (!platform::scale_gray(rows, buffer, size.w, size.h, size_t(size.w),
                              platform::ScaleQuality::kMedium))
        return 0;
    *produced = size;
    return bytes;
}

size_t image_fit(const uint8_t* bytes, size_t length, int max_side, int quality, uint8_t* buffer,
                 size_t capacity, FitSize* produced) {
    *produced = {};
    if (bytes == nullptr || length == 0) return 0;
    const std::span<const uint8_t> data(bytes, length);
    platform::ImageSize size;
    // PNG and JPEG only, and the size from the header before any pixel memory.
    if (!platform::image_size(data, &size) || !within_limit(size.width, size.height)) return 0;
    platform::DecodedImage image;
    if (!platform::decode_image(data, kMaxFitPixels, &image)) return 0;
    // p borrows the decoded pixels, so image has to live until fit_encode returns.
    const BgrxPicture p{image.bgra.data(), image.width, image.height, size_t(image.width) * 4};
    return fit_encode(p, nullptr, max_side, false, quality, buffer, capacity, produced);
}

}  // namespace desk
