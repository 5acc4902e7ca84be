/*
 * Checks the signed record that passes an account book's key from an approving device to a target
 * device. A record is filled in, signed with a shared secret over its transcript, the base URL and
 * the challenge, and then verified with the same three inputs. The tests build on one fixed
 * record: some change it before signing, to reach the shape rules behind a good MAC, and others
 * after signing, to break the MAC. The expected MAC, the transcript digest and the secret come
 * from a shared vector file.
 */
#include "account/qr_book.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "engine/test_vectors.h"

namespace {

using account::qr_book::Proof;

// The vectors are loaded at the first call and kept until the program ends, so the returned
// reference stays valid and nothing is read during static initialisation.
const testvec::Named& qr_book_vectors() {
    static const testvec::Named v("account_crypto.txt");
    return v;
}

// Gives n consecutive byte values: range(0x10, 32) runs from 0x10 to 0x2f. The cast makes values
// above 255 wrap round to zero.
std::vector<uint8_t> range(int from, int n) {
    std::vector<uint8_t> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(from + i);
    return v;
}

constexpr std::string_view kBase = "https://api.example.test";
constexpr std::string_view kChallenge = "req-42";

// The record of the fixed vector, unsigned.
Proof fixed() {
    Proof p;
    p.scope = "account-book-v1";
    p.account_id = "acct-1";
    p.approver_session = "sess-7";
    p.approver_device = "dev-a";
    p.approver_jkt = "jkt-approver";
    p.target_jkt = "jkt-target";
    // This key and the 104-byte wrapped key below have the exact lengths that verify demands; one
    // byte more or less on the wrapped key is refused.
    p.target_wrap_key = range(0x10, 32);
    p.generation = "gen-3";
    p.expires_at = "2026-12-16T07:00:00Z";
    p.scan_hash = account::qr_book::hash(std::string_view("scan"));
    p.preview_hash = account::qr_book::hash(std::string_view("preview"));
    p.book_version = 5;
    p.wrapped_key = range(0, 104);
    return p;
}

std::vector<uint8_t> secret() {
    return qr_book_vectors().bytes("qr_secret");
}
// A view of the first 32 bytes, not a copy. The vector must outlive it and hold at least 32 bytes,
// since the span doesn't check.
std::span<const uint8_t, 32> secret32(const std::vector<uint8_t>& s) {
    return std::span<const uint8_t, 32>(s.data(), 32);
}

// The MAC covers the record as it stands at this call, so any later change to a signed field
// leaves it stale.
Proof signed_fixed() {
    Proof p = fixed();
    const auto s = secret();
    p.sign(secret32(s), kBase, kChallenge);
    return p;
}

TEST(QrBook, FixedVector) {
    const Proof p = signed_fixed();
    EXPECT_EQ(base::to_hex(p.mac), qr_book_vectors().text("qr_mac"));
    // Comparing the transcript's digest separately tells a change in the signed bytes' layout
    // apart from a change in how the MAC is keyed.
    const auto t = p.transcript(kBase, kChallenge);
    std::array<uint8_t, 32> digest;
    crypto_hash_sha256(digest.data(), t.data(), t.size());
    EXPECT_EQ(base::to_hex(digest), qr_book_vectors().text("qr_transcript_sha256"));
    EXPECT_TRUE(p.verify(secret(), kBase, kChallenge));
}

// Records that are signed correctly but break a shape rule.
TEST(QrBook, ShapeRulesRefuseEvenWithAGoodMac) {
    struct Case {
        const char* name;
        std::function<void(Proof&)> change;
    };
    const Case cases[] = {
        {"other scope", [](Proof& p) { p.scope = "account-v1"; }},
        {"scope in other case", [](Proof& p) { p.scope = "Account-Book-V1"; }},
        {"negative version", [](Proof& p) { p.book_version = -1; }},
        {"31-byte wrap key", [](Proof& p) { p.target_wrap_key.pop_back(); }},
        {"103-byte wrapped key", [](Proof& p) { p.wrapped_key.pop_back(); }},
        {"105-byte wrapped key", [](Proof& p) { p.wrapped_key.push_back(0); }},
        {"empty account", [](Proof& p) { p.account_id.clear(); }},
        {"empty approver session", [](Proof& p) { p.approver_session.clear(); }},
        {"empty approver device", [](Proof& p) { p.approver_device.clear(); }},
        {"63-character preview hash", [](Proof& p) { p.preview_hash.pop_back(); }},
    };
    const auto s = secret();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Proof p = fixed();
        // The change comes before signing, so the MAC matches the changed record and only a shape
        // rule can refuse it.
        c.change(p);
        p.sign(secret32(s), kBase, kChallenge);
        EXPECT_FALSE(p.verify(s, kBase, kChallenge));
    }
    // Shortened after signing, because signing would write a full MAC again.
    Proof short_mac = signed_fixed();
    short_mac.mac.pop_back();
    EXPECT_FALSE(short_mac.verify(s, kBase, kChallenge));
    // Zero is the lowest version accepted; the table above shows that -1 is refused.
    Proof zero_version = fixed();
    zero_version.book_version = 0;
    zero_version.sign(secret32(s), kBase, kChallenge);
    EXPECT_TRUE(zero_version.verify(s, kBase, kChallenge));
}

// A correctly signed record checked against anything else than what was signed.
TEST(QrBook, AnyChangeBreaksTheMac) {
    struct Case {
        const char* name;
        std::function<void(Proof&)> change;
        // The defaults are the values used for signing, so a case that names only a field change
        // is still verified against the right base and challenge.
        std::string base = std::string(kBase);
        std::string challenge = std::string(kChallenge);
    };
    // The changes are small and keep each field's length or form where they can. The hashes swap
    // between 'a' and 'b' rather than flip a bit, because flipping the lowest bit of 'a' gives a
    // character that is not a hex digit.
    const Case cases[] = {
        {"approver device", [](Proof& p) { p.approver_device[0] ^= 1; }},
        {"approver jkt", [](Proof& p) { p.approver_jkt += "x"; }},
        {"target jkt", [](Proof& p) { p.target_jkt[0] ^= 1; }},
        {"account", [](Proof& p) { p.account_id = "acct-2"; }},
        {"generation", [](Proof& p) { p.generation = "gen-4"; }},
        {"expiry", [](Proof& p) { p.expires_at[0] ^= 1; }},
        {"scan hash", [](Proof& p) { p.scan_hash[0] = p.scan_hash[0] == 'a' ? 'b' : 'a'; }},
        {"preview hash",
         [](Proof& p) { p.preview_hash[63] = p.preview_hash[63] == 'a' ? 'b' : 'a'; }},
        {"wrap key", [](Proof& p) { p.target_wrap_key[31] ^= 1; }},
        {"version plus one", [](Proof& p) { ++p.book_version; }},
        {"wrapped key", [](Proof& p) { p.wrapped_key[50] ^= 1; }},
        {"mac", [](Proof& p) { p.mac[0] ^= 1; }},
        {"base URL with a trailing slash", [](Proof&) {}, std::string(kBase) + "/"},
        {"other challenge", [](Proof&) {}, std::string(kBase), "req-43"},
    };
    const auto s = secret();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Proof p = signed_fixed();
        c.change(p);
        EXPECT_FALSE(p.verify(s, c.base, c.challenge));
    }
    // One flipped bit in the secret is enough to refuse an untouched record.
    auto other = s;
    other[0] ^= 1;
    EXPECT_FALSE(signed_fixed().verify(other, kBase, kChallenge));
}

TEST(QrBook, LengthsKeepNeighbouringItemsApart) {
    Proof a = fixed(), b = fixed();
    // Joined without lengths, both pairs would read "abc" and give the same transcript, so one MAC
    // would fit two different records.
    a.generation = "ab";
    a.expires_at = "c";
    b.generation = "a";
    b.expires_at = "bc";
    EXPECT_NE(a.transcript(kBase, kChallenge), b.transcript(kBase, kChallenge));
}

TEST(QrBook, SigningReplacesTheTag) {
    Proof p = fixed();
    // A leftover tag must neither enter the transcript nor survive: the result still equals the
    // vector's MAC.
    p.mac = {1, 2, 3};
    const auto s = secret();
    p.sign(secret32(s), kBase, kChallenge);
    EXPECT_EQ(base::to_hex(p.mac), qr_book_vectors().text("qr_mac"));
    // Signing again for another challenge makes the record fail under the first one.
    p.sign(secret32(s), kBase, "req-43");
    EXPECT_TRUE(p.verify(s, kBase, "req-43"));
    EXPECT_FALSE(p.verify(s, kBase, kChallenge));
}

TEST(QrBook, JsonRoundTripAndUnreadableRecords) {
    const Proof p = signed_fixed();
    const nlohmann::json j = p.to_json();
    // Thirteen record fields and the MAC.
    EXPECT_EQ(j.size(), 14u);
    // Base64 turns each three bytes, or part of them, into four characters: 104 bytes make 35
    // groups and so 140 characters.
    EXPECT_EQ(j["wrapped_key"].get<std::string>().size(), 140u);
    auto back = Proof::from_json(j);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->verify(secret(), kBase, kChallenge));
    // Equal JSON shows that no member was lost or altered on the way through the reader.
    EXPECT_EQ(back->to_json(), j);

    // Members the reader doesn't know are passed over rather than refused.
    nlohmann::json extra = j;
    extra["later"] = 1;
    EXPECT_TRUE(Proof::from_json(extra).has_value());

    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
    };
    // Each change makes the record unreadable, which the reader reports with an empty result. The
    // version 1 << 63 is one more than a signed 64-bit integer can hold.
    const Case cases[] = {
        {"no mac", [](nlohmann::json& v) { v.erase("mac"); }},
        {"no scope", [](nlohmann::json& v) { v.erase("scope"); }},
        {"wrap key not base64", [](nlohmann::json& v) { v["target_wrap_key"] = "not base64!"; }},
        {"wrap key unpadded",
         [](nlohmann::json& v) {
             // 32 bytes encode to 44 characters ending in one '='; cutting that off leaves 43, and
             // the padding is required.
             auto t = v["target_wrap_key"].get<std::string>();
             v["target_wrap_key"] = t.substr(0, t.size() - 1);
         }},
        {"version as text", [](nlohmann::json& v) { v["book_version"] = "5"; }},
        {"version with a fraction", [](nlohmann::json& v) { v["book_version"] = 5.5; }},
        {"version beyond 64 bits",
         [](nlohmann::json& v) { v["book_version"] = uint64_t{1} << 63; }},
        {"account as number", [](nlohmann::json& v) { v["account_id"] = 7; }},
        {"not an object", [](nlohmann::json& v) { v = nlohmann::json::array(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that the changes don't add up.
        nlohmann::json v = j;
        c.change(v);
        EXPECT_FALSE(Proof::from_json(v).has_value());
    }
}

TEST(QrBook, HashIsLowerCaseHex) {
    // Empty input is valid and gives the well-known SHA-256 of zero bytes.
    EXPECT_EQ(account::qr_book::hash(std::string_view()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string h = account::qr_book::hash(std::string_view("x"));
    EXPECT_EQ(h.size(), 64u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
