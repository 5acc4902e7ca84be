// Host tickets: every rule of the check, in order, on tickets the issuer makes.
#include <gtest/gtest.h>
#include <sodium.h>

#include "engine/host_ticket.h"
#include "ticket_signer.h"

namespace {

namespace ht = engine::host_ticket;
using Kind = ht::TicketCheck::Kind;

// A fixed time passed to `check` in place of a clock makes the limits exact to the second.
constexpr uint64_t kNow = 1'700'000'000;
constexpr uint64_t kHostId = 123456789;

using Signer = apptest::TicketSigner;

std::array<uint8_t, 32> viewer(uint8_t b) {
    std::array<uint8_t, 32> v{};
    v.fill(b);
    return v;
}

// A ticket body that passes every rule for host `kHostId` and `viewer(7)` at `kNow`. Tests change
// single fields of it, so a refusal can be traced to that change.
ht::Fields fields(const Signer& s) {
    ht::Fields f;
    f.kid = ht::key_id(s.pk);
    f.nonce.fill(0x5a);
    f.host_id = kHostId;
    f.viewer_pk = viewer(7);
    f.flags = 2;
    f.age_days = 400;
    f.name = "ann_1";
    f.not_before = kNow;
    f.not_after = kNow + 300;
    return f;
}

// The ticket with its signature made again over the changed bytes.
std::vector<uint8_t> resigned(std::vector<uint8_t> t, const Signer& s,
                              std::string_view label = ht::kSignatureLabel) {
    // The signature covers the label followed by everything except the last 64 bytes, which hold
    // the signature itself and are overwritten in place. The ticket must have at least 64 bytes,
    // or the subtraction wraps. It is taken by value, so the caller's copy stays as it was.
    std::string msg(label);
    msg.append(reinterpret_cast<const char*>(t.data()), t.size() - 64);
    crypto_sign_detached(t.data() + t.size() - 64, nullptr,
                         reinterpret_cast<const uint8_t*>(msg.data()), msg.size(), s.sk.data());
    return t;
}

TEST(HostTicket, TheRulesInOrder) {
    const Signer s(1), other(2);
    // The matching key comes second, so the lookup has to pass over a key with another id.
    const std::vector<ht::ServiceKey> keys = {other.key(), s.key()};
    // The change is made before signing, so the signature is valid and only the changed field can
    // cause a refusal.
    auto with = [&](auto change) {
        auto f = fields(s);
        change(f);
        return ht::make(f, s.sk);
    };
    const auto good = with([](ht::Fields&) {});
    // The fixed part takes 126 bytes and the name "ann_1" adds 5. The cases below cut and index by
    // this layout, so a different size ends the test here.
    ASSERT_EQ(good.size(), 126u + 5);
    const std::vector<uint8_t> cut(good.begin(), good.end() - 1);
    auto longer = good;
    longer.push_back(0);
    auto flipped = good;
    flipped[30] ^= 1;  // a host id byte: the signature no longer holds
    // No key has id 99, and the signature is spoiled as well. Getting `unknown_key` for this
    // ticket, even at a time far outside its window, shows that the key lookup comes before the
    // signature and time checks.
    auto bad_sig_unknown = with([](ht::Fields& f) { f.kid = 99; });
    bad_sig_unknown[bad_sig_unknown.size() - 1] ^= 1;
    auto version = resigned(good, s);
    // The first two bytes are signed too. Signing again after changing one leaves the version, or
    // the kind below, as the only reason to refuse.
    version[0] = 2;
    version = resigned(version, s);
    auto kind = good;
    kind[1] = 1;
    kind = resigned(kind, s);

    struct Case {
        const char* name;
        std::vector<uint8_t> ticket;
        uint64_t now;
        Kind want;
    };
    // Nearly every refusal has the same kind, so a row proves its rule only if nothing else in the
    // ticket is wrong. Shape comes before the key lookup: the unknown-key ticket cut by one byte
    // is `invalid`, not `unknown_key`. The time window is widened by 120 s at both ends,
    // inclusive: with `not_after` at `kNow + 300`, `kNow + 420` passes and `kNow + 421` fails. The
    // other label has the same length as the real one, so only its text differs.
    const Case cases[] = {
        {"valid", good, kNow, Kind::identified},
        {"125 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 125), kNow, Kind::invalid},
        {"one byte short of 126 + n", cut, kNow, Kind::invalid},
        {"one byte over 126 + n", longer, kNow, Kind::invalid},
        {"version 2", version, kNow, Kind::invalid},
        {"kind 1", kind, kNow, Kind::invalid},
        {"n = 65", with([](ht::Fields& f) { f.name = std::string(65, 'a'); }), kNow, Kind::invalid},
        {"n = 64", with([](ht::Fields& f) { f.name = std::string(64, 'a'); }), kNow,
         Kind::identified},
        {"n = 0 passes shape and signature, then fails",
         with([](ht::Fields& f) { f.name.clear(); }), kNow, Kind::invalid},
        {"unknown key, whatever the signature and time", bad_sig_unknown, kNow + 1'000'000,
         Kind::unknown_key},
        {"unknown key but misshaped",
         std::vector<uint8_t>(bad_sig_unknown.begin(), bad_sig_unknown.end() - 1), kNow,
         Kind::invalid},
        {"a signed byte changed", flipped, kNow, Kind::invalid},
        {"signed under another label", resigned(good, s, "halvane-host-ticket-v02"), kNow,
         Kind::invalid},
        {"not after 120 s past", good, kNow + 300 + 120, Kind::identified},
        {"not after 121 s past", good, kNow + 300 + 121, Kind::invalid},
        {"not before 120 s ahead", good, kNow - 120, Kind::identified},
        {"not before 121 s ahead", good, kNow - 121, Kind::invalid},
        {"another host", with([](ht::Fields& f) { f.host_id = kHostId + 1; }), kNow, Kind::invalid},
        {"issued for another viewer", with([](ht::Fields& f) { f.viewer_pk = viewer(8); }), kNow,
         Kind::invalid},
        {"flags 1", with([](ht::Fields& f) { f.flags = 1; }), kNow, Kind::invalid},
        {"flags 0", with([](ht::Fields& f) { f.flags = 0; }), kNow, Kind::invalid},
        {"name not UTF-8", with([](ht::Fields& f) { f.name = "ann\xff"; }), kNow, Kind::invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ht::check(c.ticket, keys, kHostId, viewer(7), c.now).kind, c.want);
    }
    // The table compares kinds alone; this also checks the name, the age and the agent flag taken
    // from the ticket.
    const auto id = ht::check(good, keys, kHostId, viewer(7), kNow);
    EXPECT_EQ(id, (ht::TicketCheck{Kind::identified, "ann_1", 400, false}));
}

TEST(HostTicket, FlagsGiveTheAgentBitAndIgnoreTheRest) {
    const Signer s(1);
    const std::vector<ht::ServiceKey> keys = {s.key()};
    struct Case {
        uint8_t flags;
        bool agent;
    };
    // Bit 1 (value 2) must be set for a ticket to pass, and bit 0 marks an agent. 130 is 128 + 2,
    // so it passes without the agent mark; 255 has both bits, and its higher ones change nothing.
    for (const Case c : {Case{2, false}, Case{3, true}, Case{130, false}, Case{255, true}}) {
        auto f = fields(s);
        f.flags = c.flags;
        const auto r = ht::check(ht::make(f, s.sk), keys, kHostId, viewer(7), kNow);
        EXPECT_EQ(r.kind, Kind::identified) << int(c.flags);
        EXPECT_EQ(r.agent, c.agent) << int(c.flags);
    }
}

TEST(HostTicket, KeysAreTakenByIdFirstMatchOnlyAndStrictly) {
    const Signer s(1), other(2);
    const auto ticket = ht::make(fields(s), s.sk);
    const uint64_t kid = ht::key_id(s.pk);
    // Two keys sharing the id: only the first is tried.
    const std::vector<ht::ServiceKey> shadowed = {{kid, other.pk}, {kid, s.pk}};
    // The first key with the id is the wrong one, so the signature fails and the search does not
    // go on to the right key. The kind is `invalid` because a key was found; with no keys it is
    // `unknown_key`.
    EXPECT_EQ(ht::check(ticket, shadowed, kHostId, viewer(7), kNow).kind, Kind::invalid);
    EXPECT_EQ(ht::check(ticket, {}, kHostId, viewer(7), kNow).kind, Kind::unknown_key);

    // A small-order key (the neutral point) and a key that is not a point are refused.
    std::array<uint8_t, 32> neutral{};
    neutral[0] = 1;
    std::array<uint8_t, 32> off_curve{};
    off_curve.fill(0xff);
    // Clearing the top bit makes the little-endian value 2^255 - 1, which is above the field prime
    // 2^255 - 19.
    off_curve[31] = 0x7f;
    for (const auto& pk : {neutral, off_curve}) {
        // Each bad key is listed under the ticket's own key id, so the lookup succeeds and the
        // refusal comes from the key itself.
        const std::vector<ht::ServiceKey> keys = {{kid, pk}};
        EXPECT_EQ(ht::check(ticket, keys, kHostId, viewer(7), kNow).kind, Kind::invalid);
    }

    // The same signature with S + L (the group order) is the same point equation but not canonical.
    static constexpr uint8_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                       0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                       0,    0,    0,    0,    0,    0,    0,    0,
                                       0,    0,    0,    0,    0,    0,    0,    0x10};
    auto non_canonical = ticket;
    // S is the second half of the signature, the last 32 bytes of the ticket, stored lowest byte
    // first. The loop adds L byte by byte: a sum of 0x1ed stores 0xed and carries 1.
    uint8_t* s_bytes = non_canonical.data() + non_canonical.size() - 32;
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        const unsigned sum = s_bytes[i] + kL[i] + carry;
        s_bytes[i] = static_cast<uint8_t>(sum);
        carry = sum >> 8;
    }
    // S is below L, which is a little over 2^252, so the sum fits in 32 bytes. A carry left over
    // would mean that the bytes no longer hold S + L.
    ASSERT_EQ(carry, 0u);
    const std::vector<ht::ServiceKey> keys = {s.key()};
    EXPECT_EQ(ht::check(non_canonical, keys, kHostId, viewer(7), kNow).kind, Kind::invalid);
    // The unchanged ticket passes with the same key, so the refusal above is due to the altered S
    // alone.
    EXPECT_EQ(ht::check(ticket, keys, kHostId, viewer(7), kNow).kind, Kind::identified);
}

TEST(HostTicket, DeviceTagAndKeyIdFollowTheirHashes) {
    std::array<uint8_t, 16> nonce{};
    nonce.fill(3);
    const auto v = viewer(9);
    std::string input(ht::kDeviceTagLabel);
    input.append(reinterpret_cast<const char*>(v.data()), v.size());
    input.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    uint8_t digest[64];
    crypto_hash_sha512(digest, reinterpret_cast<const uint8_t*>(input.data()), input.size());
    const auto tag = ht::dev_tag(v, nonce);
    // Compares only as many bytes as the tag has, so the tag is the beginning of the SHA-512 of
    // label, viewer key and nonce, in that order.
    EXPECT_TRUE(std::equal(tag.begin(), tag.end(), digest));
    EXPECT_EQ(ht::kSignatureLabel.size(), 23u);
    EXPECT_EQ(ht::kDeviceTagLabel.size(), 12u);

    const Signer s(4);
    uint8_t sha[32];
    crypto_hash_sha256(sha, s.pk.data(), 32);
    const auto ticket = ht::make(fields(s), s.sk);
    // The key id fills bytes 2 to 9 of the ticket and equals the first 8 bytes of the public key's
    // SHA-256, in the order the hash gives them.
    EXPECT_TRUE(std::equal(ticket.begin() + 2, ticket.begin() + 10, sha));
}

}  // namespace
