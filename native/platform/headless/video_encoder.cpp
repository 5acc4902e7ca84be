/*
 * Stands in for a real video encoder by turning each picture into a 13-byte sample that carries
 * the frame number and a checksum of the pixels. The backend checks the size, logs the starting
 * rate and builds the encoder; encode() then fills one reused buffer and hands the sample to the
 * output callback before it returns.
 */
#include "platform/headless_video.h"

namespace platform {
namespace {

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// FNV-1a over the visible bytes of the first plane.
uint32_t checksum(const PixelBuffer& p) {
    // BGRA packs four bytes per pixel, so a width of 64 hashes 256 bytes a row; other formats hash
    // one byte per pixel of plane 0. Stride padding stays out of the result.
    const int row_bytes = p.format == PixelFormat::kBgra ? p.width * 4 : p.width;
    uint32_t h = 2166136261u;
    for (int y = 0; y < p.height; ++y) {
        const uint8_t* row = p.planes[0] + static_cast<ptrdiff_t>(y) * p.strides[0];
        for (int x = 0; x < row_bytes; ++x) h = (h ^ row[x]) * 16777619u;
    }
    return h;
}

class HeadlessEncoder final : public VideoEncoder {
  public:
    HeadlessEncoder(const EncoderConfig& config, EncodedSampleFn out,
                    std::vector<RateLimits>& rates)
        : config_(config),
          out_(std::move(out)),
          rates_(rates),
          sps_(headless_sps(config.width, config.height)),
          pps_(headless_pps()),
          sets_{Bytes(sps_), Bytes(pps_)} {}

    int encode(const PixelBuffer& picture, uint32_t frame, uint64_t pts_us,
               bool force_key) override {
        // A rejected picture leaves first_ set, so the next accepted one is still a key frame.
        if (picture.width != config_.width || picture.height != config_.height ||
            picture.planes[0] == nullptr)
            return -1;
        const bool key = force_key || first_;
        first_ = false;
        data_.clear();
        // The length prefix counts what follows: 1 header byte, 4 of frame number and 4 of
        // checksum.
        put_be32(data_, 9);
        data_.push_back(key ? 0x65 : 0x41);
        put_be32(data_, frame);
        put_be32(data_, checksum(picture));
        EncodedSample s;
        s.ok = true;
        s.not_sync = !key;
        s.frame = frame;
        s.pts_us = pts_us;
        s.parameter_sets_known = true;
        s.parameter_sets = sets_;
        s.data = data_;
        out_(s);
        return 0;
    }

    void set_rate(const RateLimits& rate) override { rates_.push_back(rate); }
    void flush() override {}

  private:
    EncoderConfig config_;
    EncodedSampleFn out_;
    std::vector<RateLimits>& rates_;
    std::vector<uint8_t> sps_, pps_, data_;
    // Must stay declared after sps_ and pps_: members initialise in declaration order, and this is
    // built from both.
    Bytes sets_[2];
    bool first_ = true;
};

}  // namespace

std::unique_ptr<VideoEncoder> HeadlessVideoBackend::make_encoder(const EncoderConfig& config,
                                                                 EncodedSampleFn out) {
    if (refuse_encoders || config.width <= 0 || config.height <= 0) return nullptr;
    // Logged before any set_rate(), so an encoder's starting rate precedes its changes; a refused
    // encoder logs nothing.
    rates.push_back(config.rate);
    return std::make_unique<HeadlessEncoder>(config, std::move(out), rates);
}

}  // namespace platform
