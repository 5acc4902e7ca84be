// libswscale behind the agent pictures' scaler.
extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/image_scale.h"

namespace platform {
namespace {

// Grey has no colour, yet the scaler works the source's chroma out all the same. Asked for at full
// width, where its converters are vectorised, and on one row in eight, that chroma costs little
// beside the luma, where at half width on every row it cost three times the rest; the grey bytes
// stay the same.
constexpr int kGrayChroma = SWS_FULL_CHR_H_INP | (3 << SWS_SRC_V_CHR_DROP_SHIFT);

bool run(const PixelRows& src, AVPixelFormat to, uint8_t* dst, int width, int height, size_t stride,
         ScaleQuality quality) {
    if (src.width <= 0 || src.height <= 0 || width <= 0 || height <= 0) return false;
    const int flags = (quality == ScaleQuality::kHigh ? SWS_BICUBIC : SWS_BILINEAR) |
                      SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT |
                      (to == AV_PIX_FMT_GRAY8 ? kGrayChroma : 0);
    SwsContext* ctx = sws_getContext(src.width, src.height, AV_PIX_FMT_BGR0, width, height, to,
                                     flags, nullptr, nullptr, nullptr);
    if (ctx == nullptr) return false;
    // Full range on both sides: grey is the luma of the picture as it is shown.
    const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(ctx, bt601, 1, bt601, 1, 0, 1 << 16, 1 << 16);
    const uint8_t* src_planes[4] = {src.data, nullptr, nullptr, nullptr};
    const int src_strides[4] = {int(src.stride), 0, 0, 0};
    uint8_t* dst_planes[4] = {dst, nullptr, nullptr, nullptr};
    const int dst_strides[4] = {int(stride), 0, 0, 0};
    const int rows =
        sws_scale(ctx, src_planes, src_strides, 0, src.height, dst_planes, dst_strides);
    sws_freeContext(ctx);
    return rows == height;
}

}  // namespace

bool scale_bgrx(const PixelRows& src, uint8_t* dst, int width, int height, size_t stride,
                ScaleQuality quality) {
    return run(src, AV_PIX_FMT_BGR0, dst, width, height, stride, quality);
}

bool scale_gray(const PixelRows& src, uint8_t* dst, int width, int height, size_t stride,
                ScaleQuality quality) {
    return run(src, AV_PIX_FMT_GRAY8, dst, width, height, stride, quality);
}

}  // namespace platform
