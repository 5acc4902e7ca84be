#include "ticket.h"

#include <sodium.h>

#include <cstring>

#include "bytes.h"

namespace rendezvous {
namespace {

constexpr char kLabel[] = "halvane net ticket v1";
constexpr size_t kLabelLen = sizeof kLabel - 1;
constexpr size_t kBodyLen = kTicketLen - crypto_sign_BYTES;

// The signed message: the label, then the ticket's fields.
std::array<uint8_t, kLabelLen + kBodyLen> message(const uint8_t* body) {
    std::array<uint8_t, kLabelLen + kBodyLen> m;
    std::memcpy(m.data(), kLabel, kLabelLen);
    std::memcpy(m.data() + kLabelLen, body, kBodyLen);
    return m;
}

}  // namespace

uint64_t ticket_key_id(std::span<const uint8_t, 32> pk) {
    uint8_t h[crypto_hash_sha512_BYTES];
    crypto_hash_sha512(h, pk.data(), pk.size());
    return zn::get_u64(h);
}

TicketKey ticket_key(std::span<const uint8_t, 32> pk) {
    TicketKey k;
    k.kid = ticket_key_id(pk);
    std::memcpy(k.pk.data(), pk.data(), pk.size());
    return k;
}

std::vector<uint8_t> make_ticket(const Ticket& t, std::span<const uint8_t, 64> sk) {
    std::vector<uint8_t> out(kTicketLen);
    zn::ByteWriter w(out.data(), out.size());
    w.u64(ticket_key_id(sk.subspan<32, 32>())).u64(t.expires_s).u64(t.host_id);
    w.bytes(t.viewer_key).u8(t.flags);
    const auto m = message(out.data());
    crypto_sign_detached(out.data() + kBodyLen, nullptr, m.data(), m.size(), sk.data());
    return out;
}

std::optional<Ticket> verify_ticket(std::span<const uint8_t> ticket, std::span<const TicketKey> keys,
                                    uint64_t now_s, uint8_t purpose) {
    if (ticket.size() != kTicketLen) return std::nullopt;
    zn::ByteReader r(ticket);
    Ticket t;
    t.kid = r.u64();
    t.expires_s = r.u64();
    t.host_id = r.u64();
    r.bytes(t.viewer_key.data(), t.viewer_key.size());
    t.flags = r.u8();
    const TicketKey* key = nullptr;
    for (const auto& k : keys)
        if (k.kid == t.kid) { key = &k; break; }
    if (!key || now_s >= t.expires_s || !(t.flags & purpose)) return std::nullopt;
    const auto m = message(ticket.data());
    if (crypto_sign_verify_detached(ticket.data() + kBodyLen, m.data(), m.size(), key->pk.data()) != 0)
        return std::nullopt;
    return t;
}

}  // namespace rendezvous
