// Presence queries over real UDP: against the local rendezvous service started as a process (its
// datagrams watched through a small forwarding socket), and against scripted peers for what the
// service never does by itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>

#include "base/hex.h"
#include "integration/rendezvous_process.h"
#include "rv_wire.h"
#include "ticket.h"
#include "view/presence.h"

namespace {

namespace rv = zn::rv;
using presence::Seen;
using presence::Target;

// A UDP socket on 127.0.0.1.
class Udp {
public:
    // Port 0 lets the system pick a free port, and getsockname then reads back which one. With a
    // fixed port the bind can fail when another process holds it, so such a test has to look at
    // bound() first.
    explicit Udp(uint16_t port = 0) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(port);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Udp() { close(fd_); }
    bool bound() const { return bound_; }
    uint16_t port() const { return port_; }

    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    // One datagram within timeout_ms, with its source; empty on time-out.
    std::vector<uint8_t> recv(int timeout_ms, sockaddr_in* from = nullptr) {
        pollfd p{fd_, POLLIN, 0};
        // Anything but one ready descriptor counts as no datagram, errors included. A datagram of
        // zero length also comes back empty, so callers cannot tell it from a time-out.
        if (poll(&p, 1, timeout_ms) != 1) return {};
        std::vector<uint8_t> buf(2048);
        sockaddr_in src{};
        socklen_t len = sizeof src;
        const ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&src), &len);
        if (n < 0) return {};
        if (from) *from = src;
        buf.resize(static_cast<size_t>(n));
        return buf;
    }
    void send(std::span<const uint8_t> d, const sockaddr_in& to) {
        sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

private:
    int fd_ = -1;
    bool bound_ = false;
    uint16_t port_ = 0;
};

// Forwards between one client and the service, keeping every request it passes on.
class Recorder {
public:
    // The thread starts in the constructor body, when the members it uses, the socket, the service
    // address and the mutex, already exist.
    explicit Recorder(uint16_t service_port) : service_(Udp::loopback(service_port)) {
        thread_ = std::thread([this] { loop(); });
    }
    // The loop looks at stop_ at least every 20 ms or so, when recv times out. The join has to
    // come before the members go, since the loop uses the socket and the list until it returns.
    ~Recorder() {
        stop_ = true;
        thread_.join();
    }
    uint16_t port() const { return sock_.port(); }
    std::vector<rv::PresenceRequest> requests() {
        // Returns a copy made under the lock, because the forwarding thread may still be
        // appending.
        std::lock_guard lock(mu_);
        return requests_;
    }

private:
    void loop() {
        sockaddr_in client{};
        while (!stop_) {
            sockaddr_in from{};
            const auto d = sock_.recv(20, &from);
            if (d.empty()) continue;
            // Everything runs on loopback, so the source port alone tells the direction. A
            // datagram from the service goes to the client seen last, which is why one recorder
            // serves one client only.
            if (from.sin_port == service_.sin_port) {
                sock_.send(d, client);
                continue;
            }
            client = from;
            rv::PresenceRequest req;
            // Recorded before it is passed on, so once the asker has its answer the request is
            // already in the list. What does not decode is forwarded all the same, just not kept.
            if (rv::decode(d, req)) {
                std::lock_guard lock(mu_);
                requests_.push_back(req);
            }
            sock_.send(d, service_);
        }
    }

    Udp sock_;
    sockaddr_in service_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<rv::PresenceRequest> requests_;
    std::thread thread_;
};

std::vector<Target> numbers(size_t n) {
    std::vector<Target> out;
    // The number encodes the position, so the 33rd computer is 200'000'032.
    for (size_t i = 0; i < n; ++i) out.push_back({Target::Kind::Id, {}, 200'000'000 + i});
    return out;
}

std::string failure(const presence::Result<std::vector<Seen>>& r) {
    const auto* f = std::get_if<presence::Failure>(&r);
    return f ? f->code : "";
}

// presence::ask on its own thread, while the test plays the service.
class Background {
public:
    // The thread starts in the initializer list and writes failure_, so failure_ has to be
    // declared before thread_. Whatever the callable captures by reference must outlive this
    // object.
    explicit Background(std::function<presence::Result<std::vector<Seen>>()> f)
        : thread_([this, f = std::move(f)] { failure_ = failure_of(f()); }) {}
    // Covers a test that returns early at an ASSERT: destroying a thread that is still joinable
    // would terminate the process.
    ~Background() {
        if (thread_.joinable()) thread_.join();
    }
    // Waits for ask to end, and the join also makes the other thread's write to failure_ visible
    // here. Call it once only, as a second join throws.
    std::string failure() {
        thread_.join();
        return failure_;
    }

private:
    static std::string failure_of(const presence::Result<std::vector<Seen>>& r) {
        const auto* f = std::get_if<presence::Failure>(&r);
        return f ? f->code : "";
    }
    std::string failure_;
    std::thread thread_;
};

struct Signer {
    std::array<uint8_t, 32> pk{};
    std::array<uint8_t, 64> sk{};
    Signer() { crypto_sign_keypair(pk.data(), sk.data()); }
    // Valid for two minutes from now. The flags are what the tests vary, to get a correctly signed
    // ticket meant for another use.
    std::vector<uint8_t> ticket(uint8_t flags) const {
        rendezvous::Ticket t;
        t.expires_s = static_cast<uint64_t>(std::time(nullptr)) + 120;
        t.flags = flags;
        return rendezvous::make_ticket(t, sk);
    }
};

TEST(PresenceService, ThirtyThreeComputersGoAsTwoRequestsWithTheirOrderKept) {
    itest::TempDir dir;
    itest::RendezvousProcess service(dir.path());
    ASSERT_TRUE(service.running());
    // The recorder stands between ask and the service, so the two requests can be inspected after
    // the real service has answered them.
    Recorder rec(service.port());
    const std::vector<uint8_t> ticket(16, 0x42);
    const auto r = presence::ask("127.0.0.1", rec.port(), ticket, numbers(33));
    ASSERT_EQ(failure(r), "");
    EXPECT_EQ(std::get<0>(r), std::vector<Seen>(33, Seen{false, std::nullopt}));
    const auto reqs = rec.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].targets.size(), 32u);
    ASSERT_EQ(reqs[1].targets.size(), 1u);
    EXPECT_EQ(reqs[1].targets[0].id, 200'000'032u);
    EXPECT_NE(reqs[0].conn_id, reqs[1].conn_id);
    EXPECT_EQ(reqs[0].ticket, ticket);
}

TEST(PresenceService, RefusedTicketIsDeniedAndAGoodOneAnswered) {
    Signer signer;
    itest::TempDir dir;
    // The service is given only the public half of the key; the tickets below are signed with the
    // secret half.
    itest::RendezvousProcess service(dir.path(), {"--strict", "--ticket-key", base::to_hex(signer.pk)});
    ASSERT_TRUE(service.running());
    // Same signer, same lifetime and same targets as the good one: only the flag differs, so the
    // refusal comes from the flag.
    const auto refused = presence::ask("127.0.0.1", service.port(), signer.ticket(rendezvous::kTicketForLookup), numbers(2));
    EXPECT_EQ(failure(refused), "denied");
    const auto good = presence::ask("127.0.0.1", service.port(), signer.ticket(rendezvous::kTicketForPresence), numbers(2));
    EXPECT_EQ(failure(good), "");
}

TEST(PresenceService, OverTheServicesBudgetIsLimited) {
    itest::TempDir dir;
    itest::RendezvousProcess service(dir.path());
    ASSERT_TRUE(service.running());
    // Eleven batches from one socket: the service lets ten through at once.
    const auto r = presence::ask("127.0.0.1", service.port(), {}, numbers(32 * 11));
    // Ten answered batches do not count once the eleventh is refused: the result is the failure,
    // not a partial list.
    EXPECT_EQ(failure(r), "limited");
}

TEST(PresenceService, QueryPairsItemsWithComputersThatHaveATarget) {
    itest::TempDir dir;
    itest::RendezvousProcess service(dir.path());
    ASSERT_TRUE(service.running());
    // The middle one has a key of 63 characters and an address of eight digits, and neither gives
    // a target. Its neighbours use different separators in nine-digit addresses, and the answer
    // for c must not slip into the place of b.
    const presence::Asked asked[] = {
        {"a", std::nullopt, "123-456-789"},
        {"b", std::string(63, 'a'), "12345678"},  // no target: no item
        {"c", std::string(64, 'a'), "987 654 321"},
    };
    const auto r = presence::query(asked, {"127.0.0.1", service.port()}, {}, std::chrono::milliseconds(800));
    ASSERT_TRUE(std::holds_alternative<std::vector<presence::Item>>(r));
    const std::vector<presence::Item> want = {{"a", false, std::nullopt}, {"c", false, std::nullopt}};
    EXPECT_EQ(std::get<0>(r), want);
    // Nothing to ask: no request, not even a name lookup.
    const presence::Asked none[] = {{"x", std::nullopt, std::nullopt}};
    // The name cannot resolve, and a lookup would end in "network", so an empty list shows that
    // none was made.
    const auto empty = presence::query(none, {"no-such-host.invalid", 1}, {});
    ASSERT_TRUE(std::holds_alternative<std::vector<presence::Item>>(empty));
    EXPECT_TRUE(std::get<0>(empty).empty());
}

// A reply from another port is ignored; the retry has a new id; then "network".
TEST(PresenceService, ReplyFromAnotherSourceIsIgnored) {
    Udp server, stranger;
    // The short wait of 150 ms makes the retry come soon, well within the 2000 ms that the server
    // socket allows for it.
    Background asked([&] { return presence::ask("127.0.0.1", server.port(), {}, numbers(1), std::chrono::milliseconds(150)); });
    sockaddr_in client{};
    const auto first = server.recv(2000, &client);
    rv::PresenceRequest req;
    ASSERT_TRUE(rv::decode(first, req));
    uint8_t buf[64];
    const size_t n = rv::encode(rv::PresenceReply{req.conn_id, 0, {{rv::kOnline, 5}}}, buf);
    // The reply carries the right id and a valid entry, so its source is the only reason to ignore
    // it.
    stranger.send({buf, n}, client);
    rv::PresenceRequest again;
    ASSERT_TRUE(rv::decode(server.recv(2000), again));
    EXPECT_NE(again.conn_id, req.conn_id);
    // Blocks until the second attempt has timed out as well, since nobody answers that one.
    EXPECT_EQ(asked.failure(), "network");
}

TEST(PresenceService, PortZeroMeansTheDefaultPort) {
    Udp server(presence::kDefaultPort);
    // The default port is fixed, so a machine where it is in use skips the test.
    if (!server.bound()) GTEST_SKIP() << "port 21700 is taken on this machine";
    Background asked([&] { return presence::ask("127.0.0.1", 0, {}, numbers(1), std::chrono::milliseconds(100)); });
    sockaddr_in client{};
    rv::PresenceRequest req;
    ASSERT_TRUE(rv::decode(server.recv(2000, &client), req));
    uint8_t buf[64];
    const size_t n = rv::encode(rv::PresenceReply{req.conn_id, 0, {{rv::kOnline, 5}}}, buf);
    server.send({buf, n}, client);
    EXPECT_EQ(asked.failure(), "");
}

TEST(PresenceService, UnresolvableServiceIsNetwork) {
    const auto r = presence::ask("no-such-host.invalid", 1, {}, numbers(1));
    EXPECT_EQ(failure(r), "network");
}

}  // namespace
