// The arrival builder.
#include "engine/incoming/arrival.h"

#include <algorithm>
#include <limits>

#include "engine/native/text.h"

namespace engine::incoming {
namespace {

// Turns an engine request record into the queued Pending and the JSON object shown for it.
// arrival() first refuses unusable records, then has arrival_times() move the engine's monotonic
// times onto the wall clock, and last fills the request from the record and the caller's facts.
// The small helpers at the top saturate instead of wrapping, so clock readings that disagree give
// 0 or the maximum, not a huge bogus time.
uint64_t minus(uint64_t a, uint64_t b) {
    return a > b ? a - b : 0;
}

uint64_t plus(uint64_t a, uint64_t b) {
    // Comparing b with the room left above a finds the overflow before adding, as the sum itself
    // would wrap.
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}

uint64_t ceil_seconds(uint64_t us) {
    // Rounds up so that a part of a second still counts: 59,000,001 us gives 60, and 59,000,000 us
    // gives 59.
    return us / 1'000'000 + (us % 1'000'000 != 0 ? 1 : 0);
}

nlohmann::json identity_or_null(const std::optional<host_ticket::TicketCheck>& id,
                                nlohmann::json (*field)(const host_ticket::TicketCheck&)) {
    return id ? field(*id) : nlohmann::json(nullptr);
}

}  // namespace

ArrivalTimes arrival_times(uint64_t received_us, uint64_t deadline_us, Clocks clocks) {
    ArrivalTimes t;
    // With now 5,000,000 us, received 3,500,000 us and unix_ms 10,000, elapsed is 1,500 ms and
    // received_at is 8,500. A deadline of 63,500,000 us leaves exactly 60,000,000 us, which still
    // sets deadline_at, to 68,500; one microsecond more leaves it unset.
    const uint64_t elapsed_ms = minus(clocks.now_us, received_us) / 1000;
    t.received_at = minus(clocks.unix_ms, elapsed_ms);
    t.remaining_us = minus(deadline_us, received_us);
    if (t.remaining_us <= kAnswerTimeUs) t.deadline_at = plus(t.received_at, t.remaining_us / 1000);
    return t;
}

uint64_t wall_deadline(uint64_t deadline_us, Clocks clocks) {
    // A deadline already passed gives the current wall time, not an earlier one.
    return plus(clocks.unix_ms, minus(deadline_us, clocks.now_us) / 1000);
}

Contact contact_of(std::string_view fingerprint, const pairs::Pairs& pairs,
                   std::span<const std::string> known_viewers) {
    if (fingerprint.empty()) return {};
    const bool paired = pairs.has_key(fingerprint);
    const bool known = std::ranges::find(known_viewers, fingerprint) != known_viewers.end();
    return {.in_address_book = paired, .first_contact = !paired && !known};
}

std::optional<Pending> arrival(const RequestRecord& record, const ArrivalFacts& facts) {
    // Past this check the remaining time is at least 1 us, so the rounded-up timeout_s is never 0.
    if (record.ask_number == 0 || record.deadline_us <= record.ask_time_us) return std::nullopt;
    const ArrivalTimes times = arrival_times(record.ask_time_us, record.deadline_us, facts.clocks);
    const auto& id = facts.identity;
    Pending p;
    p.native_id = record.ask_number;
    p.req = request_id(facts.run_tag, record.ask_number);
    p.received_at = times.received_at;
    p.deadline_at = times.deadline_at;
    p.identity = id;
    p.peer = record.peer;
    p.window = facts.window;
    const uint64_t viewer = record.peer.id;
    // Without an identity, viewer_name and account_age_days are null and is_agent is false. A
    // viewer id of 0 gives an empty address, not "0".
    p.request = {
        {"req", p.req},
        {"viewer_name", identity_or_null(id, [](const auto& i) { return nlohmann::json(i.name); })},
        {"account_age_days",
         identity_or_null(id, [](const auto& i) { return nlohmann::json(i.age_days); })},
        {"first_contact", facts.contact.first_contact},
        {"sas", text(record.peer.sas)},
        {"requested_perms", facts.requested_perms},
        {"is_agent", id && id->agent},
        {"temporary", facts.temporary},
        {"viewer_address", viewer == 0 ? std::string() : std::to_string(viewer)},
        {"viewer_device", text(record.peer.name)},
        {"in_address_book", facts.contact.in_address_book},
        {"complaints", false},
        {"timeout_s", ceil_seconds(times.remaining_us)},
        {"received_at", p.received_at},
        {"linked_perms", nlohmann::json::array({{"clipboard", "files"}})},
    };
    if (times.deadline_at) {
        p.request["deadline_at"] = *times.deadline_at;
    } else {
        // The engine gave the request its longer wait for being shown: the answer time starts then.
        p.request["awaiting_show"] = true;
        // Replaces the value computed above from the longer wait, so the page counts 60 seconds.
        p.request["timeout_s"] = kAnswerTimeUs / 1'000'000;
    }
    return p;
}

}  // namespace engine::incoming
