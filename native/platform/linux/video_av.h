#pragma once
// Shared bits of the libavcodec backend: owning pointers for libav objects and the quieting of its
// log.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace platform::av {

struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;

// libav logs to standard error by default; library code here must stay silent.
void quiet_log();

// swscale's coefficient table for an H.264 matrix code (BT.601 for unknown codes).
const int* sws_coefficients_for(int matrix);

}  // namespace platform::av

#include "platform/video_codec.h"

namespace platform::av {

std::unique_ptr<VideoEncoder> make_x264_encoder(const EncoderConfig& config, EncodedSampleFn out);
std::unique_ptr<VideoDecoderSession> make_h264_session(const DecoderSessionConfig& config,
                                                       PictureFn out);

}  // namespace platform::av
