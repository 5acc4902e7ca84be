// The viewer's decoding of real pictures and sound, and the summary lines.
#include "media_check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "desk/vtd.h"
#include "input_script.h"
#include "platform/linux_video.h"
#include "support/desktop_picture.h"

namespace tool {
namespace {

// Checks received media by decoding it and prints the results. The engine's thread queues copies
// of the frames, PictureCheck::run decodes them, and decoded notes the latency and leaves the
// newest picture for compare, which runs on a third thread only when a pattern is expected. mu_
// guards the queue and the results, and one condition variable wakes both threads. Sound is
// decoded directly in on_audio. ViewerMedia joins both checks with the input script; its finish
// ends the threads before the totals are printed.
constexpr int kBand = 32;       // the test desktop's changing rows
// 1 % of 32768 is 327.68, rounded up.
constexpr int16_t kLoud = 328;  // 1 % of full scale

// Takes a copy because it sorts. An even count gives the upper of the two middle values: 1, 2, 3,
// 4 gives 3.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

PictureCheck::PictureCheck(bool expect_pattern) : expect_pattern_(expect_pattern) {
    vtd_ = desk::vtd_new(
        platform::linux_video_backend(),
        [](void* user, const std::shared_ptr<const platform::Picture>& p, uint32_t) {
            auto* self = static_cast<PictureCheck*>(user);
            // Takes the capture time from current_, so it relies on the callback coming while run
            // is still decoding that frame.
            self->decoded(p, self->current_.local_capture_us);
        },
        this);
    // Started last, because run uses vtd_.
    thread_ = std::thread([this] { run(); });
    if (expect_pattern_) comparer_ = std::thread([this] { compare(); });
}

PictureCheck::~PictureCheck() {
    {
        std::lock_guard hold(mu_);
        quit_ = true;
        cv_.notify_all();
    }
    // After finish() the threads are already joined, and comparer_ exists only when a pattern is
    // expected, hence the checks. The decoder is freed only once run can no longer use it.
    if (thread_.joinable()) thread_.join();
    if (comparer_.joinable()) comparer_.join();
    desk::vtd_free(vtd_);
}

void PictureCheck::on_frame(const VideoFrame* f) {
    Frame copy{f->frame_id, f->local_capture_us,
               std::vector<uint8_t>(f->data, f->data + f->length)};
    std::lock_guard hold(mu_);
    // -1 until the first frame, then 1 if that one was flagged as a key frame, else 0.
    if (first_key_ < 0) first_key_ = (f->flags & 1) ? 1 : 0;
    ++frames_;
    queue_.push_back(std::move(copy));
    cv_.notify_all();
}

void PictureCheck::run() {
    std::unique_lock hold(mu_);
    for (;;) {
        cv_.wait(hold, [this] { return quit_ || !queue_.empty(); });
        // Checks the queue and not quit_, so frames still waiting at the end are decoded before
        // the thread leaves.
        if (queue_.empty()) return;
        current_ = std::move(queue_.front());
        queue_.pop_front();
        // decoded() takes mu_ itself, so holding it across the decode would deadlock; on_frame
        // would also have to wait.
        hold.unlock();
        const bool ok =
            desk::vtd_decode(vtd_, current_.data.data(), current_.data.size(), current_.id) == 0;
        if (!ok) {
            if (zn_ep* ep = ep_.load()) zn_ep_request_recovery(ep, current_.id);
        }
        hold.lock();
        if (!ok) ++failed_;
    }
}

void PictureCheck::decoded(const std::shared_ptr<const platform::Picture>& p, int64_t capture_us) {
    const double latency = double(int64_t(zn_now_us()) - capture_us) / 1000.0;
    std::lock_guard hold(mu_);
    ++decoded_;
    width_ = p->width;
    height_ = p->height;
    latency_ms_.push_back(latency);
    to_compare_ = p;
    cv_.notify_all();
}

void PictureCheck::compare() {
    std::unique_lock hold(mu_);
    for (;;) {
        cv_.wait(hold, [this] { return quit_ || to_compare_; });
        if (!to_compare_) return;
        const auto p = std::move(to_compare_);
        to_compare_.reset();
        hold.unlock();
        // Stays -1 for a picture no taller than the band, which then adds no value.
        double psnr = -1;
        if (p->height > kBand) {
            // The reference is drawn once and kept until the byte count changes; 1920x1080 takes
            // 8294400 bytes. Only this thread touches it.
            if (pattern_.size() != size_t(p->width) * p->height * 4) {
                test_support::DesktopPicture pic(p->width, p->height);
                pic.draw(0);
                pattern_.assign(pic.data(), pic.data() + size_t(p->width) * p->height * 4);
            }
            // Both pointers skip the first 32 rows, so 1048 of 1080 rows are compared. The
            // reference is packed, while the decoded picture has its own stride.
            psnr = test_support::psnr_bgra(pattern_.data() + size_t(kBand) * p->width * 4,
                                           p->width * 4, p->bgra.data() + size_t(kBand) * p->stride,
                                           p->stride, p->width, p->height - kBand);
        }
        hold.lock();
        if (psnr >= 0) psnr_.push_back(psnr);
    }
}

void PictureCheck::finish() {
    {
        std::lock_guard hold(mu_);
        quit_ = true;
        cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    if (comparer_.joinable()) comparer_.join();
    std::lock_guard hold(mu_);
    const double psnr_min = psnr_.empty() ? 0 : *std::min_element(psnr_.begin(), psnr_.end());
    std::printf(
        "picture frames=%llu decoded=%llu failed=%llu first_key=%d size=%dx%d psnr_min=%.2f "
        "psnr_median=%.2f latency_p50_ms=%.2f\n",
        static_cast<unsigned long long>(frames_), static_cast<unsigned long long>(decoded_.load()),
        static_cast<unsigned long long>(failed_), first_key_ < 0 ? 0 : first_key_, width_, height_,
        psnr_min, median(psnr_), median(latency_ms_));
    std::fflush(stdout);
}

SoundCheck::SoundCheck() : decoder_(platform::make_sound_decoder()) {}

void SoundCheck::on_audio(const uint8_t* data, int length, uint32_t seq) {
    if (packets_ == 0) first_seq_ = seq;
    // The signed difference survives the wrap: 0 after 0xffffffff is a step of 1. A repeated
    // number gives 0 and counts as backwards.
    if (packets_ > 0 && int32_t(seq - last_seq_) <= 0) ++backwards_;
    last_seq_ = seq;
    ++packets_;
    int16_t pcm[platform::kSoundPacketFrames * 2];
    if (!decoder_ || length <= 0 ||
        decoder_->decode(data, size_t(length), pcm, platform::kSoundPacketFrames) <= 0) {
        return;
    }
    ++decoded_;
    const bool loud = std::any_of(std::begin(pcm), std::end(pcm),
                                  [](int16_t s) { return std::abs(int(s)) >= kLoud; });
    if (loud) ++loud_;
}

void SoundCheck::finish() {
    std::printf(
        "audio packets=%llu first_seq=%u last_seq=%u backwards=%llu decoded=%llu loud=%llu\n",
        static_cast<unsigned long long>(packets_), first_seq_, last_seq_,
        static_cast<unsigned long long>(backwards_), static_cast<unsigned long long>(decoded_),
        static_cast<unsigned long long>(loud_));
    std::fflush(stdout);
}

void ViewerMedia::tick() {
    if (script_sent_ || script_.empty() || !pictures.has_picture()) return;
    // Set before sending, so a script that fails is not sent again on the next turn.
    script_sent_ = true;
    script_ok_ = send_input_script(ep_, script_);
}

bool ViewerMedia::finish() {
    pictures.finish();
    sound.finish();
    // Also false when there was a script but no picture was decoded, since it was then not sent.
    return script_ok_ && (script_.empty() || script_sent_);
}

}  // namespace tool
