#include "platform/headless_video.h"

namespace platform {
namespace {

class BitWriter {
  public:
    void bits(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) bit((value >> i) & 1);
    }
    void bit(uint32_t b) {
        cur_ = static_cast<uint8_t>((cur_ << 1) | (b & 1));
        if (++fill_ == 8) {
            out_.push_back(cur_);
            cur_ = 0;
            fill_ = 0;
        }
    }
    // Unsigned exponential-Golomb code.
    void ue(uint32_t v) {
        const uint64_t x = uint64_t{v} + 1;
        int len = 0;
        while ((x >> (len + 1)) != 0) ++len;
        bits(0, len);
        for (int i = len; i >= 0; --i) bit(static_cast<uint32_t>((x >> i) & 1));
    }
    std::vector<uint8_t> finish() {
        bit(1);  // stop bit, then zeros to the byte boundary
        while (fill_ != 0) bit(0);
        return std::move(out_);
    }

  private:
    std::vector<uint8_t> out_;
    uint8_t cur_ = 0;
    int fill_ = 0;
};

// Inserts 03 after every two zero bytes that a byte below 4 follows, so no start code appears.
std::vector<uint8_t> protect(const std::vector<uint8_t>& rbsp) {
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

void write_vui(BitWriter& w, int matrix, bool full_range) {
    w.bit(0);      // aspect ratio info
    w.bit(0);      // overscan info
    w.bit(1);      // video signal type
    w.bits(5, 3);  // video format: unspecified
    w.bit(full_range ? 1 : 0);
    w.bit(1);                                  // colour description
    w.bits(static_cast<uint32_t>(matrix), 8);  // primaries
    w.bits(static_cast<uint32_t>(matrix), 8);  // transfer
    w.bits(static_cast<uint32_t>(matrix), 8);  // matrix
    w.bit(0);                                  // chroma location
    w.bit(0);                                  // timing
    w.bit(0);                                  // NAL HRD
    w.bit(0);                                  // VCL HRD
    w.bit(0);                                  // bitstream restriction
}

}  // namespace

std::vector<uint8_t> headless_sps(int width, int height, int matrix, bool full_range) {
    const uint32_t mbs_w = static_cast<uint32_t>(width + 15) / 16;
    const uint32_t mbs_h = static_cast<uint32_t>(height + 15) / 16;
    BitWriter w;
    w.bits(66, 8);    // baseline profile
    w.bits(0xc0, 8);  // constraint flags
    w.bits(40, 8);    // level 4.0
    w.ue(0);          // sps id
    w.ue(0);          // log2 max frame num - 4
    w.ue(2);          // picture order count type
    w.ue(1);          // reference frames
    w.bit(0);         // gaps allowed
    w.ue(mbs_w - 1);
    w.ue(mbs_h - 1);
    w.bit(1);  // frame macroblocks only
    w.bit(1);  // direct 8x8 inference
    const uint32_t crop_r = (mbs_w * 16 - static_cast<uint32_t>(width)) / 2;
    const uint32_t crop_b = (mbs_h * 16 - static_cast<uint32_t>(height)) / 2;
    w.bit(crop_r != 0 || crop_b != 0);
    if (crop_r != 0 || crop_b != 0) {
        w.ue(0);
        w.ue(crop_r);
        w.ue(0);
        w.ue(crop_b);
    }
    w.bit(matrix != 0);
    if (matrix != 0) write_vui(w, matrix, full_range);
    std::vector<uint8_t> out{0x67};
    const auto body = protect(w.finish());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> headless_pps() {
    return {0x68, 0xce, 0x38, 0x80};
}

}  // namespace platform
