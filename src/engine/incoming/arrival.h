#pragma once
// The arrival builder: one engine request record, the clocks and what the host knows of the
// requester become a Pending with its request object. Pure: the caller reads the clocks and the
// stores, and decides about blocks and the queue's room.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/incoming/pending.h"
#include "engine/pairs.h"
#include "zn/zn.h"

namespace engine::incoming {

// A request that must be shown first waits longer than this before the engine drops it.
inline constexpr uint64_t kAnswerTimeUs = 60'000'000;

// Readings taken once per arrival: the engine's monotonic clock and the wall clock (0 before 1970).
struct Clocks {
    uint64_t now_us = 0;
    uint64_t unix_ms = 0;
};

struct ArrivalTimes {
    uint64_t received_at = 0;             // Unix ms
    std::optional<uint64_t> deadline_at;  // Unix ms; none when the request waits to be shown
    uint64_t remaining_us = 0;            // the engine's deadline less its received time
};

// Engine times to wall times; every subtraction stops at 0 and the deadline sum at 2^64 - 1.
ArrivalTimes arrival_times(uint64_t received_us, uint64_t deadline_us, Clocks clocks);

struct Contact {
    bool in_address_book = false;
    bool first_contact = true;
};

// From the fingerprint text: a stored pair's key is in the address book; neither a pair nor a
// known viewer is a first contact. An empty fingerprint is always a first contact.
Contact contact_of(std::string_view fingerprint, const pairs::Pairs& pairs,
                   std::span<const std::string> known_viewers);

struct ArrivalFacts {
    std::string_view run_tag;
    std::optional<host_ticket::TicketCheck> identity;  // only an identified one
    Contact contact;
    bool temporary = false;                    // a remote-help host
    std::vector<std::string> requested_perms;  // the host's default rights, normalised
    bool window = false;
    Clocks clocks;
};

// The queued request, "queue_size" left for the queue to set; none for request id 0 or a
// deadline that is not after the received time.
std::optional<Pending> arrival(const RequestRecord& record, const ArrivalFacts& facts);

// Unix ms of the engine's deadline, counted from now: unix_ms + (deadline - now) / 1000.
uint64_t wall_deadline(uint64_t deadline_us, Clocks clocks);

}  // namespace engine::incoming
