/*
 * Runs one presence exchange over a UDP socket, blocking the caller until it ends. ask resolves
 * the service to IPv4, lets nat64 pick the socket and destination, then does whatever
 * Exchange::next says: send a request, wait for a datagram, or return the outcome. The Exchange
 * holds all progress, while the helpers here only move bytes and report timeouts and failures to
 * it.
 */
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>

#include "base/clock.h"
#include "view/nat64.h"
#include "view/presence.h"
#include "view/presence_exchange.h"

namespace presence {
namespace {

// The first IPv4 address the resolver gives for host, with port.
std::optional<sockaddr_in> resolve_v4(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0) return std::nullopt;
    std::optional<sockaddr_in> out;
    // The loop stops at the first usable entry. The address is copied out because freeaddrinfo
    // releases the whole list before the return.
    for (addrinfo* ai = res; ai != nullptr && !out; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
        out.emplace();
        std::memcpy(&*out, ai->ai_addr, sizeof(sockaddr_in));
    }
    freeaddrinfo(res);
    return out;
}

// Same family, address and port (and for IPv6 flow info and scope).
bool same_source(const sockaddr_storage& from, socklen_t from_len, const sockaddr* dest) {
    if (from.ss_family != dest->sa_family) return false;
    if (dest->sa_family == AF_INET) {
        if (from_len < sizeof(sockaddr_in)) return false;
        const auto& a = reinterpret_cast<const sockaddr_in&>(from);
        const auto& b = *reinterpret_cast<const sockaddr_in*>(dest);
        return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
    }
    if (from_len < sizeof(sockaddr_in6)) return false;
    const auto& a = reinterpret_cast<const sockaddr_in6&>(from);
    const auto& b = *reinterpret_cast<const sockaddr_in6*>(dest);
    return a.sin6_port == b.sin6_port && a.sin6_flowinfo == b.sin6_flowinfo && a.sin6_scope_id == b.sin6_scope_id &&
           std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0;
}

// A zero SO_RCVTIMEO means wait without limit, so us must be above 0; wait_once ensures that by
// checking the deadline first. 1,250,000 us becomes 1 s and 250,000 us.
bool set_receive_timeout(int fd, uint64_t us) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(us / 1'000'000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1'000'000);
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

// One wait of the exchange: a datagram from the service, the wait's end, or a failure to set it.
void wait_once(Exchange& ex, const nat64::Route& route, const base::Clock& clock) {
    const uint64_t now = clock.now_us();
    if (now >= ex.deadline_us()) return ex.on_timeout();
    // The time left is worked out anew on each call, so a stray datagram uses up part of the wait
    // instead of restarting it.
    if (!set_receive_timeout(route.fd(), ex.deadline_us() - now)) return ex.fail(kNetwork);
    uint8_t buf[kMaxDatagram] = {};
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    const ssize_t n = recvfrom(route.fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    // An expired timer and any other receive error are handled alike: the attempt is over, and
    // Exchange decides between a resend and failure.
    if (n < 0) return ex.on_timeout();
    // Datagrams from elsewhere leave the exchange untouched; next still says Wait, and the loop in
    // ask comes back here.
    if (!same_source(from, from_len, route.dest())) return;
    ex.on_reply({buf, static_cast<size_t>(n)}, clock.now_us());
}

}  // namespace

Result<std::vector<Seen>> ask(const std::string& host, uint16_t port, std::span<const uint8_t> ticket,
                              std::span<const Target> targets, std::chrono::milliseconds wait) {
    const auto target = resolve_v4(host, port == 0 ? kDefaultPort : port);
    if (!target) return Failure{kNetwork};
    auto route = nat64::socket_for(*target, nullptr);
    if (!route) return Failure{kNetwork};
    // Checked only after the route is made, so an unresolvable host is a failure even when there
    // is nothing to ask.
    if (targets.empty()) return std::vector<Seen>{};

    const base::Clock& clock = base::SystemClock::instance();
    const auto wait_us = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
    // A negative wait becomes 0 here; cast straight to unsigned it would turn into an enormous
    // one.
    Exchange ex(ticket, {targets.begin(), targets.end()}, wait_us > 0 ? static_cast<uint64_t>(wait_us) : 0);
    for (;;) {
        switch (ex.next()) {
            case Exchange::Next::Send: {
                // Each send, a resend included, takes a new id, so a late reply to the earlier
                // attempt no longer matches and is ignored.
                const auto dgram = ex.request(conn_id(), clock.now_us());
                // An empty datagram means the request could not be encoded. After fail, next gives
                // Done and the loop returns the failure.
                if (dgram.empty() || sendto(route->fd(), dgram.data(), dgram.size(), 0, route->dest(), route->dest_len()) < 0)
                    ex.fail(kNetwork);
                break;
            }
            case Exchange::Next::Wait: wait_once(ex, *route, clock); break;
            case Exchange::Next::Done:
                if (!ex.failure().empty()) return Failure{ex.failure()};
                return ex.seen();
        }
    }
}

}  // namespace presence
