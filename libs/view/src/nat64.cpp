/*
 * Opens a UDP socket towards an IPv4 target, over IPv6 when the host has no IPv4 route. In that
 * case socket_for resolves a well-known name, learns the translation prefix from the answers and
 * embeds the target's address under it. The engine does the prefix arithmetic on 32-bit host-order
 * addresses, so octets are converted on the way in and out. The resulting Route owns the
 * descriptor.
 */
#include "view/nat64.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "nat64.h"
#include "nat64_pick.h"
#include "net_addr.h"

namespace nat64 {
namespace {

uint32_t host_order(const V4& v) {
    return static_cast<uint32_t>(v[0]) << 24 | static_cast<uint32_t>(v[1]) << 16 | static_cast<uint32_t>(v[2]) << 8 | v[3];
}

// A UDP socket bound to the family's any-address; -1 with errno set on failure.
int bound_socket(int family) {
    const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // All zeros mean any address and port 0 in both families, so only the family needs setting and
    // the system picks the port.
    sockaddr_storage any{};
    any.ss_family = static_cast<sa_family_t>(family);
    const socklen_t len = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&any), len) != 0) {
        // close() may overwrite errno, and open_route reports the bind's error from it.
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

std::optional<Prefix> learn_local_prefix() {
    // The name's IPv4 addresses are fixed and known, so an IPv6 answer that embeds one of them
    // reveals the prefix around it. The first answer that fits either address wins.
    for (const auto& a : zn::system_resolve6("ipv4only.arpa")) {
        for (const V4& w : {kIpv4OnlyA, kIpv4OnlyB})
            if (auto p = Prefix::learn(a, w)) return p;
    }
    return std::nullopt;
}

std::optional<Route> open_route(int family, const sockaddr_storage& dest, socklen_t dest_len, std::error_code* error) {
    const int fd = bound_socket(family);
    if (fd < 0) {
        // The error is written on failure only; a success leaves the caller's value as it was.
        if (error) *error = std::error_code(errno, std::system_category());
        return std::nullopt;
    }
    return Route(fd, dest, dest_len);
}

}  // namespace

std::optional<Prefix> Prefix::learn(const V6& a, const V4& well_known) {
    // The engine's rule already refuses IPv4-mapped and all-zero (IPv4-compatible) prefixes and
    // keeps a nonzero byte 8 to /96.
    const uint32_t known = host_order(well_known);
    zn::Nat64Prefix p;
    // Only one known address is passed, so a match is a match for well_known.
    if (!zn::nat64_learn(a.data(), &known, 1, &p)) return std::nullopt;
    Prefix out;
    std::memcpy(out.bytes.data(), p.bytes, out.bytes.size());
    out.length = static_cast<uint8_t>(p.len);
    return out;
}

V6 Prefix::synth(const V4& v4) const {
    V6 out{};
    zn::nat64_synth(bytes.data(), length, host_order(v4), out.data());
    return out;
}

// The source is left with -1, so its destructor closes nothing and the descriptor has a single
// owner.
Route::Route(Route&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), dest_(o.dest_), dest_len_(std::exchange(o.dest_len_, 0)) {}

Route& Route::operator=(Route&& o) noexcept {
    if (this != &o) {
        // The descriptor held so far is closed first, or it would leak when overwritten. The
        // self-assignment test keeps a route from closing its own socket.
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(o.fd_, -1);
        dest_ = o.dest_;
        dest_len_ = std::exchange(o.dest_len_, 0);
    }
    return *this;
}

Route::~Route() {
    if (fd_ >= 0) close(fd_);
}

std::optional<Route> socket_for(const sockaddr_in& target, std::error_code* error) {
    sockaddr_storage dest{};
    const zn::Ip4Addr t = zn::Ip4Addr::from_sockaddr(target);
    // The resolver is asked only when IPv4 has no route, so an ordinary network pays no lookup
    // delay.
    if (!zn::ipv4_routed(t)) {
        if (const auto prefix = learn_local_prefix()) {
            sockaddr_in6 d6{};
            d6.sin6_family = AF_INET6;
            // Copied without conversion: both structures hold the port in network byte order.
            d6.sin6_port = target.sin_port;
            const V4 v4 = {static_cast<uint8_t>(t.ip >> 24), static_cast<uint8_t>(t.ip >> 16),
                           static_cast<uint8_t>(t.ip >> 8), static_cast<uint8_t>(t.ip)};
            const V6 a = prefix->synth(v4);
            std::memcpy(&d6.sin6_addr, a.data(), a.size());
            std::memcpy(&dest, &d6, sizeof d6);
            // Once a prefix is found the choice is final: a failed IPv6 bind is returned, not
            // retried over IPv4.
            return open_route(AF_INET6, dest, sizeof d6, error);
        }
    }
    // Reached with an IPv4 route, and also without one when no prefix was learned.
    std::memcpy(&dest, &target, sizeof target);
    return open_route(AF_INET, dest, sizeof target, error);
}

}  // namespace nat64
