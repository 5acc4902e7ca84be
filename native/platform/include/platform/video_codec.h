#pragma once
// The H.264 codec seam. The portable encoder and decoder wrappers (desk/vte.h, desk/vtd.h) talk to
// a backend only through these interfaces; linux_video.h gives the libavcodec backend,
// headless_video.h a deterministic one for tests.
//
// Bitstreams cross this seam in length-prefixed form: every NAL unit is preceded by its length as a
// 4-byte big-endian number, and parameter sets travel beside the picture data rather than inside
// it. Turning that into Annex B and back is the portable side's job.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace platform {

using Bytes = std::span<const uint8_t>;

// Colour matrix codes as H.264 writes them in the sequence parameter set (matrix_coefficients).
inline constexpr int kMatrixBt709 = 1;
inline constexpr int kMatrixUnspecified = 2;
inline constexpr int kMatrixBt601 = 6;  // SMPTE 170M; 5 (BT.470 BG) is the same matrix

enum class PixelFormat {
    kBgra,  // one plane, 4 bytes per pixel: blue, green, red, ignored
    kNv12,  // plane 0 luma, plane 1 interleaved Cb Cr at half size; BT.601 video range
};

// A captured picture, borrowed for the duration of the encode call. Width and height are even.
struct PixelBuffer {
    PixelFormat format = PixelFormat::kBgra;
    int width = 0;
    int height = 0;
    const uint8_t* planes[2] = {nullptr, nullptr};
    int strides[2] = {0, 0};  // bytes per row
};

// The rate the encoder aims at: an average, and a ceiling of limit_bytes over any limit_seconds.
// key_bytes: what a key frame made from a fresh budget (the stream's first, or one asked for) may
// take at most; 0 leaves it to the backend.
struct RateLimits {
    int64_t average_bps = 0;
    int64_t limit_bytes = 0;
    int limit_seconds = 1;
    int64_t key_bytes = 0;
    bool operator==(const RateLimits&) const = default;
};

struct EncoderConfig {
    int width = 0;
    int height = 0;
    int fps = 60;
    RateLimits rate;
    int threads = 1;  // worker threads the backend may use; 1 or 2
};

// One encoder output, valid only during the output call.
struct EncodedSample {
    bool ok = false;        // false: the encoder reported an error for this frame
    bool dropped = false;   // the encoder dropped the frame; there is no data
    bool not_sync = false;  // not a key frame
    uint32_t frame = 0;     // the frame number given to encode
    uint64_t pts_us = 0;    // the presentation time given to encode
    // Every parameter set of the stream's format (sequence, then picture), without length prefixes.
    // parameter_sets_known false means they could not be read.
    bool parameter_sets_known = false;
    std::span<const Bytes> parameter_sets;
    Bytes data;  // length-prefixed NAL units of the frame
};

// Called once per encoded (or dropped, or failed) frame, in frame order, on the thread that called
// encode or flush, never after the encoder is destroyed.
using EncodedSampleFn = std::function<void(const EncodedSample&)>;

class VideoEncoder {
  public:
    virtual ~VideoEncoder() = default;
    // Hands one picture to the encoder: 0, or -1 when it was refused (wrong size or format, codec
    // error). force_key makes the frame a key frame, from a fresh rate budget (RateLimits::key_bytes);
    // without it no key frame is ever made after the first.
    [[nodiscard]] virtual int encode(const PixelBuffer& picture, uint32_t frame, uint64_t pts_us,
                                     bool force_key) = 0;
    // Takes effect from the next frame on. Called between frames only.
    virtual void set_rate(const RateLimits& rate) = 0;
    // Emits every frame still inside the encoder.
    virtual void flush() = 0;
};

// What the decoder session is built from: the parameter sets (borrowed for the make call only) and
// what the portable side read from them, with the colour interpretation it chose.
struct DecoderSessionConfig {
    Bytes sps;
    Bytes pps;
    int width = 0;
    int height = 0;
    int matrix = kMatrixBt601;  // YCbCr matrix to convert with
    bool full_range = false;
    int threads = 1;
};

// A decoded picture in BGRA (alpha 255). Shared so that a viewer may keep it; the decoder reuses a
// picture's memory only once nobody else holds it.
struct Picture {
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row
    int matrix = kMatrixBt601;
    bool full_range = false;
    std::vector<uint8_t> bgra;
};

// Called synchronously inside decode, once per picture.
using PictureFn = std::function<void(std::shared_ptr<const Picture> picture, uint32_t frame_ref)>;

class VideoDecoderSession {
  public:
    virtual ~VideoDecoderSession() = default;
    // Decodes one length-prefixed access unit: the number of pictures delivered, or -1 on an error.
    [[nodiscard]] virtual int decode(Bytes access_unit, uint32_t frame_ref) = 0;
};

class VideoBackend {
  public:
    virtual ~VideoBackend() = default;
    // nullptr when no encoder can be made for this configuration.
    virtual std::unique_ptr<VideoEncoder> make_encoder(const EncoderConfig& config,
                                                       EncodedSampleFn out) = 0;
    // nullptr when the parameter sets are refused or no decoder can be made.
    virtual std::unique_ptr<VideoDecoderSession> make_decoder_session(
        const DecoderSessionConfig& config, PictureFn out) = 0;
};

}  // namespace platform
