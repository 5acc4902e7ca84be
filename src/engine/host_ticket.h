#pragma once
// Host tickets: the account service's signed statement of who a requesting viewer is, bound to
// this host's id, the viewer's identity key and a validity window.
//
//   offset  size  field
//   0       1     format version, 1
//   1       1     ticket kind, 2
//   2       8     key id (u64 LE) of the service key that signed it
//   10      16    nonce
//   26      8     host id (u64 LE)
//   34      16    device tag: dev_tag(viewer identity key, nonce)
//   50      1     flags: bit 1 must be set; bit 0 set for an AI agent
//   51      2     account age in days (u16 LE)
//   53      1     name length n, 1 to 64
//   54      n     name: the account id, UTF-8
//   54+n    4     not before (u32 LE, Unix seconds)
//   58+n    4     not after (u32 LE, Unix seconds)
//   62+n    64    Ed25519 signature over kSignatureLabel followed by bytes 0 to 61+n
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine::host_ticket {

inline constexpr std::string_view kSignatureLabel = "halvane-host-ticket-v01";
inline constexpr std::string_view kDeviceTagLabel = "halvane-dtag";
inline constexpr size_t kFixedBytes = 126;
inline constexpr size_t kMaxName = 64;
// Accepted this long before not before and after not after.
inline constexpr uint64_t kSlackS = 120;

// A service signing key as the host fetched it.
struct ServiceKey {
    uint64_t kid = 0;
    std::array<uint8_t, 32> pk{};
    bool operator==(const ServiceKey&) const = default;
};

struct TicketCheck {
    enum class Kind { identified, unknown_key, invalid };
    Kind kind = Kind::invalid;
    std::string name;       // identified: 1 to 64 bytes of UTF-8
    uint16_t age_days = 0;  // identified
    bool agent = false;     // identified
    bool operator==(const TicketCheck&) const = default;
};

// Who the ticket names, or unknown_key when it is well formed but no key has its id, or invalid
// (no reason given). Pure; the cheap shape and key-id tests come before any cryptography.
TicketCheck check(std::span<const uint8_t> ticket, std::span<const ServiceKey> keys,
                  uint64_t host_id, const std::array<uint8_t, 32>& viewer_pk, uint64_t now_s);

// The first 16 bytes of SHA-512(kDeviceTagLabel || viewer_pk || nonce).
std::array<uint8_t, 16> dev_tag(const std::array<uint8_t, 32>& viewer_pk,
                                std::span<const uint8_t> nonce);

// The service's key id of a public key: the first 8 bytes of its SHA-256, read little-endian (so
// the ticket's bytes 2..9 are those 8 bytes in order).
uint64_t key_id(const std::array<uint8_t, 32>& pk);

// What an issuer puts in a ticket. make() writes the fields as given, without judging them, so
// that tests can build every kind of bad ticket.
struct Fields {
    uint64_t kid = 0;
    std::array<uint8_t, 16> nonce{};
    uint64_t host_id = 0;
    std::array<uint8_t, 32> viewer_pk{};  // the device tag is made from it and the nonce
    uint8_t flags = 2;
    uint16_t age_days = 0;
    std::string name;  // at most 255 bytes
    uint32_t not_before = 0;
    uint32_t not_after = 0;
};

// The signed ticket; sk is libsodium's 64-byte Ed25519 secret key.
std::vector<uint8_t> make(const Fields& fields, std::span<const uint8_t, 64> sk);

}  // namespace engine::host_ticket
