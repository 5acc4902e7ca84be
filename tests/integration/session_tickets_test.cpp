// Session tickets from the local account service: its host ticket is identified by the host's
// check with the keys of GET "/v1/network/keys", and its network ticket passes the lookups of a
// strict rendezvous service that trusts the service's printed key.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "account/api.h"
#include "account_process.h"
#include "account_signup.h"
#include "base/base64.h"
#include "base/hex.h"
#include "engine/host_ticket.h"
#include "rendezvous_process.h"
#include "rv_texts.h"
#include "rv_wire.h"

namespace {

namespace ht = engine::host_ticket;
using nlohmann::json;

constexpr uint64_t kHostId = 123456789;

uint64_t now_s() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

std::array<uint8_t, 32> random_key() {
    std::array<uint8_t, 32> k{};
    randombytes_buf(k.data(), k.size());
    return k;
}

// Text that does not decode gives an empty vector, which the callers' size and ticket checks then
// turn into a failure; a value that is not a string throws.
std::vector<uint8_t> b64(const json& v) {
    return base::from_base64(v.get<std::string>()).value_or(std::vector<uint8_t>{});
}

// The service's keys as a host reads them: kid hex (8 bytes, little-endian id), standard Base64
// key.
std::vector<ht::ServiceKey> keys_of(const json& reply) {
    std::vector<ht::ServiceKey> out;
    for (const auto& k : reply.at("keys")) {
        const auto kid = base::from_hex(k.at("kid").get<std::string>());
        const auto pk = b64(k.at("public_key"));
        // A malformed entry is left out, and the test's count of one key then shows it.
        if (!kid || kid->size() != 8 || pk.size() != 32) continue;
        ht::ServiceKey key;
        // The last byte goes in first and ends up highest: "0201000000000000" gives 0 for the six
        // upper bytes, then 1, then 1 << 8 | 2 = 258.
        for (int i = 7; i >= 0; --i) key.kid = key.kid << 8 | (*kid)[static_cast<size_t>(i)];
        std::copy(pk.begin(), pk.end(), key.pk.begin());
        out.push_back(key);
    }
    return out;
}

// One lookup to the rendezvous service on loopback; its answer's result, or 0xff without one.
uint8_t lookup(uint16_t port, uint64_t target, const std::array<uint8_t, 32>& viewer,
               std::vector<uint8_t> ticket) {
    namespace rv = zn::rv;
    rv::Lookup l;
    l.conn_id = 77;
    l.target = target;
    l.viewer_key = viewer;
    l.ticket = std::move(ticket);
    // The buffer starts at the largest datagram size and is cut to the length encode returns, so
    // just the message is sent.
    std::vector<uint8_t> dgram(rv::kMaxDatagram);
    dgram.resize(rv::encode(l, dgram));
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(0x7f000001);
    uint8_t result = 0xff;
    if (::sendto(fd, dgram.data(), dgram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) > 0) {
        pollfd pfd{fd, POLLIN, 0};
        uint8_t buf[2048];
        rv::Answer answer;
        // The wait is bounded at ten seconds, so a service that stays silent yields 0xff instead
        // of hanging the test.
        if (::poll(&pfd, 1, 10'000) == 1) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0 && rv::decode({buf, static_cast<size_t>(n)}, answer)) result = answer.result;
        }
    }
    ::close(fd);
    return result;
}

TEST(SessionTickets, HostAndNetworkTicketsOfASignedUpAccount) {
    test_support::TempDir dir;
    itest::AccountProcess service(dir.sub("account"));
    ASSERT_TRUE(service.running());
    const std::string printed = service.ticket_key();
    // 64 hex digits are the 32 bytes of the public key; the same text is compared with the listed
    // key and later handed to the rendezvous service.
    ASSERT_EQ(printed.size(), 64u);

    const account::Api api(service.base(), account::DeviceKeys::ephemeral(), "1.0");
    const json up = itest::sign_up(api, service, "tom@example.org", "tom's password");
    ASSERT_TRUE(up.is_object());
    const std::string token = up["access_token"].get<std::string>();
    const std::string account_id = up["me"]["id"].get<std::string>();

    const auto listed = api.call("GET", "/v1/network/keys", std::nullopt);
    ASSERT_TRUE(listed.ok());
    const auto keys = keys_of(listed.value());
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(base::to_hex(keys[0].pk), printed);
    // The kid is derived from the key itself, so this also proves that keys_of put its bytes in
    // the right order.
    EXPECT_EQ(keys[0].kid, ht::key_id(keys[0].pk));

    // The viewer key is sent as hex in the request but given to the check and the lookups as raw
    // bytes; both forms must come from this one value.
    const auto viewer = random_key();
    const json body = {{"host_id", std::to_string(kHostId)}, {"dev_pk", base::to_hex(viewer)}};
    const auto issued = api.call("POST", "/v1/sessions", token, &body);
    ASSERT_TRUE(issued.ok());
    const json& t = issued.value();
    EXPECT_EQ(t["session_id"].get<std::string>().size(), 32u);
    EXPECT_EQ(t["relay_ok"], true);
    EXPECT_EQ(t["relays"], json::array());

    const auto host_ticket = b64(t["host_ticket"]);
    // One reading of the clock serves the host ticket checks below, so they differ just in the
    // argument each one changes.
    const uint64_t now = now_s();
    // The check needs the ticket, the service's keys, the host id, the viewer key and the time.
    // The calls after it change one of the last three at a time, so each refusal has a single
    // possible cause.
    const auto who = ht::check(host_ticket, keys, kHostId, viewer, now);
    EXPECT_EQ(who, (ht::TicketCheck{ht::TicketCheck::Kind::identified, account_id, 0, false}));
    EXPECT_EQ(ht::check(host_ticket, keys, kHostId + 1, viewer, now).kind,
              ht::TicketCheck::Kind::invalid);
    EXPECT_EQ(ht::check(host_ticket, keys, kHostId, random_key(), now).kind,
              ht::TicketCheck::Kind::invalid);
    // 421 seconds after now the ticket has expired; host and viewer are still the right ones.
    EXPECT_EQ(ht::check(host_ticket, keys, kHostId, viewer, now + 300 + 121).kind,
              ht::TicketCheck::Kind::invalid);

    // An agent's ticket carries the agent flag; without a viewer key there is no host ticket.
    const json agent = {
        {"host_id", std::to_string(kHostId)}, {"dev_pk", base::to_hex(viewer)}, {"agent", true}};
    const auto agent_ticket = api.call("POST", "/v1/sessions", token, &agent);
    ASSERT_TRUE(agent_ticket.ok());
    EXPECT_TRUE(
        ht::check(b64(agent_ticket.value()["host_ticket"]), keys, kHostId, viewer, now).agent);
    const json bare = {{"host_id", std::to_string(kHostId)}};
    const auto without_key = api.call("POST", "/v1/sessions", token, &bare);
    ASSERT_TRUE(without_key.ok());
    EXPECT_FALSE(without_key.value().contains("host_ticket"));
    // The same account and host get a new session id with each request.
    EXPECT_NE(without_key.value()["session_id"], t["session_id"]);

    struct Refusal {
        const char* name;
        json body;
        std::optional<std::string> token;
        const char* code;
    };
    // Each row breaks one thing. The first keeps the valid body and drops the token; the others
    // keep the token. 18446744073709551616 is 2^64, one above the largest 64-bit value, and "abcd"
    // is 2 bytes where the viewer key has 32.
    const Refusal refusals[] = {
        {"no access token", body, std::nullopt, "unauthorized"},
        {"host id not decimal", {{"host_id", "12a"}}, token, "bad-request"},
        {"host id over 64 bits", {{"host_id", "18446744073709551616"}}, token, "bad-request"},
        {"short viewer key", {{"host_id", "1"}, {"dev_pk", "abcd"}}, token, "bad-request"},
        {"agent not a boolean", {{"host_id", "1"}, {"agent", "yes"}}, token, "bad-request"},
    };
    for (const auto& r : refusals) {
        // The row's name is added to failure messages, since the assertions are the same lines for
        // each row.
        SCOPED_TRACE(r.name);
        const auto refused = api.call("POST", "/v1/sessions", r.token, &r.body);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().code, r.code);
    }

    // The network ticket opens lookups for this viewer only (the host id is checked against a live
    // host, which this test has none of).
    itest::RendezvousProcess rendezvous(dir.sub("rendezvous"),
                                        {"--strict", "--ticket-key", printed});
    ASSERT_TRUE(rendezvous.running());
    const auto net = b64(t["net_ticket"]);
    // An unknown host is the good result here: the ticket was accepted and the service went on to
    // look for a host that is not registered. A refused ticket gives kResultNoTicket instead, as
    // the next two lookups show for a different viewer key and for an empty ticket.
    EXPECT_EQ(lookup(rendezvous.port(), kHostId, viewer, net), zn::rv::kResultUnknown);
    EXPECT_EQ(lookup(rendezvous.port(), kHostId, random_key(), net), zn::rv::kResultNoTicket);
    EXPECT_EQ(lookup(rendezvous.port(), kHostId, viewer, {}), zn::rv::kResultNoTicket);
}

}  // namespace
