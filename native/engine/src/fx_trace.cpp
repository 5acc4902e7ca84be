#include <algorithm>
#include <cstdio>

#include "fx_rate.h"

namespace zn::fx {
namespace {

constexpr uint64_t kLineEveryUs = 1'000'000;

// The per-line statistics start over; the time of the last feedback is kept so that the age
// keeps growing while reports stay away.
void restart_stats(Trace& t) {
    t.count = 0;
    t.min_delay = kDelayUnknown;
    t.max_delay = 0;
    t.min_rate = 0;
    t.max_rate = 0;
    t.max_loss = 0;
}

double bits_per_second(uint64_t bytes, uint64_t us) {
    return us == 0 ? 0.0 : static_cast<double>(bytes) * 8'000'000.0 / static_cast<double>(us);
}

std::string format_line(const Trace& t, const TraceFacts& f, uint64_t now) {
    const uint64_t span = now - t.last_line;
    const bool delay_known = t.min_delay != kDelayUnknown;
    const double age_ms = t.last_feedback == 0
                              ? -1.0
                              : static_cast<double>(now - std::min(now, t.last_feedback)) / 1000;
    char buf[512];
    const int n = std::snprintf(
        buf, sizeof buf,
        "rate %.0f bit/s, tx %.0f bit/s, rx %.0f bit/s, ahead %zu, jobs %d, ready %d, io %d, "
        "feedback %u age %.0f ms, sq %.3f..%.3f ms, received %u..%u bit/s, loss %u ppm",
        f.rate, bits_per_second(f.sent - t.sent_at_line, span),
        bits_per_second(f.received - t.received_at_line, span), f.queued_bytes, f.queued_requests,
        f.chunk_queued ? 1 : 0, f.io_reading ? 1 : 0, t.count, age_ms,
        delay_known ? t.min_delay / 1000.0 : -1.0, delay_known ? t.max_delay / 1000.0 : -1.0,
        t.min_rate, t.max_rate, t.max_loss);
    return std::string(buf,
                       static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof buf) - 1)));
}

}  // namespace

void trace_reset(Trace& t, uint64_t sent, uint64_t received) {
    t = Trace{};
    restart_stats(t);
    t.sent_at_line = sent;
    t.received_at_line = received;
}

void trace_feedback(Trace& t, const FbReport& r, uint64_t now) {
    // The first report of a line sets the minimum rate; starting it at 0 would pin it there.
    t.min_rate = t.count == 0 ? r.rate : std::min(t.min_rate, r.rate);
    t.max_rate = std::max(t.max_rate, r.rate);
    if (r.delay != kDelayUnknown) {
        t.min_delay = std::min(t.min_delay, r.delay);
        t.max_delay = std::max(t.max_delay, r.delay);
    }
    t.max_loss = std::max(t.max_loss, r.loss);
    ++t.count;
    t.last_feedback = now;
}

std::optional<std::string> trace_line(Trace& t, const TraceFacts& f, uint64_t now) {
    if (t.last_line == 0) {
        t.last_line = now;
        return std::nullopt;
    }
    if (now < t.last_line || now - t.last_line < kLineEveryUs) return std::nullopt;
    const bool moved = f.sent != t.sent_at_line || f.received != t.received_at_line;
    const bool queued = f.queued_bytes != 0 || f.queued_requests != 0 || f.chunk_queued;
    if (!moved && !queued && t.count == 0) return std::nullopt;
    std::string line = format_line(t, f, now);
    restart_stats(t);
    t.last_line = now;
    t.sent_at_line = f.sent;
    t.received_at_line = f.received;
    return line;
}

}  // namespace zn::fx
