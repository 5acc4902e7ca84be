#pragma once
// A deterministic stand-in for the codec, for tests of the portable encoder and decoder logic. It
// does not compress: an "encoded" frame is one slice NAL unit naming the frame number and a
// checksum of the picture, with parameter sets that a real decoder would accept as a description of
// the size.
#include "platform/video_codec.h"

#include <cstdint>
#include <vector>

namespace platform {

// A baseline-profile sequence parameter set (NAL header included, emulation prevention applied) for
// a picture of the given size. matrix 0 leaves the colour description out.
std::vector<uint8_t> headless_sps(int width, int height, int matrix = 0, bool full_range = false);
// The picture parameter set the headless encoder pairs with it.
std::vector<uint8_t> headless_pps();

// Decoding: each access unit with at least one slice (NAL type 1 or 5) gives one picture of the
// session's size and colours, without pixels (bgra stays empty, so that any size costs nothing); a
// unit of NAL type 0 or a length running past the data is a decoding error.
class HeadlessVideoBackend final : public VideoBackend {
  public:
    struct Session {
        std::vector<uint8_t> sps, pps;
        int width = 0, height = 0, matrix = 0;
        bool full_range = false;
    };

    std::unique_ptr<VideoEncoder> make_encoder(const EncoderConfig& config,
                                               EncodedSampleFn out) override;
    std::unique_ptr<VideoDecoderSession> make_decoder_session(const DecoderSessionConfig& config,
                                                              PictureFn out) override;

    // Switches for failure paths.
    bool refuse_encoders = false;
    bool refuse_sessions = false;

    // What happened, in order.
    std::vector<Session> sessions;            // every decoder session made
    std::vector<std::vector<uint8_t>> units;  // every access unit handed to a session
    std::vector<RateLimits> rates;  // every rate given to an encoder, the initial one first
};

}  // namespace platform
