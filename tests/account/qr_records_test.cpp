// The QR sign-in's records and checks: the scanned text's limits, the secret and wrap-key
// decoders, the displayed deadline, and the service replies' readers.
#include <gtest/gtest.h>

#include "account/b64_field.h"
#include "account/qr.h"
#include "offline_client.h"

namespace {

using account::qr::Payload;
using nlohmann::json;

const std::string kBase = "https://account.example";
// 36 characters, the exact length the parser asks of a challenge.
const std::string kChallenge = "8c1f0a2e-5b7d-4e3a-9f60-1d2c3b4a5e6f";

// Uses a real public key because filler bytes could fail for the wrong reason: the parser also
// refuses keys of the right length that are all zero or of low order.
std::string wrap_key_text() {
    return account::api::b64(account::DeviceKeys::ephemeral().wrap_public());
}

// A payload with all eight members inside their limits. The table below spoils one member at a
// time, so a refusal points at that member.
json book_payload() {
    return {{"kind", "tovik-account-book-qr-v1"},
            {"origin", kBase},
            {"challenge", kChallenge},
            {"scan_token", std::string(43, 's')},
            {"secret", std::string(64, 'a')},
            {"target_wrap_key", wrap_key_text()},
            {"generation", std::string(64, '7')},
            {"expires_at", "2026-12-16T22:00:00Z"}};
}

// Leaves the four members a plain sign-in needs: kind, origin, challenge and scan_token.
json plain_payload() {
    json p = book_payload();
    for (const char* name : {"secret", "target_wrap_key", "generation", "expires_at"})
        p.erase(name);
    p["kind"] = "tovik-account-qr-v1";
    return p;
}

// The key has the right length and encodes properly, so only a check of the point itself, or of
// what it yields, can refuse it.
std::string low_order_key() {
    // A point of order 8 on Curve25519: every shared value with it is all zeros.
    const std::vector<uint8_t> point = {0xe0, 0xeb, 0x7a, 0x7c, 0x3b, 0x41, 0xb8, 0xae,
                                        0x16, 0x56, 0xe3, 0xfa, 0xf1, 0x9f, 0xc4, 0x6a,
                                        0xda, 0x09, 0x8d, 0xeb, 0x9c, 0x32, 0xb1, 0xfd,
                                        0x86, 0x62, 0x05, 0x16, 0x5f, 0x49, 0xb8, 0x00};
    return account::api::b64(point);
}

TEST(QrPayload, ScannedTextTable) {
    // The client's own base URL is what a payload's origin is compared with, character by
    // character: a trailing slash or a capital letter is enough to be refused.
    auto offline = test_support::offline_client(kBase);
    // Takes the payload by value, so the caller's object stays as it was; the named member is
    // replaced, or added if it is missing.
    const auto with = [](json p, const char* name, json value) {
        p[name] = std::move(value);
        return p.dump();
    };
    std::string unpadded = wrap_key_text();
    // The 44th character is the '=' that pads a 32-byte key, so this leaves correct digits without
    // their padding.
    unpadded.pop_back();
    // The pairs mark the limits: 32 to 128 characters for the scan token, at least 24 for the
    // generation and at most 64 for the expiry, whose normal form has 20. A challenge is 36 hex
    // digits or hyphens, wherever the hyphens stand, so 36 hyphens pass. A plain payload may carry
    // a known but unneeded member, even a malformed secret, but not an unknown one.
    const struct {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"book kind", book_payload().dump(), true},
        {"plain kind", plain_payload().dump(), true},
        {"plain kind with a stray secret", with(plain_payload(), "secret", "x"), true},
        {"other kind", with(book_payload(), "kind", "tovik-account-qr-v2"), false},
        {"unknown member", with(plain_payload(), "extra", "x"), false},
        {"member not a string", with(plain_payload(), "scan_token", 5), false},
        {"repeated member", R"({"kind":"tovik-account-qr-v1","kind":"tovik-account-qr-v1"})",
         false},
        {"origin with a trailing slash", with(plain_payload(), "origin", kBase + "/"), false},
        {"origin in other case", with(plain_payload(), "origin", "https://Account.example"), false},
        {"36 hyphens", with(plain_payload(), "challenge", std::string(36, '-')), true},
        {"upper-case challenge",
         with(plain_payload(), "challenge", "8C1F0A2E-5B7D-4E3A-9F60-1D2C3B4A5E6F"), true},
        {"35-character challenge", with(plain_payload(), "challenge", kChallenge.substr(1)), false},
        {"37-character challenge", with(plain_payload(), "challenge", kChallenge + "a"), false},
        {"challenge with a g", with(plain_payload(), "challenge", "g" + kChallenge.substr(1)),
         false},
        {"scan token of 31", with(plain_payload(), "scan_token", std::string(31, 's')), false},
        {"scan token of 32", with(plain_payload(), "scan_token", std::string(32, 's')), true},
        {"scan token of 128", with(plain_payload(), "scan_token", std::string(128, 's')), true},
        {"scan token of 129", with(plain_payload(), "scan_token", std::string(129, 's')), false},
        {"empty secret", with(book_payload(), "secret", ""), false},
        {"secret of 63", with(book_payload(), "secret", std::string(63, 'a')), false},
        {"upper-case secret", with(book_payload(), "secret", std::string(64, 'F')), true},
        {"secret not hex", with(book_payload(), "secret", std::string(64, 'z')), false},
        {"wrap key of 31 bytes",
         with(book_payload(), "target_wrap_key", account::api::b64(std::vector<uint8_t>(31, 9))),
         false},
        {"wrap key of 33 bytes",
         with(book_payload(), "target_wrap_key", account::api::b64(std::vector<uint8_t>(33, 9))),
         false},
        {"all-zero wrap key",
         with(book_payload(), "target_wrap_key", account::api::b64(std::vector<uint8_t>(32, 0))),
         false},
        {"low-order wrap key", with(book_payload(), "target_wrap_key", low_order_key()), false},
        {"unpadded wrap key", with(book_payload(), "target_wrap_key", unpadded), false},
        {"generation of 23", with(book_payload(), "generation", std::string(23, '7')), false},
        {"generation of 24", with(book_payload(), "generation", std::string(24, '7')), true},
        {"expiry of 19", with(book_payload(), "expires_at", std::string(19, '2')), false},
        {"expiry of 64", with(book_payload(), "expires_at", std::string(64, '2')), true},
        {"expiry of 65", with(book_payload(), "expires_at", std::string(65, '2')), false},
        {"not JSON", "kind=tovik", false},
    };
    for (const auto& c : cases) {
        auto parsed = offline.client->parse_qr(c.text);
        EXPECT_EQ(parsed.ok(), c.accepted) << c.name;
        if (!parsed.ok()) {
            // Every refusal gives the same code, whichever member caused it.
            EXPECT_EQ(parsed.error().code, "invalid-code") << c.name;
        }
    }
}

TEST(QrPayload, TextLengthBoundAndWrittenOrder) {
    auto offline = test_support::offline_client(kBase);
    // A plain payload does not look at its optional members: one of them fills the text.
    json p = plain_payload();
    // The plain payload takes 175 characters, which leaves 1873. The added member's name, quotes,
    // colon and comma take 16 of them, so the filler is 1857 characters and the text comes to
    // exactly 2048.
    const size_t room = 2048 - p.dump().size();
    p["expires_at"] = std::string(room - std::string(R"(,"expires_at":"")").size(), 'x');
    ASSERT_EQ(p.dump().size(), 2048u);
    EXPECT_TRUE(offline.client->parse_qr(p.dump()).ok());
    // One character more makes 2049, so the bound on the whole text is what refuses it.
    p["expires_at"] = p["expires_at"].get<std::string>() + "x";
    EXPECT_EQ(offline.client->parse_qr(p.dump()).error().code, "invalid-code");

    // Writing doesn't check limits: "tok" is far shorter than a scan token the parser would
    // accept. Members left empty are not written at all.
    Payload written;
    written.kind = "tovik-account-qr-v1";
    written.origin = kBase;
    written.challenge = kChallenge;
    written.scan_token = "tok";
    // The writer keeps its own member order, with kind first, whereas the JSON library's dump
    // sorts the names and would start with challenge.
    EXPECT_EQ(written.text(), R"({"kind":"tovik-account-qr-v1","origin":")" + kBase +
                                  R"(","challenge":")" + kChallenge + R"(","scan_token":"tok"})");
    written.secret.text = "s";
    written.target_wrap_key = "w";
    written.generation = "g";
    written.expires_at = "e";
    // The optional members follow scan_token in a fixed order once they are set.
    EXPECT_TRUE(written.text().ends_with(
        R"("scan_token":"tok","secret":"s","target_wrap_key":"w","generation":"g","expires_at":"e"})"));
}

// The time left, deadline minus now, is added to the wall clock and the sum is cut from
// microseconds to milliseconds. With 1,000,999 µs left the result is the wall time plus 1000 ms.
// The deadline and now must come from the same clock; the wall time may come from another.
TEST(QrDeadline, Table) {
    constexpr uint64_t kWall = 1'700'000'000'000'000;  // µs
    const struct {
        uint64_t deadline, now, wall;
        // Empty means that the call must fail with "expired". That covers a passed deadline, a
        // result of zero, one beyond the largest date and a sum that overflows.
        std::optional<uint64_t> ms;
    } cases[] = {
        {5'000'000, 5'000'000, kWall, std::nullopt},         // the deadline is now
        {4'000'000, 5'000'000, kWall, std::nullopt},         // passed
        {6'000'000, 5'000'000, kWall, kWall / 1000 + 1000},  // one second left
        {6'000'999, 5'000'000, kWall, kWall / 1000 + 1000},  // truncated to the millisecond
        {6'000'000, 5'000'000, 0, 1000},                     // the epoch itself
        {2, 1, 0, std::nullopt},                             // below one millisecond
        {2'000'000, 1'000'000, 8'640'000'000'000'000'000ull - 1'000'000, 8'640'000'000'000'000ull},
        {2'000'001, 1'000'000, 8'640'000'000'000'000'000ull,
         std::nullopt},                    // beyond the largest date
        {UINT64_MAX, 0, 2, std::nullopt},  // overflow
    };
    for (const auto& c : cases) {
        auto ms = account::qr::display_deadline_ms(c.deadline, c.now, c.wall);
        if (c.ms) {
            // Asserted, because value() may only be read from a successful result.
            ASSERT_TRUE(ms.ok()) << c.deadline;
            EXPECT_EQ(ms.value(), *c.ms) << c.deadline;
        } else {
            EXPECT_EQ(ms.ok() ? "" : ms.error().code, "expired") << c.deadline;
        }
    }
}

TEST(QrReplies, ReadersTable) {
    using account::qr::Capabilities;
    using account::qr::Preview;
    using account::qr::Started;
    using account::qr::Status;
    EXPECT_TRUE(Started::read(R"({"challenge":"c","scan_token":"s","expires_at":"e","more":1})"));
    // An array is read by position as challenge, scan token and expiry, so it needs all three
    // items.
    EXPECT_EQ(Started::read(R"(["c","s","e"])")->scan_token, "s");
    EXPECT_FALSE(Started::read(R"(["c","s"])"));
    EXPECT_FALSE(Started::read(R"({"challenge":"c","scan_token":"s"})"));
    EXPECT_FALSE(
        Started::read(R"({"challenge":"c","challenge":"c","scan_token":"s","expires_at":"e"})"));
    // The state is taken as text without being changed; a number in its place makes the reply
    // unreadable.
    EXPECT_EQ(Status::read(R"({"state":"cancelled","expires_at":"e"})")->state, "cancelled");
    EXPECT_FALSE(Status::read(R"({"state":1,"expires_at":"e"})"));
    EXPECT_TRUE(
        Capabilities::read(R"({"login_v1":true,"book_binding_v1":false,"ttl_seconds":60})"));
    // Each of the three members is required, and a negative lifetime is refused instead of being
    // turned into a huge unsigned number.
    EXPECT_FALSE(Capabilities::read(R"({"login_v1":true,"book_binding_v1":false})"));
    EXPECT_FALSE(
        Capabilities::read(R"({"login_v1":true,"book_binding_v1":false,"ttl_seconds":-1})"));

    json preview = {{"preview", "p"},        {"target_name", "n"},   {"target_platform", "linux"},
                    {"account_id", "a"},     {"account_email", "e"}, {"expires_at", "x"},
                    {"scope", "account-v1"}, {"unknown", 1},         {"owner", "theirs"}};
    auto read = Preview::read(preview.dump());
    ASSERT_TRUE(read);
    // Both members belong to the book variant, so their absence is no error and leaves them empty.
    EXPECT_TRUE(read->generation.empty() && read->target_wrap_key.empty());
    // Nine members went in and seven come out, so the form is built from what the reader keeps and
    // does not pass the reply through.
    EXPECT_EQ(read->interface_form().size(), 7u);
    preview.erase("scope");
    EXPECT_FALSE(Preview::read(preview.dump()));
    // The scope is put back so that the bad key is the only reason left to refuse: a wrap key may
    // be missing, but one that is present must decode.
    preview["scope"] = "account-v1";
    preview["target_wrap_key"] = "not base64!";
    EXPECT_FALSE(Preview::read(preview.dump()));
}

}  // namespace
