#pragma once
// Presence queries: which of the user's computers are online now and how far away they are,
// asked of the rendezvous service with one small UDP request per batch of computers and the
// presence ticket the account service issued.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "view/dial.h"
#include "view/result.h"

namespace presence {

using view::Failure;
using view::Result;

inline constexpr uint16_t kDefaultPort = 21700;
inline constexpr size_t kMaxTargets = 32;       // per request
inline constexpr size_t kMaxDatagram = 1200;    // the engine's limit, both directions
inline constexpr std::chrono::milliseconds kWait{800};  // per attempt; two attempts per batch

// Failure codes. "denied": the service refused the ticket (fetch a new one); "network" and
// "limited": the ticket is still good.
inline constexpr char kNetwork[] = "network";
inline constexpr char kDenied[] = "denied";
inline constexpr char kLimited[] = "limited";

// One computer the UI asks about.
struct Asked {
    std::string id;                      // echoed in the answer
    std::optional<std::string> key;      // host key, 64 hex digits
    std::optional<std::string> address;  // fixed nine-digit address, any separators
};

struct Target {
    enum class Kind : uint8_t { Key = 1, Id = 2 };
    Kind kind = Kind::Id;
    dial::Bytes32 key{};  // Kind::Key
    uint64_t id = 0;      // Kind::Id
    bool operator==(const Target&) const = default;

    // Bytes it takes in a request: the kind byte and its body.
    size_t wire_size() const { return kind == Kind::Key ? 33 : 9; }
};

struct Seen {
    bool online = false;
    std::optional<uint32_t> rtt_ms;
    bool operator==(const Seen&) const = default;
};

struct Item {
    std::string id;
    bool online = false;
    std::optional<uint32_t> rtt_ms;
    bool operator==(const Item&) const = default;
};

// The key when it reads as 32 bytes, else the address when exactly nine digits remain of it.
std::optional<Target> target(const Asked& asked);

// The request datagram; empty when it would be longer than kMaxDatagram or name more than 255
// targets (the caller batches so that this never happens).
std::vector<uint8_t> encode(uint64_t request_id, std::span<const uint8_t> ticket, std::span<const Target> targets);

// A fresh request id: wall-clock nanoseconds since 1970 XOR a process-wide counter advanced by
// the 64-bit golden-ratio step on every call.
uint64_t conn_id();
// The same from a given wall time (nanoseconds), for tests.
uint64_t conn_id_at(uint64_t wall_ns);

// Asks the service at host:port (port 0: kDefaultPort) about the targets; one Seen per target,
// in order, or kNetwork, kDenied or kLimited. Blocking: runs on a blocking worker only.
Result<std::vector<Seen>> ask(const std::string& host, uint16_t port, std::span<const uint8_t> ticket,
                              std::span<const Target> targets, std::chrono::milliseconds wait = kWait);

// The UI's presence query: computers without a target get no item, the rest are asked about
// (nothing is sent when none is left) and paired with their answers. Blocking, as ask().
Result<std::vector<Item>> query(std::span<const Asked> asked, const dial::HostPort& rendezvous,
                                std::span<const uint8_t> ticket, std::chrono::milliseconds wait = kWait);

}  // namespace presence
