// libavcodec's H.264 decoder fed length-prefixed access units, its parameter sets given up front as
// an avcC record; pictures converted to BGRA with the matrix the portable side chose: by libyuv for
// 4:2:0 (several times faster), by libswscale for the rest.
#include <libyuv/convert_argb.h>

#include "video_av.h"
#include "video_helper.h"

#include <cstring>
#include <vector>

namespace platform::av {
namespace {

// A viewer holds up to three at once (the newest, the one on screen, one on its way there); the
// fourth is the one being decoded. Fewer would mean a fresh picture, page faults and all, per frame.
constexpr size_t kMaxPooledPictures = 4;
constexpr int kSplitRows = 720;

// avcC: version 1, profile, compatibility, level, 4-byte lengths, one SPS, one PPS.
bool make_avcc(Bytes sps, Bytes pps, std::vector<uint8_t>& out) {
    if (sps.size() < 4 || sps.size() > 0xffff || pps.empty() || pps.size() > 0xffff) return false;
    out = {1, sps[1], sps[2], sps[3], 0xff, 0xe1};
    out.push_back(static_cast<uint8_t>(sps.size() >> 8));
    out.push_back(static_cast<uint8_t>(sps.size()));
    out.insert(out.end(), sps.begin(), sps.end());
    out.push_back(1);
    out.push_back(static_cast<uint8_t>(pps.size() >> 8));
    out.push_back(static_cast<uint8_t>(pps.size()));
    out.insert(out.end(), pps.begin(), pps.end());
    return true;
}

AVPixelFormat unjpeg(int f) {
    switch (f) {
        case AV_PIX_FMT_YUVJ420P:
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            return AV_PIX_FMT_YUV444P;
        default:
            return static_cast<AVPixelFormat>(f);
    }
}

// libyuv's conversion constants for an H.264 matrix code and range (BT.601 for unknown codes).
const libyuv::YuvConstants* yuv_constants(const DecoderSessionConfig& c) {
    switch (c.matrix) {
        case 1:
            return c.full_range ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
        case 9:
        case 10:
            return c.full_range ? &libyuv::kYuvV2020Constants : &libyuv::kYuv2020Constants;
        default:
            return c.full_range ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
    }
}

class H264Session final : public VideoDecoderSession {
  public:
    H264Session(const DecoderSessionConfig& config, PictureFn out)
        : config_(config), out_(std::move(out)) {}

    bool open() {
        std::vector<uint8_t> avcc;
        if (!make_avcc(config_.sps, config_.pps, avcc)) return false;
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        if (codec == nullptr) return false;
        ctx_.reset(avcodec_alloc_context3(codec));
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!ctx_ || !frame_ || !packet_) return false;
        ctx_->extradata =
            static_cast<uint8_t*>(av_mallocz(avcc.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (ctx_->extradata == nullptr) return false;
        std::memcpy(ctx_->extradata, avcc.data(), avcc.size());
        ctx_->extradata_size = static_cast<int>(avcc.size());
        // Slice threads only: frame threads would hold pictures back by a frame per thread.
        ctx_->thread_count = config_.threads == 2 ? 2 : 1;
        ctx_->thread_type = FF_THREAD_SLICE;
        ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        config_.sps = {};  // borrowed only for the make call
        config_.pps = {};
        return avcodec_open2(ctx_.get(), codec, nullptr) >= 0;
    }

    int decode(Bytes au, uint32_t frame_ref) override {
        if (au.empty() || au.size() > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return -1;
        // libavcodec reads up to the padding past the end of a packet.
        input_.assign(au.begin(), au.end());
        input_.resize(au.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet_->data = input_.data();
        packet_->size = static_cast<int>(au.size());
        if (avcodec_send_packet(ctx_.get(), packet_.get()) < 0) return -1;
        int pictures = 0;
        for (;;) {
            const int r = avcodec_receive_frame(ctx_.get(), frame_.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
            if (r < 0) return -1;
            const bool ok = (frame_->decode_error_flags == 0) && deliver(frame_ref);
            av_frame_unref(frame_.get());
            if (!ok) return -1;
            ++pictures;
        }
        return pictures;
    }

  private:
    bool deliver(uint32_t frame_ref) {
        auto pic = take_picture(frame_->width, frame_->height);
        if (!pic || !convert(*pic)) return false;
        out_(pic, frame_ref);
        return true;
    }

    std::shared_ptr<Picture> take_picture(int w, int h) {
        for (auto& p : pool_) {
            if (p.use_count() == 1 && p->width == w && p->height == h) return p;
        }
        auto p = std::make_shared<Picture>();
        p->width = w;
        p->height = h;
        p->stride = w * 4;
        p->matrix = config_.matrix;
        p->full_range = config_.full_range;
        p->bgra.resize(static_cast<size_t>(p->stride) * static_cast<size_t>(h));
        if (pool_.size() >= kMaxPooledPictures) {
            // Replace a free one of another size; when all are held the caller keeps an unpooled
            // one.
            for (auto& q : pool_) {
                if (q.use_count() == 1) {
                    q = p;
                    return p;
                }
            }
            return p;
        }
        pool_.push_back(p);
        return p;
    }

    bool convert(Picture& pic) {
        const AVPixelFormat src = unjpeg(frame_->format);
        if (src == AV_PIX_FMT_YUV420P) return convert_i420(pic);
        if (!sws_ || sws_w_ != pic.width || sws_h_ != pic.height || sws_format_ != src) {
            sws_.reset(sws_getContext(pic.width, pic.height, src, pic.width, pic.height,
                                      AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr));
            if (!sws_) return false;
            const int* coeffs = sws_coefficients_for(config_.matrix);
            sws_setColorspaceDetails(sws_.get(), coeffs, config_.full_range ? 1 : 0, coeffs, 1, 0,
                                     1 << 16, 1 << 16);
            sws_w_ = pic.width;
            sws_h_ = pic.height;
            sws_format_ = src;
        }
        uint8_t* dst[4] = {pic.bgra.data(), nullptr, nullptr, nullptr};
        int dst_stride[4] = {pic.stride, 0, 0, 0};
        return sws_scale(sws_.get(), frame_->data, frame_->linesize, 0, pic.height, dst,
                         dst_stride) == pic.height;
    }

    // Rows [y0, y1) of a 4:2:0 picture; y0 is even.
    bool convert_i420_rows(Picture& pic, int y0, int y1) const {
        const AVFrame* f = frame_.get();
        const int c0 = y0 / 2;
        return libyuv::I420ToARGBMatrix(
                   f->data[0] + size_t(y0) * size_t(f->linesize[0]), f->linesize[0],
                   f->data[1] + size_t(c0) * size_t(f->linesize[1]), f->linesize[1],
                   f->data[2] + size_t(c0) * size_t(f->linesize[2]), f->linesize[2],
                   pic.bgra.data() + size_t(y0) * size_t(pic.stride), pic.stride,
                   yuv_constants(config_), pic.width, y1 - y0) == 0;
    }

    // Large pictures are converted in two halves at once: the conversion is then a small share
    // of the decode.
    bool convert_i420(Picture& pic) {
        if (pic.height < kSplitRows) return convert_i420_rows(pic, 0, pic.height);
        if (!helper_) helper_ = std::make_unique<HelperThread>();
        const int mid = (pic.height / 2) & ~1;
        bool top = false, bottom = false;
        helper_->run_both([&] { top = convert_i420_rows(pic, 0, mid); },
                          [&] { bottom = convert_i420_rows(pic, mid, pic.height); });
        return top && bottom;
    }

    DecoderSessionConfig config_;
    PictureFn out_;
    std::unique_ptr<HelperThread> helper_;
    CodecPtr ctx_;
    FramePtr frame_;
    PacketPtr packet_;
    SwsPtr sws_;
    int sws_w_ = 0;
    int sws_h_ = 0;
    AVPixelFormat sws_format_ = AV_PIX_FMT_NONE;
    std::vector<uint8_t> input_;
    std::vector<std::shared_ptr<Picture>> pool_;
};

}  // namespace

std::unique_ptr<VideoDecoderSession> make_h264_session(const DecoderSessionConfig& config,
                                                       PictureFn out) {
    auto s = std::make_unique<H264Session>(config, std::move(out));
    if (!s->open()) return nullptr;
    return s;
}

}  // namespace platform::av
