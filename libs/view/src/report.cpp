// The session tally and the report it makes.
#include "view/report.h"

#include <algorithm>
#include <cmath>

namespace report {
namespace {

// Upper bounds for the report's values: seven days, ten minutes and one minute for the three
// times. Larger values are cut to the bound, not dropped.
constexpr uint64_t kMaxDurationS = 604'800;
constexpr uint64_t kMaxConnectMs = 600'000;
constexpr double kMaxRttMs = 60'000;
constexpr double kMaxKbps = 10'000'000;
constexpr double kMaxFps = 1'000;

// To the nearest 1/per (per 10: tenths), halves away from zero; the division gives the double
// nearest to the decimal, which then prints in its shortest form.
double round_to(double value, double per) {
    return std::round(value * per) / per;
}

// A value that is finite, else 0.
double finite_or_zero(double value) {
    return std::isfinite(value) ? value : 0;
}

// values must not be empty, or mid - 1 would wrap. It is a copy, so sorting leaves rtt_ in arrival
// order, which the thinning in keep_rtt relies on. {10, 20, 30, 40} gives 25.
double median(std::vector<float> values) {
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    if (values.size() % 2 == 1) return values[mid];
    return (static_cast<double>(values[mid - 1]) + values[mid]) / 2;
}

}  // namespace

void Tally::connected(uint64_t now_us, bool relay) {
    if (connected_us_) return;
    connected_us_ = now_us;
    relay_at_connect_ = relay;
}

void Tally::first_picture(uint64_t now_us) {
    if (!first_picture_us_) first_picture_us_ = now_us;
}

// The session id may change only until the first connection; after that the report stays with the
// session that connected.
void Tally::retried(std::string session) {
    if (!connected_us_) session_ = std::move(session);
}

void Tally::sample(uint64_t now_us, const Sample& s) {
    // Only samples between connected and finish count, so the averages describe the connected time
    // alone.
    if (!connected_us_ || finished_us_) return;
    const double kbps = std::max(0.0, finite_or_zero(s.kbps));
    ++samples_;
    if (s.relay) ++relay_samples_;
    kbps_total_ += kbps;
    kbps_max_ = std::max(kbps_max_, kbps);
    loss_total_ += std::clamp(finite_or_zero(s.loss), 0.0, 1.0);
    // frames is a running count, and 0 is taken as no reading. The first and last non-zero
    // readings are kept with their times for the fps in make_report.
    if (s.frames != 0) {
        last_frames_ = {now_us, s.frames};
        if (!first_frames_) first_frames_ = last_frames_;
    }
    const double rtt = finite_or_zero(s.rtt);
    // An rtt of 0, negative or not finite counts as unknown and stays out of the median, though
    // the sample's other values still count.
    if (rtt > 0) keep_rtt(rtt);
}

void Tally::keep_rtt(double rtt) {
    if (skip_ != 0) {
        --skip_;
        return;
    }
    rtt_.push_back(static_cast<float>(rtt));
    if (rtt_.size() == kMaxRttSamples) {
        // Keep every other sample and take half as many from now on: an even thinning of the
        // whole session in a fixed space.
        for (size_t i = 0; i < kMaxRttSamples / 2; ++i) rtt_[i] = rtt_[2 * i];
        rtt_.resize(kMaxRttSamples / 2);
        stride_ *= 2;
    }
    // This also runs after a thinning, so the new stride applies at once: with stride_ 4, three
    // values are passed over before the next is kept.
    skip_ = stride_ - 1;
}

std::optional<std::pair<std::string, account::sessions::SessionReport>> Tally::finish(uint64_t now_us) {
    // Setting finished_us_ makes the report a one-time result: later calls give nullopt, as does a
    // session that never connected.
    if (!connected_us_ || finished_us_) return std::nullopt;
    finished_us_ = now_us;
    return std::make_pair(session_, make_report(now_us));
}

account::sessions::SessionReport Tally::make_report(uint64_t now_us) const {
    using account::sessions::Path;
    account::sessions::SessionReport r;
    // The min turns a clock reading earlier than the connection into 0 instead of an unsigned
    // wrap. Adding 500 rounds to the nearest second: 1,499 ms is 1 s, 1,500 ms is 2 s.
    const uint64_t lasted_ms = (now_us - std::min(now_us, *connected_us_)) / 1000;
    r.duration_s = static_cast<uint32_t>(std::min((lasted_ms + 500) / 1000, kMaxDurationS));
    // Doubling compares with half the samples without a division: 3 relay samples of 5 give 6 > 5,
    // so relay. A tie, or no samples at all, falls back to the path at connection.
    const uint64_t relay2 = 2ull * relay_samples_;
    r.path = relay2 > samples_   ? Path::relay
             : relay2 < samples_ ? Path::direct
             : relay_at_connect_ ? Path::relay
                                 : Path::direct;
    if (first_picture_us_) {
        // Counted from started_us_, not from the connection, so it covers the whole time until the
        // first picture.
        const uint64_t ms = (*first_picture_us_ - std::min(*first_picture_us_, started_us_)) / 1000;
        r.connect_ms = static_cast<uint32_t>(std::min(ms, kMaxConnectMs));
    }
    if (!rtt_.empty()) r.rtt_ms = round_to(std::min(median(rtt_), kMaxRttMs), 10);
    if (samples_ > 0) {
        r.kbps_avg = std::round(std::min(kbps_total_ / samples_, kMaxKbps));
        r.kbps_max = std::round(std::min(kbps_max_, kMaxKbps));
        // loss_total_ sums fractions from 0 to 1, so a mean of 0.01234 becomes 1.23 percent.
        r.loss_pct = round_to(loss_total_ / samples_ * 100, 100);
    }
    if (first_frames_ && last_frames_) {
        const uint64_t apart_us = last_frames_->first - first_frames_->first;
        // Readings less than a second apart leave fps unset. Otherwise 300 more frames over 5 s
        // give 60, and a count that went down gives 0 instead of wrapping.
        if (apart_us >= 1'000'000) {
            const uint64_t shown = last_frames_->second >= first_frames_->second
                                       ? last_frames_->second - first_frames_->second
                                       : 0;
            const double fps = static_cast<double>(shown) / (static_cast<double>(apart_us) / 1e6);
            r.fps = round_to(std::min(fps, kMaxFps), 10);
        }
    }
    r.app_version = app_version_;
    return r;
}

}  // namespace report
