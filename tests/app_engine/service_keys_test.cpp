// The signing-keys reply, and identification of a requester by its host ticket.
#include <gtest/gtest.h>
#include <sodium.h>

#include "base/base64.h"
#include "engine/native/service_keys.h"
#include "fake_app.h"

namespace {

// Base64 of n equal bytes: 32 makes a key of the right length, 31 one that is a byte short.
std::string b64(size_t n, uint8_t fill) {
    return base::to_base64(std::vector<uint8_t>(n, fill));
}

// Two kinds of damage are told apart. An entry with a kid of 15 or 18 hex digits, or a key of 31
// bytes, is dropped while its good neighbour stays. Broken base64, a wrong JSON type or text that
// is not JSON makes the whole reply unreadable. A missing or null list counts as an empty one.
TEST(SigningKeys, Replies) {
    const std::string good = R"({"kid":"0102030405060708","public_key":")" + b64(32, 9) + R"("})";
    struct Case {
        std::string body;
        std::optional<size_t> keys;  // none: unreadable
    };
    const Case cases[] = {
        {R"({"keys":[]})", 0},
        {R"({})", 0},
        {R"({"keys":null})", 0},
        {R"({"keys":[)" + good + "]}", 1},
        {R"({"keys":[)" + good + R"(,{"kid":"010203040506070","public_key":")" + b64(32, 1) +
             R"("}]})",
         1},
        {R"({"keys":[)" + good + R"(,{"kid":"010203040506070809","public_key":")" + b64(32, 1) +
             R"("}]})",
         1},
        {R"({"keys":[)" + good + R"(,{"kid":"0102030405060708","public_key":")" + b64(31, 1) +
             R"("}]})",
         1},
        {R"({"keys":[)" + good + R"(,{"kid":"0102030405060708","public_key":"@@@@"}]})",
         std::nullopt},
        {R"({"keys":{}})", std::nullopt},
        {R"({"keys":[{"kid":1,"public_key":"x"}]})", std::nullopt},
        {R"([])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto keys = engine::read_signing_keys(c.body);
        // This must stop the test on a mismatch, since *c.keys below needs a value.
        ASSERT_EQ(keys.has_value(), c.keys.has_value()) << c.body;
        if (keys) {
            EXPECT_EQ(keys->size(), *c.keys) << c.body;
        }
    }
    // The kid's bytes in their order, as the ticket carries them.
    const auto keys = engine::read_signing_keys(R"({"keys":[)" + good + "]}");
    ASSERT_TRUE(keys && keys->size() == 1);
    // The first hex pair is the lowest byte: 01 02 … 08 becomes 0x0807060504030201.
    EXPECT_EQ((*keys)[0].kid, 0x0807060504030201u);
    EXPECT_EQ((*keys)[0].pk[0], 9);
}

TEST(Identify, ByTheDialledNumberElseTheAddress) {
    apptest::FakeApp app;
    engine::HostShared shared(app, "tag", nullptr, "/nonexistent");
    std::array<uint8_t, 32> pk{};
    std::array<uint8_t, 64> sk{};
    crypto_sign_keypair(pk.data(), sk.data());
    namespace ht = engine::host_ticket;
    ht::Fields f;
    f.kid = ht::key_id(pk);
    f.host_id = 123456789;
    f.viewer_pk.fill(5);
    f.name = "ann@example.org";
    f.age_days = 12;
    // The window is this wide so that time does not decide any result below.
    f.not_before = 0;
    f.not_after = 0xffffffff;
    const auto ticket = ht::make(f, sk);
    using Kind = ht::TicketCheck::Kind;

    // No keys yet: the key is unknown.
    EXPECT_EQ(shared.identify(ticket, f.viewer_pk, 123456789, "").kind, Kind::unknown_key);
    *shared.keys.lock() = {{f.kid, pk}};
    // The same ticket now passes, because a key with its kid has been stored; nothing else
    // changed.
    const auto id = shared.identify(ticket, f.viewer_pk, 123456789, "");
    ASSERT_EQ(id.kind, Kind::identified);
    EXPECT_EQ(id.name, "ann@example.org");
    EXPECT_EQ(id.age_days, 12);
    // A dialled number of 0 means none, so the address is read instead, and its leading plus is
    // accepted.
    EXPECT_EQ(shared.identify(ticket, f.viewer_pk, 0, "+123456789").kind, Kind::identified);
    // Another host's number, no number at all, or no ticket: not identified, no key asked for.
    for (const char* address : {"", "+", "-1", "12a", "99999999999999999999", "987654321"}) {
        // The twenty nines do not fit in 64 bits and must not wrap round to some number; 987654321
        // is well formed but is not the ticket's host_id.
        EXPECT_EQ(shared.identify(ticket, f.viewer_pk, 0, address).kind, Kind::invalid) << address;
    }
    EXPECT_EQ(shared.identify({}, f.viewer_pk, 123456789, "").kind, Kind::invalid);
}

}  // namespace
