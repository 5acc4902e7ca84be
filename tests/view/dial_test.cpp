/*
 * Checks the address helpers: hex keys, time-based aliases, host ids, UTC timestamps and host:port
 * text. Aliases are compared with the zn library and with a separate computation here, so a change
 * to the byte layout or the reduction shows up. The remaining tests use fixed tables that
 * concentrate on limits, such as the largest 64-bit id and the last 32-bit minute.
 */
#include "view/dial.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <set>

#include "bytes.h"
#include "labels.h"
#include "zn/zn.h"

namespace {

dial::Bytes32 filled(uint8_t v) {
    dial::Bytes32 b;
    b.fill(v);
    return b;
}

// The alias as written out step by step, independent of both the engine and the library.
uint32_t alias_by_hand(const dial::Bytes32& key, uint8_t kind, uint32_t minute, uint8_t index) {
    const auto label = zn::labels::kAliasList;
    std::vector<uint8_t> msg(label.begin(), label.end());
    msg.push_back(kind);
    // Lowest byte first: minute 0x01000000 is appended as 00 00 00 01.
    for (int i = 0; i < 4; ++i) msg.push_back(static_cast<uint8_t>(minute >> (8 * i)));
    msg.push_back(index);
    // Kind, minute and index take six bytes, which leaves 19 for the label.
    EXPECT_EQ(msg.size(), 25u);
    uint8_t mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, key.data(), key.size());
    crypto_auth_hmacsha256_update(&st, msg.data(), msg.size());
    crypto_auth_hmacsha256_final(&st, mac);
    // The remainder is at most 899,999,999, so the sum always has nine digits, from 100,000,000 to
    // 999,999,999.
    return static_cast<uint32_t>(zn::get_u64(mac) % 900'000'000u + 100'000'000u);
}

TEST(Dial, Bytes32ReadsExactly64HexDigits) {
    const std::string lower(64, 'a');
    const std::string mixed = "00112233445566778899AaBbCcDdEeFf00112233445566778899aabbccddeeff";
    ASSERT_TRUE(dial::bytes32(lower));
    EXPECT_EQ(*dial::bytes32(lower), filled(0xaa));
    ASSERT_TRUE(dial::bytes32(mixed));
    // Byte 15 comes from digits 30 and 31, the mixed-case pair Ff.
    EXPECT_EQ((*dial::bytes32(mixed))[15], 0xff);
    // The last entry is 64 bytes long, since its final character takes two in UTF-8, so it must
    // fail on its content and not on its length.
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g",
                                  std::string(62, 'a') + "\xc3\xa9"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(dial::bytes32(bad));
    }
    EXPECT_FALSE(dial::Pair::from_hex(lower, std::string(63, 'b')));
    const auto p = dial::Pair::from_hex(lower, std::string(64, 'b'));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->host_key, filled(0xbb));
}

TEST(Dial, AliasIsTheEnginesAliasByteForByte) {
    struct Case { dial::Bytes32 key; uint8_t kind; uint32_t minute; uint8_t index; };
    // Most cases change one input of {7, 113, 29'000'000, 0}, so an input left out of the hash
    // would produce a duplicate. Minute 0x01000000 has only its top byte set, which exposes a
    // wrong byte order or a dropped byte.
    const Case cases[] = {
        {filled(0), 113, 0, 0},          {filled(7), 113, 29'000'000, 0}, {filled(7), 113, 29'000'000, 1},
        {filled(7), 113, 29'000'001, 0}, {filled(7), 112, 29'000'000, 0}, {filled(8), 113, 29'000'000, 0},
        {filled(0xff), 113, 0xffffffff, 2}, {filled(7), 113, 0x01000000, 0},
    };
    std::set<uint32_t> seen;
    for (const auto& c : cases) {
        const uint32_t a = dial::alias(c.key, c.kind, c.minute, c.index);
        EXPECT_EQ(a, zn_alias(c.key.data(), c.kind, c.minute, c.index));
        EXPECT_EQ(a, alias_by_hand(c.key, c.kind, c.minute, c.index));
        EXPECT_GE(a, 100'000'000u);
        EXPECT_LE(a, 999'999'999u);
        seen.insert(a);
    }
    EXPECT_EQ(seen.size(), std::size(cases));  // every changed input changed the alias
}

TEST(Dial, HostId) {
    const auto key = filled(3);
    EXPECT_EQ(dial::host_id("123 456 789", nullptr, 5, 0), 123456789u);
    EXPECT_EQ(dial::host_id("1-2x3", nullptr, 5, 0), 123u);
    EXPECT_EQ(dial::host_id("18446744073709551615", nullptr, 5, 0), UINT64_MAX);
    // One more than the largest 64-bit value gives no id instead of wrapping to 0.
    EXPECT_FALSE(dial::host_id("18446744073709551616", nullptr, 5, 0));
    EXPECT_FALSE(dial::host_id(std::string(20, '9'), nullptr, 5, 0));
    EXPECT_FALSE(dial::host_id("no digits", nullptr, 5, 0));
    // With a key the text is ignored and the id is the alias of kind 113 for minute 5 and index 2.
    EXPECT_EQ(dial::host_id("ignored", &key, 5, 2), zn_alias(key.data(), 113, 5, 2));
}

TEST(Dial, IsoUtc) {
    // Covers a leap day in a century year and years of five digits. The last entry is the second
    // just after the final 32-bit minute.
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00Z"},           {59, "1970-01-01T00:00:59Z"},
        {951782400, "2000-02-29T00:00:00Z"},   {4102444800, "2100-01-01T00:00:00Z"},
        {1709164799, "2024-02-28T23:59:59Z"},  {253402300800, "10000-01-01T00:00:00Z"},
        {(uint64_t{0xffffffff} + 1) * 60, "10136-02-16T04:16:00Z"},
    };
    for (const auto& [s, want] : cases) EXPECT_EQ(dial::iso_utc(s), want) << s;
    EXPECT_FALSE(dial::iso_utc(UINT64_MAX).empty());
}

TEST(Dial, PairAddressRotatesWithTheMinute) {
    const auto secret = filled(9);
    // Seconds 0 and 59 both fall in minute 0 and rotate at second 60; second 60 opens minute 1,
    // which lasts until 120.
    const auto at0 = dial::pair_address(secret, 0);
    const auto at59 = dial::pair_address(secret, 59);
    const auto at60 = dial::pair_address(secret, 60);
    EXPECT_EQ(at0.address, at59.address);
    EXPECT_EQ(at0.rotates_at, "1970-01-01T00:01:00Z");
    EXPECT_EQ(at59.rotates_at, "1970-01-01T00:01:00Z");
    EXPECT_EQ(at60.rotates_at, "1970-01-01T00:02:00Z");
    EXPECT_EQ(at60.address, std::to_string(zn_alias(secret.data(), 113, 1, 0)));
    EXPECT_EQ(at0.address.size(), 9u);
    // Beyond the last 32-bit minute the minute stays there.
    EXPECT_EQ(dial::unix_minute(UINT64_MAX), 0xffffffffu);
    EXPECT_EQ(dial::pair_address(secret, UINT64_MAX).address, std::to_string(zn_alias(secret.data(), 113, 0xffffffff, 0)));
}

TEST(Dial, HostPortSplitsAtTheLastColon) {
    // Text after the last colon counts as a port only if it is all digits and at most 65535;
    // otherwise the whole text stays the host with port 0. A written port of 0 is still split off,
    // so port 0 alone does not tell the cases apart.
    const std::pair<const char*, dial::HostPort> cases[] = {
        {"10.0.0.1:7000", {"10.0.0.1", 7000}},
        {"10.0.0.1", {"10.0.0.1", 0}},
        {"10.0.0.1:", {"10.0.0.1:", 0}},
        {"10.0.0.1:70000", {"10.0.0.1:70000", 0}},
        {"10.0.0.1:65535", {"10.0.0.1", 65535}},
        {"10.0.0.1:0", {"10.0.0.1", 0}},
        {"rv.example:+80", {"rv.example:+80", 0}},
        {"::1:21700", {"::1", 21700}},
        {"host:00080", {"host", 80}},
        {":9", {"", 9}},
        {"", {"", 0}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(dial::host_port(text), want) << text;
}

}  // namespace
