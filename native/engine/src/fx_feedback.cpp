#include <algorithm>

#include "bytes.h"
#include "fx_rate.h"

namespace zn::fx {
namespace {

constexpr double kNoDelay = 1e18;
constexpr uint32_t kMissedPerPacket = 100'000;
constexpr uint32_t kDelaySamplesWanted = 16;
constexpr uint64_t kLossPacketsWanted = 50;
constexpr double kReportCap = 4'000'000'000.0;

// The ring sample i places back from the newest (0 = newest).
const FbSample& newest(const Feedback& fb, uint32_t i) {
    return fb.ring[(fb.pos + kFeedbackRing - 1 - i) % kFeedbackRing];
}

uint32_t capped(double v) {
    return static_cast<uint32_t>(std::min(v, kReportCap));
}

void restart_interval(Feedback& fb) {
    fb.bytes = 0;
    fb.delay_samples = 0;
    fb.received = 0;
    fb.missed = 0;
    fb.min_delay = kNoDelay;
}

// Delay and rate over the same samples: the two newest, then older ones until they hold enough
// delay samples to trust their minimum.
void measure_delay_rate(const Feedback& fb, FbReport& r) {
    double min_delay = kNoDelay;
    uint64_t delay_samples = 0;
    double bytes = 0, span = 0;
    for (uint32_t i = 0; i < fb.fill && (i < 2 || delay_samples < kDelaySamplesWanted); ++i) {
        const FbSample& s = newest(fb, i);
        min_delay = std::min(min_delay, s.min_delay);
        delay_samples += s.delay_samples;
        bytes += static_cast<double>(s.bytes);
        span += static_cast<double>(s.interval);
    }
    r.delay = delay_samples == 0 ? kDelayUnknown : capped(min_delay);
    r.rate = span == 0 ? 0 : capped(bytes * 8'000'000 / span);
}

uint32_t measure_loss(const Feedback& fb) {
    uint64_t received = 0, missed = 0;
    for (uint32_t i = 0; i < fb.fill && received + missed < kLossPacketsWanted; ++i) {
        received += newest(fb, i).received;
        missed += newest(fb, i).missed;
    }
    if (received + missed < kLossPacketsWanted) return 0;
    return static_cast<uint32_t>(missed * 1'000'000 / (received + missed));
}

}  // namespace

void feedback_reset(Feedback& fb) {
    fb = Feedback{};
    fb.min_delay = kNoDelay;
}

void feedback_note_rx(Feedback& fb, uint32_t missed) {
    if (fb.received != UINT32_MAX) ++fb.received;
    fb.missed += std::min({missed, kMissedPerPacket, UINT32_MAX - fb.missed});
}

void feedback_chunk(Feedback& fb, size_t data_len, double delay_us) {
    fb.bytes += data_len + 20;
    if (delay_us >= 0) {
        ++fb.delay_samples;
        fb.min_delay = std::min(fb.min_delay, delay_us);
    }
}

FbReport fx_fb_measure(const Feedback& fb) {
    FbReport r{};
    measure_delay_rate(fb, r);
    r.loss = measure_loss(fb);
    return r;
}

bool feedback_step(Feedback& fb, uint64_t now, uint8_t payload[kFeedbackLen]) {
    if (fb.last == 0) {
        fb.last = now;
        return false;
    }
    if (now < fb.last || now - fb.last < kFeedbackEveryUs) return false;
    fb.ring[fb.pos] =
        FbSample{fb.min_delay, fb.delay_samples, fb.received, fb.missed, fb.bytes, now - fb.last};
    fb.pos = (fb.pos + 1) % kFeedbackRing;
    fb.fill = std::min(fb.fill + 1, kFeedbackRing);
    // Without chunks there is nothing to steer: the offering side stays where it is.
    const bool send = fb.bytes > 0;
    if (send) feedback_encode(fx_fb_measure(fb), payload);
    restart_interval(fb);
    fb.last = now;
    return send;
}

void feedback_encode(const FbReport& r, uint8_t out[kFeedbackLen]) {
    put_u32(out, r.delay);
    put_u32(out + 4, r.rate);
    put_u32(out + 8, r.loss);
}

bool feedback_decode(const uint8_t* p, size_t n, FbReport& r) {
    if (p == nullptr || n < kFeedbackLen) return false;
    r = FbReport{get_u32(p), get_u32(p + 4), get_u32(p + 8)};
    return true;
}

}  // namespace zn::fx
