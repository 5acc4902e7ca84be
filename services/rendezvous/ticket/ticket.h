#pragma once
// Network tickets: what strict mode asks of lookups and presence queries. The local account
// service makes them with make_ticket; the rendezvous core checks them with verify_ticket.
//
//   offset  size  field
//   0       8     key id, u64 LE: the first 8 bytes of SHA-512 of the signing public key
//   8       8     expiry, unix seconds u64 LE: valid while now < expiry
//   16      8     host id u64 LE, 0 = any host (lookups only)
//   24      32    viewer identity key (lookups only)
//   56      1     flags: bit 0 valid for lookups, bit 1 valid for presence queries
//   57      64    Ed25519 signature over the 21 ASCII bytes "halvane net ticket v1" followed
//                 by bytes 0..56
// 121 bytes in all, within the 128 bytes a lookup can carry.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace rendezvous {

inline constexpr size_t kTicketLen = 121;
inline constexpr uint8_t kTicketForLookup = 1;
inline constexpr uint8_t kTicketForPresence = 2;

// A public key that signs tickets, with its key id.
struct TicketKey {
    uint64_t kid = 0;
    std::array<uint8_t, 32> pk{};
};

struct Ticket {
    uint64_t kid = 0;
    uint64_t expires_s = 0;
    uint64_t host_id = 0;
    std::array<uint8_t, 32> viewer_key{};
    uint8_t flags = 0;
    bool operator==(const Ticket&) const = default;
};

uint64_t ticket_key_id(std::span<const uint8_t, 32> pk);
TicketKey ticket_key(std::span<const uint8_t, 32> pk);

// A ticket signed by sk (libsodium's 64-byte Ed25519 secret key); its key id is worked out
// from sk's public half, whatever t.kid holds.
std::vector<uint8_t> make_ticket(const Ticket& t, std::span<const uint8_t, 64> sk);

// The ticket's fields when it is 121 bytes long, names one of keys, carries a valid signature
// by that key, has not expired at now_s and has the purpose bit (kTicketFor...) set; nullopt
// otherwise, without saying why.
std::optional<Ticket> verify_ticket(std::span<const uint8_t> ticket, std::span<const TicketKey> keys,
                                    uint64_t now_s, uint8_t purpose);

}  // namespace rendezvous
