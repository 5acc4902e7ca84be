#pragma once
// The viewer's check of real media (--decode): pictures decoded with the H.264 decoder on a thread
// of their own (a failure asks the host for a key frame), compared with the test desktop's
// picture under its changing band when asked, timed from capture to decoded; sound packets
// decoded with Opus and counted loud or not. Each prints its summary line at the end.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sound_decoder.h"
#include "platform/video_codec.h"
#include "zn/zn.h"

namespace desk {
struct vtd;
}

namespace tool {

class PictureCheck {
  public:
    explicit PictureCheck(bool expect_pattern);
    ~PictureCheck();
    PictureCheck(const PictureCheck&) = delete;
    PictureCheck& operator=(const PictureCheck&) = delete;

    // The endpoint key-frame asks go to; set before frames come.
    void set_endpoint(zn_ep* ep) { ep_ = ep; }
    // Engine thread: the frame is copied and decoded later.
    void on_frame(const VideoFrame* f);
    bool has_picture() const { return decoded_ > 0; }
    // Stops decoding and prints the "picture ..." line.
    void finish();

  private:
    struct Frame {
        uint32_t id;
        int64_t local_capture_us;
        std::vector<uint8_t> data;
    };
    void run();
    void compare();
    void decoded(const std::shared_ptr<const platform::Picture>& p, int64_t capture_us);

    bool expect_pattern_;
    std::atomic<zn_ep*> ep_{nullptr};
    desk::vtd* vtd_ = nullptr;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Frame> queue_;
    bool quit_ = false;
    uint64_t frames_ = 0;
    int first_key_ = -1;
    std::atomic<uint64_t> decoded_{0};
    uint64_t failed_ = 0;
    int width_ = 0, height_ = 0;
    std::vector<uint8_t> pattern_;
    std::vector<double> psnr_, latency_ms_;
    Frame current_;
    // The newest decoded picture not compared yet: the comparison takes the newest and skips the
    // rest, so that it never holds decoding (and the latency) back.
    std::shared_ptr<const platform::Picture> to_compare_;
    std::thread thread_, comparer_;
};

class SoundCheck {
  public:
    SoundCheck();
    // Engine thread.
    void on_audio(const uint8_t* data, int length, uint32_t seq);
    void finish();

  private:
    std::unique_ptr<platform::SoundDecoder> decoder_;
    uint64_t packets_ = 0, backwards_ = 0, decoded_ = 0, loud_ = 0;
    uint32_t first_seq_ = 0, last_seq_ = 0;
};

// Everything --decode adds to a viewer: both checks and the input script, sent once the first
// picture is decoded.
class ViewerMedia {
  public:
    ViewerMedia(zn_ep* ep, bool expect_pattern, std::vector<InputEvent> script)
        : ep_(ep), pictures(expect_pattern), script_(std::move(script)) {
        pictures.set_endpoint(ep);
    }
    // The viewer's loop, on each turn.
    void tick();
    // The input script was acknowledged, or there is none.
    bool script_done() const { return script_.empty() || script_sent_; }
    // After the endpoint stopped: the summary lines. False when the script was not acknowledged.
    bool finish();

  private:
    zn_ep* ep_;

  public:
    PictureCheck pictures;
    SoundCheck sound;

  private:
    std::vector<InputEvent> script_;
    bool script_sent_ = false;
    bool script_ok_ = true;
};

}  // namespace tool
