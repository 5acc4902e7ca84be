// Host tickets: the check a host makes of a requester's ticket, and the issuer's side.
#include "engine/host_ticket.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "base/utf8.h"

namespace engine::host_ticket {
namespace {

// Little-endian: bytes 01 02 followed by six zeros give 513. The span is not range-checked, so the
// caller must ensure that at + 8 lies within it. The cast comes before the shift because the last
// byte moves up by 56 bits.
uint64_t u64_at(std::span<const uint8_t> b, size_t at) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v |= static_cast<uint64_t>(b[at + i]) << (8 * i);
    return v;
}

uint32_t u32_at(std::span<const uint8_t> b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
    return v;
}

// Low byte first, so 300 in two bytes becomes 2C 01. Bits above the requested width are dropped.
void put_le(std::vector<uint8_t>& out, uint64_t v, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The signed message: the label, then the ticket without its signature.
std::vector<uint8_t> signed_message(std::span<const uint8_t> body) {
    // The label in front keeps a signature made by the same key over other data from passing as a
    // ticket signature. check and make both build the message here, so the two cannot drift apart.
    std::vector<uint8_t> msg(kSignatureLabel.size() + body.size());
    std::memcpy(msg.data(), kSignatureLabel.data(), kSignatureLabel.size());
    if (!body.empty()) std::memcpy(msg.data() + kSignatureLabel.size(), body.data(), body.size());
    return msg;
}

TicketCheck invalid() {
    return {};
}

}  // namespace

// Label and key have fixed lengths, so the hashed parts need no separators. A new nonce gives the
// same viewer a different tag.
std::array<uint8_t, 16> dev_tag(const std::array<uint8_t, 32>& viewer_pk,
                                std::span<const uint8_t> nonce) {
    crypto_hash_sha512_state st;
    crypto_hash_sha512_init(&st);
    crypto_hash_sha512_update(&st, reinterpret_cast<const uint8_t*>(kDeviceTagLabel.data()),
                              kDeviceTagLabel.size());
    crypto_hash_sha512_update(&st, viewer_pk.data(), viewer_pk.size());
    crypto_hash_sha512_update(&st, nonce.data(), nonce.size());
    uint8_t digest[crypto_hash_sha512_BYTES];
    crypto_hash_sha512_final(&st, digest);
    std::array<uint8_t, 16> tag{};
    std::memcpy(tag.data(), digest, tag.size());
    return tag;
}

uint64_t key_id(const std::array<uint8_t, 32>& pk) {
    uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, pk.data(), pk.size());
    return u64_at(digest, 0);
}

TicketCheck check(std::span<const uint8_t> t, std::span<const ServiceKey> keys, uint64_t host_id,
                  const std::array<uint8_t, 32>& viewer_pk, uint64_t now_s) {
    // The length test has to come first: it makes the fixed offsets, including the name length at
    // 53, readable.
    if (t.size() < kFixedBytes || t[0] != 1 || t[1] != 2) return invalid();
    const size_t n = t[53];
    // The length must match exactly: a 5-byte name needs 131 bytes, and one more is refused. All
    // later offsets that depend on n rely on this.
    if (n > kMaxName || t.size() != kFixedBytes + n) return invalid();

    const uint64_t kid = u64_at(t, 2);
    const auto key =
        std::find_if(keys.begin(), keys.end(), [&](const ServiceKey& k) { return k.kid == kid; });
    // Reported apart from invalid, so the caller can tell a key it does not hold from a bad
    // ticket. The signature has not been checked at this point.
    if (key == keys.end()) return {TicketCheck::Kind::unknown_key, {}, 0, false};
    if (crypto_core_ed25519_is_valid_point(key->pk.data()) != 1) return invalid();

    const auto body = t.first(62 + n);
    const auto msg = signed_message(body);
    // libsodium's verification is the strict one: it refuses a non-canonical S and small-order
    // points.
    if (crypto_sign_verify_detached(t.data() + 62 + n, msg.data(), msg.size(), key->pk.data()) !=
        0) {
        return invalid();
    }
    const uint64_t not_before = u32_at(t, 54 + n);
    const uint64_t not_after = u32_at(t, 58 + n);
    // The times were widened to 64 bits, so adding the slack cannot wrap a 32-bit value. With
    // not_after at 1000, 1120 still passes and 1121 does not.
    if (now_s > not_after + kSlackS) return invalid();
    if (u64_at(t, 26) != host_id) return invalid();
    // The slack is added to now, not subtracted from not_before, which could go below zero. With
    // not_before at 1000, 880 passes and 879 does not.
    if (now_s + kSlackS < not_before) return invalid();
    const auto tag = dev_tag(viewer_pk, t.subspan(10, 16));
    const uint8_t flags = t[50];
    // Recomputing the tag from the viewer's own key ties the ticket to that viewer: presented with
    // another key, it fails here. Flags of 2 pass, 3 passes as an agent, and 1 is refused.
    if (sodium_memcmp(tag.data(), t.data() + 34, tag.size()) != 0 || (flags & 2) == 0)
        return invalid();
    const std::string_view name(reinterpret_cast<const char*>(t.data() + 54), n);
    if (n == 0 || !base::valid_utf8(name)) return invalid();
    const uint16_t age = static_cast<uint16_t>(t[51] | (t[52] << 8));
    return {TicketCheck::Kind::identified, std::string(name), age, (flags & 1) != 0};
}

std::vector<uint8_t> make(const Fields& f, std::span<const uint8_t, 64> sk) {
    // The length field is one byte, hence the cut at 255. Names of 65 to 255 bytes are still
    // written, though check refuses them.
    const size_t n = std::min<size_t>(f.name.size(), 255);
    std::vector<uint8_t> t = {1, 2};
    put_le(t, f.kid, 8);
    t.insert(t.end(), f.nonce.begin(), f.nonce.end());
    put_le(t, f.host_id, 8);
    const auto tag = dev_tag(f.viewer_pk, f.nonce);
    t.insert(t.end(), tag.begin(), tag.end());
    t.push_back(f.flags);
    put_le(t, f.age_days, 2);
    t.push_back(static_cast<uint8_t>(n));
    t.insert(t.end(), f.name.begin(), f.name.begin() + static_cast<std::ptrdiff_t>(n));
    put_le(t, f.not_before, 4);
    put_le(t, f.not_after, 4);
    // At this point t holds exactly the 62 + n bytes that check takes as the body, so signing must
    // come before the signature is appended.
    const auto msg = signed_message(t);
    uint8_t sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, msg.data(), msg.size(), sk.data());
    t.insert(t.end(), sig, sig + sizeof sig);
    return t;
}

}  // namespace engine::host_ticket
