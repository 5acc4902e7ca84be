#pragma once
// File-transfer pacing feedback. The pulling side sums what arrives in 50 ms intervals and reports
// queueing delay, receive rate and loss in feedback frames (type 18); the offering side steers its
// file-transfer rate from each report and traces both. Pure: no locks, no threads, no clock; the
// owner (the fx context) holds its lock around every call and passes the time in µs.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zn::fx {

constexpr double kRateStartBps = 4'000'000;
constexpr double kRateMinBps = 256'000;
constexpr double kRateMaxBps = 200'000'000;
constexpr uint32_t kDelayUnknown = 0xFFFFFFFFu;  // a report without a delay
constexpr size_t kFeedbackLen = 12;  // delay u32, rate u32, loss u32, little-endian
constexpr uint64_t kFeedbackEveryUs = 50'000;
constexpr uint32_t kFeedbackRing = 20;

// The offering side's rate controller. Grows the rate while data waits and the queueing delay
// stays low; cuts 15 % when the delay passes 5 ms or the loss 15 %, then probes whether the delay
// responds to the cut and undoes it when it does not.
struct RateControl {
    double rate;             // bit/s
    uint64_t last_decrease;  // µs; 0 = none that counts
    uint32_t probe_running;
    uint32_t probe_fell;
    uint32_t probe_rose;
    uint64_t probe_start;           // µs
    uint64_t probe_saved_decrease;  // last_decrease when the probe began
    double probe_delay;             // queueing delay at probe start, µs
    double probe_candidate;         // the cut's candidate rate
    double probe_rate_before;       // the rate before the cut
    double base_delay;              // µs
    double last_delay;              // µs
    double congestion_rate;         // 0 = none known
    uint64_t congestion_time;       // µs
    uint32_t probe_passes;          // cuts undone
    double prev_sample;             // the two newest distinct delay samples, for the jitter
    double last_sample;
    double jitter;           // µs
    uint32_t samples;        // stored delay samples, 0..2
    double probe_threshold;  // µs
};

// Rate 4,000,000 bit/s, every other field 0.
void rate_reset(RateControl& rc);
// One feedback report: delay in µs (kDelayUnknown when unknown), receive rate in bit/s, loss in
// parts per million; waiting: the request or chunk queue holds something; rtt: the smoothed round
// trip in µs given to the last tick. Keeps the rate within [kRateMinBps, kRateMaxBps].
void rate_next(RateControl& rc, uint32_t delay, uint32_t rate, uint32_t loss, bool waiting,
               uint64_t now, uint64_t rtt);

// One 50 ms interval as the ring keeps it.
struct FbSample {
    double min_delay;  // µs; 1e18 when the interval had no delay sample
    uint32_t delay_samples;
    uint32_t received;
    uint32_t missed;
    uint64_t bytes;     // chunk data + 20 per chunk
    uint64_t interval;  // µs
};

// The pulling side's measurements.
struct Feedback {
    uint64_t bytes;  // current interval
    uint32_t delay_samples;
    uint32_t received;
    uint32_t missed;
    double min_delay;  // µs; 1e18 = none
    uint64_t last;     // time of the last feedback step, µs; 0 = not started
    FbSample ring[kFeedbackRing];
    uint32_t pos;   // next ring slot
    uint32_t fill;  // 0..kFeedbackRing
};

// The three values of one feedback frame.
struct FbReport {
    uint32_t delay;  // µs, kDelayUnknown when unknown
    uint32_t rate;   // bit/s
    uint32_t loss;   // ppm
};

// Everything 0, the minimum delay 1e18.
void feedback_reset(Feedback& fb);
// A data packet of the session arrived after `missed` skipped packet numbers (counted up to
// 100,000 per packet).
void feedback_note_rx(Feedback& fb, uint32_t missed);
// A chunk frame with data_len data bytes arrived in a packet whose queueing-delay estimate is
// delay_us (negative: unknown).
void feedback_chunk(Feedback& fb, size_t data_len, double delay_us);
// The 50 ms step, every tick while the session is up. Returns true when frame 18's payload was
// written to `payload` and must be sent; the first call only starts the clock.
bool feedback_step(Feedback& fb, uint64_t now, uint8_t payload[kFeedbackLen]);
// The report over the newest ring samples (at least the two newest for the delay, more until 16
// delay samples; 50 packets for the loss).
FbReport fx_fb_measure(const Feedback& fb);

// Frame 18's payload. decode fails (false) when fewer than 12 bytes are given; more are ignored.
void feedback_encode(const FbReport& r, uint8_t out[kFeedbackLen]);
bool feedback_decode(const uint8_t* p, size_t n, FbReport& r);

// The once-a-second "fxperf" trace (ZENTRA_FX_TRACE=1).
struct Trace {
    uint32_t count;      // feedback received since the last line
    uint32_t min_delay;  // µs; all ones = none known
    uint32_t max_delay;
    uint32_t min_rate;  // bit/s
    uint32_t max_rate;
    uint32_t max_loss;       // ppm
    uint64_t last_feedback;  // µs; 0 = none yet
    uint64_t last_line;      // µs; 0 = no line yet
    uint64_t sent_at_line;   // the byte counters when the last line was written
    uint64_t received_at_line;
};

// What the fx context knows when the trace line is due.
struct TraceFacts {
    double rate;          // bit/s
    uint64_t sent;        // chunk data bytes sent
    uint64_t received;    // new bytes received
    size_t queued_bytes;  // unsent chunk data
    int queued_requests;
    bool chunk_queued;
    bool io_reading;
};

// Restarts the trace with the byte counters as they are now.
void trace_reset(Trace& t, uint64_t sent, uint64_t received);
// A feedback frame arrived.
void trace_feedback(Trace& t, const FbReport& r, uint64_t now);
// The line to log under "fxperf", at most once a second and only when something moved; the first
// call only starts the clock. Restarts the per-line statistics when it returns a line.
std::optional<std::string> trace_line(Trace& t, const TraceFacts& f, uint64_t now);

}  // namespace zn::fx
