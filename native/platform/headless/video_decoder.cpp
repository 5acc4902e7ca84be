/*
 * Checks the framing of length-prefixed H.264 access units and hands out pictures of the
 * configured size without decoding pixels. The backend records the settings of each session it
 * makes, and sessions append what they receive to its shared list of units.
 */
#include "platform/headless_video.h"

namespace platform {
namespace {

class HeadlessSession final : public VideoDecoderSession {
  public:
    HeadlessSession(const DecoderSessionConfig& config, PictureFn out,
                    std::vector<std::vector<uint8_t>>& units)
        : config_(config), out_(std::move(out)), units_(units) {}

    int decode(Bytes au, uint32_t frame_ref) override {
        // Recorded before the checks, so malformed units are logged too.
        units_.emplace_back(au.begin(), au.end());
        bool slice = false;
        size_t at = 0;
        while (at < au.size()) {
            // Each unit needs a four-byte length and at least one byte of content. For 00 00 00 05
            // 65 and four more bytes, n is 5, the type is 5 and at moves on by 9.
            if (au.size() - at < 5) return -1;
            const size_t n = (size_t{au[at]} << 24) | (size_t{au[at + 1]} << 16) |
                             (size_t{au[at + 2]} << 8) | au[at + 3];
            if (n == 0 || n > au.size() - at - 4) return -1;
            const int type = au[at + 4] & 0x1f;
            if (type == 0) return -1;
            // Types 1 and 5 carry picture slices; input with only other types, such as parameter
            // sets, returns 0 and no picture.
            slice = slice || type == 1 || type == 5;
            at += 4 + n;
        }
        if (!slice) return 0;
        auto pic = std::make_shared<Picture>();
        pic->width = config_.width;
        pic->height = config_.height;
        pic->stride = config_.width * 4;
        pic->matrix = config_.matrix;
        pic->full_range = config_.full_range;
        out_(std::move(pic), frame_ref);
        return 1;
    }

  private:
    DecoderSessionConfig config_;
    PictureFn out_;
    // Refers to the backend's own list, so the backend must outlive its sessions.
    std::vector<std::vector<uint8_t>>& units_;
};

}  // namespace

std::unique_ptr<VideoDecoderSession> HeadlessVideoBackend::make_decoder_session(
    const DecoderSessionConfig& config, PictureFn out) {
    if (refuse_sessions || config.width <= 0 || config.height <= 0) return nullptr;
    Session s;
    s.sps.assign(config.sps.begin(), config.sps.end());
    s.pps.assign(config.pps.begin(), config.pps.end());
    s.width = config.width;
    s.height = config.height;
    s.matrix = config.matrix;
    s.full_range = config.full_range;
    sessions.push_back(std::move(s));
    DecoderSessionConfig kept = config;
    kept.sps = {};
    kept.pps = {};
    return std::make_unique<HeadlessSession>(kept, std::move(out), units);
}

}  // namespace platform
