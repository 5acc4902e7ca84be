// Feedback frames from the peer, as the offering side decodes them and steers its rate. Each
// 14-byte record is a frame 18 payload, then the time since the previous report (in 2 ms units)
// and a flags byte (bit 0: data waiting; bits 1..7: the rtt in 4 ms units).
#include <cmath>
#include <cstring>

#include "fuzz_support.h"
#include "fx_rate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zn::fx;
    constexpr size_t kRecord = kFeedbackLen + 2;
    RateControl rc;
    rate_reset(rc);
    Feedback fb;
    feedback_reset(fb);
    uint64_t now = 1'000'000;
    for (size_t at = 0; at + kRecord <= size; at += kRecord) {
        const uint8_t* rec = data + at;
        FbReport r{};
        CHECK(feedback_decode(rec, kFeedbackLen, r));
        uint8_t again[kFeedbackLen];
        feedback_encode(r, again);
        CHECK(std::memcmp(again, rec, kFeedbackLen) == 0);

        now += static_cast<uint64_t>(rec[12]) * 2'000;
        const uint64_t rtt = static_cast<uint64_t>(rec[13] >> 1) * 4'000;
        rate_next(rc, r.delay, r.rate, r.loss, rec[13] & 1, now, rtt);
        CHECK(std::isfinite(rc.rate) && rc.rate >= kRateMinBps && rc.rate <= kRateMaxBps);

        // The same bytes as a pulling side's measurements: whatever arrives, the report it sends
        // stays a valid one.
        feedback_chunk(fb, r.rate % 1141, r.delay == kDelayUnknown ? -1.0 : r.delay * 1000.0);
        feedback_note_rx(fb, r.loss);
        uint8_t payload[kFeedbackLen];
        if (feedback_step(fb, now, payload)) {
            FbReport m{};
            CHECK(feedback_decode(payload, kFeedbackLen, m));
            CHECK(m.loss <= 1'000'000);
            CHECK(m.delay == kDelayUnknown || m.delay <= 4'000'000'000u);
            CHECK(m.rate <= 4'000'000'000u);
        }
    }
    return 0;
}
