#pragma once
// Reaching an IPv4 server from an IPv6-only network: the NAT64 prefix of the local network,
// IPv4-embedded IPv6 addresses, and a UDP socket that reaches an IPv4 target either way.
// The address arithmetic is the engine's own, so both agree on every layout.
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <optional>
#include <system_error>

namespace nat64 {

using V6 = std::array<uint8_t, 16>;
using V4 = std::array<uint8_t, 4>;  // octets in order

inline constexpr V4 kIpv4OnlyA = {192, 0, 0, 170};
inline constexpr V4 kIpv4OnlyB = {192, 0, 0, 171};

struct Prefix {
    V6 bytes{};          // the first length/8 bytes of the prefix, zeros after
    uint8_t length = 0;  // 32, 40, 48, 56, 64 or 96
    bool operator==(const Prefix&) const = default;

    // The prefix under which a embeds well_known, trying /96, /64, /56, /48, /40, /32 in that
    // order. Nothing for an IPv4-mapped or IPv4-compatible address, when byte 8 is not zero and
    // /96 does not fit, or when no layout holds well_known.
    static std::optional<Prefix> learn(const V6& a, const V4& well_known);

    // The IPv6 address carrying v4 under this prefix; the other bytes are the prefix's.
    V6 synth(const V4& v4) const;
};

// A UDP socket and the destination to send to; the socket closes with the route.
class Route {
public:
    Route() = default;
    Route(int fd, const sockaddr_storage& dest, socklen_t dest_len) : fd_(fd), dest_(dest), dest_len_(dest_len) {}
    Route(Route&& o) noexcept;
    Route& operator=(Route&& o) noexcept;
    ~Route();

    int fd() const { return fd_; }
    const sockaddr* dest() const { return reinterpret_cast<const sockaddr*>(&dest_); }
    socklen_t dest_len() const { return dest_len_; }

private:
    int fd_ = -1;
    sockaddr_storage dest_{};
    socklen_t dest_len_ = 0;
};

// A socket that reaches target: bound to 0.0.0.0:0 when IPv4 has a route here, else bound to
// [::]:0 with the target synthesised under the prefix learned from "ipv4only.arpa". Every
// failure of the probe, the lookup or the prefix search falls back to IPv4; only the final
// bind's failure is returned. Blocking (system resolver); nothing is cached.
std::optional<Route> socket_for(const sockaddr_in& target, std::error_code* error);

}  // namespace nat64
