/*
 * Checks nat64::Prefix in both directions, building an IPv6 address from a prefix and an IPv4
 * address, and learning the prefix back from an address that embeds a known IPv4 one. The refusals
 * come next, where no layout fits or byte 8 rules a layout out. The last test uses a real socket
 * for an IPv4 target on loopback.
 */
#include "view/nat64.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

// A text that inet_pton rejects fails the test without stopping it, and the caller gets the zeroed
// address.
nat64::V6 v6(const char* text) {
    nat64::V6 a{};
    EXPECT_EQ(inet_pton(AF_INET6, text, a.data()), 1) << text;
    return a;
}

constexpr nat64::V4 k192_0_2_33 = {192, 0, 2, 33};

// The IPv4-embedded addresses of 192.0.2.33 under 2001:db8:: prefixes of every length.
TEST(Nat64, EmbeddedAddressExamplesBothWays) {
    // Byte 8 is skipped by the embedded address: under /40 the bytes c0 00 02 fill positions 5 to
    // 7 and 21 lands in byte 9, giving 1c0:2:21.
    struct Case { uint8_t len; const char* prefix; const char* addr; };
    const Case cases[] = {
        {32, "2001:db8::", "2001:db8:c000:221::"},
        {40, "2001:db8:100::", "2001:db8:1c0:2:21::"},
        {48, "2001:db8:122::", "2001:db8:122:c000:2:2100::"},
        {56, "2001:db8:122:300::", "2001:db8:122:3c0:0:221::"},
        {64, "2001:db8:122:344::", "2001:db8:122:344:c0:2:2100:0"},
        {96, "2001:db8:122:344::", "2001:db8:122:344::c000:221"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        const nat64::Prefix p{v6(c.prefix), c.len};
        EXPECT_EQ(p.synth(k192_0_2_33), v6(c.addr));
        const auto learnt = nat64::Prefix::learn(v6(c.addr), k192_0_2_33);
        ASSERT_TRUE(learnt);
        EXPECT_EQ(*learnt, p);
    }
}

TEST(Nat64, WellKnownPrefix) {
    const auto p = nat64::Prefix::learn(v6("64:ff9b::c000:aa"), nat64::kIpv4OnlyA);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->length, 96);
    EXPECT_EQ(p->bytes, v6("64:ff9b::"));
    EXPECT_EQ(p->synth({203, 0, 113, 5}), v6("64:ff9b::cb00:7105"));
    // The address ends in aa, so asking for the other well-known address finds nothing.
    EXPECT_FALSE(nat64::Prefix::learn(v6("64:ff9b::c000:aa"), nat64::kIpv4OnlyB));
}

TEST(Nat64, AddressesThatGiveNoPrefix) {
    const char* none[] = {
        "::ffff:192.0.0.170",          // IPv4-mapped
        "::192.0.0.170",               // IPv4-compatible
        "2001:db8:122:344:c0:0:ab00:0",  // /64 layout of the other well-known address
        "2001:db8::1",
    };
    for (const char* a : none) EXPECT_FALSE(nat64::Prefix::learn(v6(a), nat64::kIpv4OnlyA)) << a;
}

TEST(Nat64, NonzeroByte8AllowsOnly96) {
    // 192.0.0.170 sits at the /64 positions, but byte 8 is not zero: no prefix.
    EXPECT_FALSE(nat64::Prefix::learn(v6("2001:db8:122:344:1c0:0:aa00:0"), nat64::kIpv4OnlyA));
    // The same byte 8 with the address in the last four bytes: /96, byte 8 kept in the prefix.
    const auto p = nat64::Prefix::learn(v6("2001:db8:122:344:100::c000:aa"), nat64::kIpv4OnlyA);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->length, 96);
    EXPECT_EQ(p->bytes, v6("2001:db8:122:344:100::"));
    EXPECT_EQ(p->synth(k192_0_2_33), v6("2001:db8:122:344:100::c000:221"));
}

TEST(Nat64, SocketForAnIpv4TargetWhereIpv4Works) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(21700);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::error_code ec;
    auto route = nat64::socket_for(target, &ec);
    ASSERT_TRUE(route) << ec.message();
    EXPECT_GE(route->fd(), 0);
    ASSERT_EQ(route->dest()->sa_family, AF_INET);
    const auto* d = reinterpret_cast<const sockaddr_in*>(route->dest());
    // Port and address are both in network byte order on either side, so they compare without
    // conversion.
    EXPECT_EQ(d->sin_port, target.sin_port);
    EXPECT_EQ(d->sin_addr.s_addr, target.sin_addr.s_addr);
    EXPECT_EQ(route->dest_len(), sizeof(sockaddr_in));
}

}  // namespace
