#pragma once
// The updater's requests: the offer check and the archive download with its retries, limits and
// progress. Blocking; run them on the blocking pool.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/updates/offer.h"
#include "engine/native/result.h"

namespace updates {

struct Transfer {
    long connect_timeout_ms = 10'000;
    // The read limit: an attempt ends when less than one byte a second arrives for this long.
    long low_speed_time_s = 15;
    long check_timeout_ms = 60'000;
    // Waits between download attempts; tests pass a recorder.
    std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };
    // Monotonic milliseconds, for the spacing of progress messages.
    std::function<uint64_t()> now_ms;
    std::string user_agent;
};

// The pauses before the second to the ninth download attempt.
inline constexpr std::chrono::seconds kPauses[] = {std::chrono::seconds(1),  std::chrono::seconds(2),
                                                    std::chrono::seconds(4),  std::chrono::seconds(8),
                                                    std::chrono::seconds(15), std::chrono::seconds(15),
                                                    std::chrono::seconds(15), std::chrono::seconds(15)};
// The cap of an archive whose offer gives no size.
inline constexpr uint64_t kDefaultCapBytes = 256ull << 20;

// https, or plain http to a loopback host.
bool allowed_url(std::string_view url);

struct CheckReply {
    long status = 0;
    std::string body;
};
// One GET of the check endpoint (Accept: application/json); an error text when it cannot be sent
// or completed.
engine::Result<CheckReply> get_offer(const std::string& url, const Transfer& transfer);

struct Progress {
    uint64_t received = 0, total = 0;
};
// The archive of `offer`, fetched with up to nine attempts. Network failures and statuses outside
// 200-299 are retried after the next pause; a refused URL or redirect, or a body over `cap_bytes`
// (announced or received), ends at once. Progress as the pages expect it: the first message, the
// last when the total is known, and at most one per 100 ms between.
engine::Result<std::vector<uint8_t>> fetch(const Offer& offer, uint64_t cap_bytes,
                                           const Transfer& transfer,
                                           const std::function<void(Progress)>& on_progress);

}  // namespace updates
