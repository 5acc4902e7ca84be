#pragma once
// The session tally: what one viewer session's quality report needs, collected while the session
// runs (the connect, the first picture, a statistics sample about once a second) and turned into
// the report once, when the session ends. Small and bounded whatever the session's length: the
// round-trip history is an evenly thinned reservoir of at most 4096 floats, the rest sums, counts
// and time stamps. Not thread-safe: its owner holds it behind the view's lock.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account/sessions.h"

namespace report {

inline constexpr size_t kMaxRttSamples = 4096;

// One look at the engine's viewer statistics.
struct Sample {
    double rtt = 0;      // ms
    double kbps = 0;     // receive rate
    double loss = 0;     // fraction
    uint64_t frames = 0; // video frames shown so far
    bool relay = false;
};

class Tally {
  public:
    // Times are monotonic microseconds; started is when the view was made.
    Tally(std::string session, std::string app_version, uint64_t started_us)
        : session_(std::move(session)), app_version_(std::move(app_version)), started_us_(started_us) {}

    // The first connected state of the view, and whether it went through a relay; later calls
    // change nothing.
    void connected(uint64_t now_us, bool relay);
    // The host's first "size" message; later calls change nothing.
    void first_picture(uint64_t now_us);
    // Counted only between the connect and the finish.
    void sample(uint64_t now_us, const Sample& sample);
    // A pair re-dial's new session id: taken only while not yet connected.
    void retried(std::string session);
    // The session id and its report, once: none for a session that never connected and for
    // every later call.
    std::optional<std::pair<std::string, account::sessions::SessionReport>> finish(uint64_t now_us);

    // Connected and not yet finished: the samples still count.
    bool running() const { return connected_us_.has_value() && !finished_us_.has_value(); }
    const std::string& session() const { return session_; }
    const std::vector<float>& rtt_samples() const { return rtt_; }
    uint32_t stride() const { return stride_; }

  private:
    void keep_rtt(double rtt);
    account::sessions::SessionReport make_report(uint64_t now_us) const;

    std::string session_;
    std::string app_version_;
    uint64_t started_us_ = 0;
    std::optional<uint64_t> connected_us_;
    bool relay_at_connect_ = false;
    std::optional<uint64_t> first_picture_us_;
    std::optional<uint64_t> finished_us_;
    std::vector<float> rtt_;
    uint32_t stride_ = 1;
    uint32_t skip_ = 0;
    double kbps_total_ = 0;
    double kbps_max_ = 0;
    double loss_total_ = 0;
    uint32_t samples_ = 0;
    uint32_t relay_samples_ = 0;
    std::optional<std::pair<uint64_t, uint64_t>> first_frames_;  // (when, count)
    std::optional<std::pair<uint64_t, uint64_t>> last_frames_;
};

}  // namespace report
