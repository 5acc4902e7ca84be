/*
 * Gives the program its Linux video backend, a single shared object that keeps no state of its
 * own. Both factory methods silence libav's log first, then pass the config and callback on to the
 * x264 encoder or H.264 session maker. The matrix lookup here serves the swscale conversions.
 */
#include "platform/linux_video.h"
#include "video_av.h"

extern "C" {
#include <libavutil/log.h>
}

#include <mutex>

namespace platform {
namespace av {

void quiet_log() {
    static std::once_flag once;
    // The level is global to the process, so setting it once covers every codec opened later.
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

const int* sws_coefficients_for(int matrix) {
    switch (matrix) {
        case 1:
            return sws_getCoefficients(SWS_CS_ITU709);
        case 4:
            return sws_getCoefficients(SWS_CS_FCC);
        case 7:
            return sws_getCoefficients(SWS_CS_SMPTE240M);
        case 9:
        case 10:
            return sws_getCoefficients(SWS_CS_BT2020);
        default:
            return sws_getCoefficients(SWS_CS_ITU601);
    }
}

}  // namespace av

namespace {

class LinuxVideoBackend final : public VideoBackend {
  public:
    std::unique_ptr<VideoEncoder> make_encoder(const EncoderConfig& config,
                                               EncodedSampleFn out) override {
        av::quiet_log();
        return av::make_x264_encoder(config, std::move(out));
    }
    std::unique_ptr<VideoDecoderSession> make_decoder_session(const DecoderSessionConfig& config,
                                                              PictureFn out) override {
        av::quiet_log();
        return av::make_h264_session(config, std::move(out));
    }
};

}  // namespace

VideoBackend& linux_video_backend() {
    // Built on the first call, even if threads race for it, and the reference stays valid until
    // the process exits.
    static LinuxVideoBackend backend;
    return backend;
}

}  // namespace platform
