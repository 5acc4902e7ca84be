#pragma once
// A stand-in H.264 decoder with pixels: every access unit with a slice gives one picture of the
// stream's size filled with the slice's second byte, so tests can tell pictures apart on screen.
// NAL type 0 is a decoding error. Access units are built with the matching helpers.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/headless_video.h"
#include "platform/video_codec.h"

namespace viewer_test {

class PixelVideoBackend final : public platform::VideoBackend {
  public:
    std::unique_ptr<platform::VideoEncoder> make_encoder(const platform::EncoderConfig&,
                                                         platform::EncodedSampleFn) override {
        return nullptr;
    }
    std::unique_ptr<platform::VideoDecoderSession> make_decoder_session(
        const platform::DecoderSessionConfig& config, platform::PictureFn out) override {
        return std::make_unique<Session>(config.width, config.height, std::move(out));
    }

  private:
    class Session final : public platform::VideoDecoderSession {
      public:
        Session(int w, int h, platform::PictureFn out) : w_(w), h_(h), out_(std::move(out)) {}
        int decode(platform::Bytes au, uint32_t frame) override {
            int pictures = 0;
            for (size_t at = 0; at + 4 < au.size();) {
                const size_t n = size_t(au[at]) << 24 | size_t(au[at + 1]) << 16 |
                                 size_t(au[at + 2]) << 8 | au[at + 3];
                if (n == 0 || n > au.size() - at - 4) return -1;
                const uint8_t* unit = &au[at + 4];
                const int type = unit[0] & 0x1f;
                if (type == 0) return -1;
                if ((type == 1 || type == 5) && n >= 2) {
                    auto p = std::make_shared<platform::Picture>();
                    p->width = w_;
                    p->height = h_;
                    p->stride = w_ * 4;
                    p->bgra.assign(size_t(w_) * size_t(h_) * 4, unit[1]);
                    out_(std::move(p), frame);
                    ++pictures;
                }
                at += 4 + n;
            }
            return pictures;
        }

      private:
        int w_, h_;
        platform::PictureFn out_;
    };
};

inline void append_unit(std::vector<uint8_t>& out, const std::vector<uint8_t>& unit) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit.begin(), unit.end());
}

// A key frame of a w x h stream (parameter sets first) whose picture is all `shade`.
inline std::vector<uint8_t> key_frame(int w, int h, uint8_t shade) {
    std::vector<uint8_t> out;
    append_unit(out, platform::headless_sps(w, h));
    append_unit(out, platform::headless_pps());
    append_unit(out, {0x65, shade});
    return out;
}

inline std::vector<uint8_t> next_frame(uint8_t shade) {
    std::vector<uint8_t> out;
    append_unit(out, {0x41, shade});
    return out;
}

inline std::vector<uint8_t> broken_frame() {
    std::vector<uint8_t> out;
    append_unit(out, {0x00, 0x11});
    return out;
}

}  // namespace viewer_test
