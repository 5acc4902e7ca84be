#pragma once
// One queued connection request as the host keeps it, its request id, and the test that tells
// whether a description names the same requester.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/host_ticket.h"
#include "zn/zn.h"

namespace engine::incoming {

inline constexpr size_t kMaxQueued = 4;
inline constexpr size_t kMaxTicketBytes = 256;

// The host ticket a description carries, its length clamped to 0..256.
std::span<const uint8_t> ticket_of(const PeerInfo& peer);

// Same identity key, ticket, dialled number and confirmation code field.
bool same_requester(const PeerInfo& a, const PeerInfo& b);

// "q-" + run tag + "-" + the engine's id in lower-case hexadecimal.
std::string request_id(std::string_view run_tag, uint64_t native_id);

struct Pending {
    uint64_t native_id = 0;  // the engine's id; the queue's sort key
    std::string req;
    uint64_t received_at = 0;                          // Unix ms
    std::optional<uint64_t> deadline_at;               // Unix ms; none while waiting to be shown
    std::optional<host_ticket::TicketCheck> identity;  // only an identified one
    nlohmann::json request;                            // the object the user interface sees
    PeerInfo peer{};
    bool window = false;  // presented by the request window, not the main window

    // Whether the description is this requester; never one who proved the password.
    bool matches(const PeerInfo& other) const;
};

}  // namespace engine::incoming
