// libx264 through libavcodec, tuned for interactive use: zero latency (one frame in, one frame
// out), no B-frames, no periodic or scene-cut key frames, length-prefixed output with the parameter
// sets kept out of band (global header).
#include "video_av.h"
#include "video_helper.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <libyuv/convert.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

namespace platform::av {
namespace {

// No key frame unless forced: the largest interval x264 accepts, which it treats as "never".
constexpr int kNoKeyInterval = 1 << 30;

struct FrameRecord {
    int64_t pts;
    uint32_t frame;
    uint64_t pts_us;
};

// Picture quality for the rate to cap; below x264's default of 23 because text suffers first.
constexpr const char* kQuality = "20";

// Frames after a key frame from a fresh budget that share what that key frame left of the buffer.
constexpr int kCatchUpFrames = 6;

// Flat frames a new encoder codes and throws away before its first picture: x264 sets up its frame
// buffers during the first frames of each kind, which makes a stream's first key frame and the
// frame after it take several times as long as later ones.
constexpr int kWarmUpFrames = 2;

// x264 ignores a changed average target while it runs, but applies a changed VBV at once. So
// quality comes from a constant rate factor, and the rate from the VBV: it fills at the average,
// and its buffer is what the limit leaves over one window, so that no window carries more than
// limit_bytes and the long-run rate stays at the average at most.
// A fresh encoder starts with only key_bytes in its buffer, what its first key frame may take, so
// that the key frame is soon on the wire. The rest of the buffer, which a full buffer would have
// given, comes in over the next kCatchUpFrames frames (catch_up): they sharpen the picture, and the
// window that starts at the key frame still carries no more than the limit.
void apply_rate(AVCodecContext* c, const RateLimits& r, bool catch_up, int warm_up = 0) {
    const int64_t seconds = r.limit_seconds > 0 ? r.limit_seconds : 1;
    const int64_t limit_bits = r.limit_bytes * 8;
    const int64_t spare = limit_bits - r.average_bps * seconds;
    const int64_t buffer = std::min<int64_t>(spare > 0 ? spare : limit_bits, INT32_MAX);
    const int64_t key = std::clamp<int64_t>(r.key_bytes * 8, 0, buffer);
    const int fps = c->framerate.num > 0 ? c->framerate.num : 60;
    c->bit_rate = 0;
    c->rc_max_rate =
        r.average_bps + (catch_up && key > 0 ? (buffer - key) * fps / kCatchUpFrames : 0);
    c->rc_buffer_size = static_cast<int>(buffer);
    // 0 leaves libavcodec's default, three quarters of the buffer.
    // The warm-up frames' refill of the buffer is left out, so that the first key frame's budget
    // stays key_bytes.
    const int64_t warm_refill = int64_t(warm_up) * r.average_bps / fps;
    c->rc_initial_buffer_occupancy = static_cast<int>(
        key > warm_refill ? key - warm_refill : std::min<int64_t>(key, r.average_bps / fps));
}

class X264Encoder final : public VideoEncoder {
  public:
    X264Encoder(const EncoderConfig& config, EncodedSampleFn out)
        : config_(config), out_(std::move(out)) {}

    bool open() {
        if (!open_codec(kWarmUpFrames)) return false;
        if (config_.threads == 2) helper_ = std::make_unique<HelperThread>();
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!frame_ || !packet_) return false;
        frame_->format = AV_PIX_FMT_YUV420P;
        frame_->width = config_.width;
        frame_->height = config_.height;
        return av_frame_get_buffer(frame_.get(), 0) >= 0 && warm_up();
    }

    ~X264Encoder() override { flush(); }

    int encode(const PixelBuffer& picture, uint32_t frame, uint64_t pts_us,
               bool force_key) override {
        if (flushed_ || picture.width != config_.width || picture.height != config_.height)
            return -1;
        if (!convert(picture)) return -1;
        // x264 cannot refill its VBV: a key frame asked for later would be made from what the
        // stream left in it, often next to nothing after the first key frame, and come out
        // blurred. A new encoder with the same settings (and the same parameter sets) starts it
        // from a fresh budget (when none can be made, the old one makes the key frame).
        const bool fresh = !started_ || force_key;
        if (force_key && started_) {
            open_codec();
            catch_up_ = 0;
        }
        // The frame after a fresh key frame starts the catch-up; it ends kCatchUpFrames later.
        if (catch_up_ > 0 && --catch_up_ == 0) apply_rate(ctx_.get(), config_.rate, false);
        if (fresh_before_ && !fresh) {
            catch_up_ = kCatchUpFrames;
            apply_rate(ctx_.get(), config_.rate, true);
        }
        fresh_before_ = fresh;
        frame_->pts = next_pts_++;
        frame_->pict_type = fresh ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        started_ = true;
        records_.push_back({frame_->pts, frame, pts_us});
        if (avcodec_send_frame(ctx_.get(), frame_.get()) < 0) {
            records_.pop_back();
            return -1;
        }
        drain();
        return 0;
    }

    void set_rate(const RateLimits& rate) override {
        // libavcodec's libx264 wrapper reconfigures x264's VBV before the next frame when these
        // change.
        config_.rate = rate;
        if (ctx_) apply_rate(ctx_.get(), rate, catch_up_ > 0);
    }

    void flush() override {
        if (flushed_ || !ctx_) return;
        flushed_ = true;
        if (avcodec_send_frame(ctx_.get(), nullptr) >= 0) drain();
    }

  private:
    // A codec context for the configuration in place of the current one, which is kept when no
    // new one can be made; frames still inside the old one are emitted first.
    bool open_codec(int warm_up = 0) {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (codec == nullptr || config_.width <= 0 || config_.height <= 0) return false;
        CodecPtr made(avcodec_alloc_context3(codec));
        if (!made) return false;
        AVCodecContext* c = made.get();
        c->width = config_.width;
        c->height = config_.height;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->time_base = {1, config_.fps > 0 ? config_.fps : 60};
        c->framerate = {config_.fps > 0 ? config_.fps : 60, 1};
        c->gop_size = kNoKeyInterval;
        c->max_b_frames = 0;
        c->thread_count = config_.threads == 2 ? 2 : 1;
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        c->colorspace = AVCOL_SPC_SMPTE170M;
        c->color_primaries = AVCOL_PRI_SMPTE170M;
        c->color_trc = AVCOL_TRC_SMPTE170M;
        c->color_range = AVCOL_RANGE_MPEG;
        apply_rate(c, config_.rate, false, warm_up);
        av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        av_opt_set(c->priv_data, "profile", "high", 0);
        av_opt_set(c->priv_data, "forced-idr", "1", 0);
        av_opt_set(c->priv_data, "crf", kQuality, 0);
        // CABAC over ultrafast's CAVLC: about 15 % fewer bytes for the same picture, so a session's
        // first picture sharpens that much sooner within the start rate and its pacing.
        av_opt_set(c->priv_data, "x264-params", "annexb=0:scenecut=0:cabac=1", 0);
        std::vector<Bytes> sets;
        if (avcodec_open2(c, codec, nullptr) < 0 || !read_parameter_sets(*c, sets)) return false;
        if (ctx_) drain();
        ctx_ = std::move(made);
        parameter_sets_ = std::move(sets);
        return true;
    }

    // Codes kWarmUpFrames flat frames, a key frame and one after it; with no frame record their
    // output is dropped.
    bool warm_up() {
        for (int i = 0; i < kWarmUpFrames; ++i) {
            if (av_frame_make_writable(frame_.get()) < 0) return false;
            const AVFrame* f = frame_.get();
            for (int p = 0; p < 3; ++p) {
                const int rows = p == 0 ? f->height : (f->height + 1) / 2;
                std::memset(f->data[p], 128, size_t(f->linesize[p]) * rows);
            }
            frame_->pts = next_pts_++;
            frame_->pict_type = i == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
            if (avcodec_send_frame(ctx_.get(), frame_.get()) < 0) return false;
            drain();
        }
        return true;
    }

    // With a global header the extradata holds the parameter sets, length-prefixed like the frames.
    static bool read_parameter_sets(const AVCodecContext& c, std::vector<Bytes>& sets) {
        const uint8_t* p = c.extradata;
        size_t left = c.extradata_size > 0 ? static_cast<size_t>(c.extradata_size) : 0;
        while (left >= 4) {
            const size_t n =
                (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
            if (n == 0 || n > left - 4) return false;
            const int type = p[4] & 0x1f;
            if (type == 7 || type == 8) sets.emplace_back(p + 4, n);
            p += 4 + n;
            left -= 4 + n;
        }
        return sets.size() >= 2;
    }

    // libyuv: BT.601 video range with 2x2 averaged chroma, several times faster than swscale here.
    // With two threads allowed, the helper converts the lower half meanwhile.
    bool convert(const PixelBuffer& in) {
        if (in.planes[0] == nullptr || (in.format == PixelFormat::kNv12 && in.planes[1] == nullptr))
            return false;
        if (av_frame_make_writable(frame_.get()) < 0) return false;
        if (!helper_) return convert_rows(in, 0, in.height);
        const int split = in.height / 4 * 2;
        bool top = false, bottom = false;
        helper_->run_both([&] { top = convert_rows(in, 0, split); },
                          [&] { bottom = convert_rows(in, split, in.height - split); });
        return top && bottom;
    }

    // Rows y0 .. y0 + rows of the picture; y0 is even.
    bool convert_rows(const PixelBuffer& in, int y0, int rows) const {
        const AVFrame* f = frame_.get();
        uint8_t* y = f->data[0] + ptrdiff_t(y0) * f->linesize[0];
        uint8_t* u = f->data[1] + ptrdiff_t(y0 / 2) * f->linesize[1];
        uint8_t* v = f->data[2] + ptrdiff_t(y0 / 2) * f->linesize[2];
        const uint8_t* src = in.planes[0] + ptrdiff_t(y0) * in.strides[0];
        if (in.format == PixelFormat::kNv12) {
            const uint8_t* uv = in.planes[1] + ptrdiff_t(y0 / 2) * in.strides[1];
            return libyuv::NV12ToI420(src, in.strides[0], uv, in.strides[1], y, f->linesize[0], u,
                                      f->linesize[1], v, f->linesize[2], in.width, rows) == 0;
        }
        return libyuv::ARGBToI420(src, in.strides[0], y, f->linesize[0], u, f->linesize[1], v,
                                  f->linesize[2], in.width, rows) == 0;
    }

    void drain() {
        while (avcodec_receive_packet(ctx_.get(), packet_.get()) >= 0) {
            emit(*packet_);
            av_packet_unref(packet_.get());
        }
    }

    void emit(const AVPacket& pkt) {
        // Records older than this packet belong to frames the encoder never returned.
        while (!records_.empty() && records_.front().pts < pkt.pts) records_.pop_front();
        if (records_.empty() || records_.front().pts != pkt.pts) return;
        const FrameRecord rec = records_.front();
        records_.pop_front();
        EncodedSample s;
        s.ok = true;
        s.not_sync = (pkt.flags & AV_PKT_FLAG_KEY) == 0;
        s.frame = rec.frame;
        s.pts_us = rec.pts_us;
        s.parameter_sets_known = true;
        s.parameter_sets = parameter_sets_;
        s.data = Bytes(pkt.data, static_cast<size_t>(pkt.size));
        out_(s);
    }

    EncoderConfig config_;
    EncodedSampleFn out_;
    CodecPtr ctx_;
    FramePtr frame_;
    PacketPtr packet_;
    std::unique_ptr<HelperThread> helper_;
    std::vector<Bytes> parameter_sets_;
    std::deque<FrameRecord> records_;
    int64_t next_pts_ = 0;
    bool started_ = false;  // a picture was encoded
    int catch_up_ = 0;           // frames of the catch-up still to come
    bool fresh_before_ = false;  // the last frame was a key frame from a fresh budget
    bool flushed_ = false;
};

}  // namespace

std::unique_ptr<VideoEncoder> make_x264_encoder(const EncoderConfig& config, EncodedSampleFn out) {
    auto enc = std::make_unique<X264Encoder>(config, std::move(out));
    if (!enc->open()) return nullptr;
    return enc;
}

}  // namespace platform::av
