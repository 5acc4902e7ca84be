/*
 * Drives presence::Exchange by hand, with no socket and no clock: ids and times are passed in as
 * plain numbers. The cycle is next() saying Send, request() giving the datagram, then on_reply()
 * or on_timeout(), until next() says Done and either failure() or seen() holds the outcome.
 * Requests are decoded with the rv codec, while replies are assembled byte by byte so that
 * malformed ones can be made too. The last test covers the connection ids.
 */
#include "view/presence_exchange.h"

#include <gtest/gtest.h>

#include "rv_wire.h"

namespace {

namespace rv = zn::rv;
using presence::Exchange;
using presence::Target;
using Next = Exchange::Next;

// Microseconds, like the times handed to request() and on_reply().
constexpr uint64_t kWaitUs = 800'000;
constexpr uint64_t kT0 = 5'000'000;

// The ids run on from 100'000'000, so an id found in a later batch tells its place in the list:
// the 33rd target is 100'000'032.
std::vector<Target> ids(size_t n) {
    std::vector<Target> out;
    for (size_t i = 0; i < n; ++i) out.push_back({Target::Kind::Id, {}, 100'000'000 + i});
    return out;
}

std::vector<Target> keys(size_t n) {
    std::vector<Target> out;
    for (size_t i = 0; i < n; ++i) {
        Target t{Target::Kind::Key, {}, 0};
        // Filling each key with its index keeps the keys distinct for up to 256 targets.
        t.key.fill(static_cast<uint8_t>(i));
        out.push_back(t);
    }
    return out;
}

rv::PresenceRequest decoded(const std::vector<uint8_t>& dgram) {
    rv::PresenceRequest req;
    EXPECT_TRUE(rv::decode(dgram, req));
    return req;
}

// Layout: type, eight id bytes with the lowest first, status, entry count, then three bytes per
// entry. The header is thus 11 bytes and the count sits at index 10, which the tests below rely on
// when they cut or patch a reply.
std::vector<uint8_t> reply(uint64_t id, uint8_t status, std::vector<rv::PresenceEntry> entries, uint8_t type = rv::kPresenceReply) {
    std::vector<uint8_t> out = {type};
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(id >> (8 * i)));
    out.push_back(status);
    out.push_back(static_cast<uint8_t>(entries.size()));
    for (const auto& e : entries) {
        out.push_back(e.state);
        out.push_back(static_cast<uint8_t>(e.distance_ms));
        out.push_back(static_cast<uint8_t>(e.distance_ms >> 8));
    }
    return out;
}

std::vector<rv::PresenceEntry> offline(size_t n) { return std::vector<rv::PresenceEntry>(n, {0, rv::kNoDistance}); }

TEST(PresenceExchange, RoundTripAddsTheTimeSinceSending) {
    Exchange ex({}, ids(3), kWaitUs);
    ASSERT_EQ(ex.next(), Next::Send);
    const auto req = decoded(ex.request(77, kT0));
    EXPECT_EQ(req.conn_id, 77u);
    EXPECT_EQ(req.targets.size(), 3u);
    ASSERT_EQ(ex.next(), Next::Wait);
    EXPECT_EQ(ex.deadline_us(), kT0 + kWaitUs);
    // 42'999 µs have passed, which counts as 42 whole ms: 300 + 42 = 342. The entry with distance
    // 0xffff stays online without a time, and the offline one drops its 300.
    ex.on_reply(reply(77, 0, {{1, 300}, {1, 0xffff}, {0, 300}}), kT0 + 42'999);
    ASSERT_EQ(ex.next(), Next::Done);
    EXPECT_EQ(ex.failure(), "");
    const std::vector<presence::Seen> want = {{true, 342}, {true, std::nullopt}, {false, std::nullopt}};
    EXPECT_EQ(ex.seen(), want);
}

// A reply that does not match must leave the exchange waiting, neither finishing it nor using up
// the attempt. Only a time-out moves it on: the first allows one more request, the second ends it.
TEST(PresenceExchange, ForeignRepliesAreIgnoredThenOneRetryThenNetwork) {
    Exchange ex({}, ids(2), kWaitUs);
    ex.request(1, kT0);
    ex.on_reply(reply(2, 0, offline(2)), kT0 + 1);                         // another id
    ex.on_reply(reply(1, 0, offline(2), rv::kPresenceRequest), kT0 + 1);   // a request, not a reply
    ex.on_reply(reply(1, 0, offline(3)), kT0 + 1);                         // wrong count
    auto shortened = reply(1, 0, offline(2));
    shortened.pop_back();
    ex.on_reply(shortened, kT0 + 1);                                       // entries cut short
    const auto empty = reply(1, 0, {});
    // Ten bytes are one short of the header, so the count itself is missing.
    ex.on_reply(std::vector<uint8_t>(empty.begin(), empty.begin() + 10), kT0 + 1);     // 10 bytes
    EXPECT_EQ(ex.next(), Next::Wait);
    ex.on_timeout();
    ASSERT_EQ(ex.next(), Next::Send);
    ex.request(3, kT0 + kWaitUs);
    ex.on_reply(reply(1, 0, offline(2)), kT0 + kWaitUs + 1);  // the first attempt's id no longer counts
    EXPECT_EQ(ex.next(), Next::Wait);
    ex.on_timeout();
    ASSERT_EQ(ex.next(), Next::Done);
    EXPECT_EQ(ex.failure(), "network");
}

TEST(PresenceExchange, StatusEndsTheWholeExchange) {
    struct Case { uint8_t status; const char* want; };
    for (const Case c : {Case{4, "denied"}, Case{3, "limited"}, Case{1, "limited"}, Case{255, "limited"}}) {
        SCOPED_TRACE(c.status);
        // Forty targets make batches of 32 and 8, so a batch has already been answered when the
        // bad status arrives.
        Exchange ex({}, ids(40), kWaitUs);
        ex.request(1, kT0);
        ex.on_reply(reply(1, 0, offline(32)), kT0 + 5);
        ASSERT_EQ(ex.next(), Next::Send);
        ex.request(2, kT0 + 5);
        auto r = reply(2, c.status, {});
        r[10] = 17;  // a wrong count does not hide the status
        ex.on_reply(r, kT0 + 6);
        ASSERT_EQ(ex.next(), Next::Done);
        EXPECT_EQ(ex.failure(), c.want);
        EXPECT_TRUE(ex.seen().empty());  // the answered first batch is dropped with the failure
    }
}

TEST(PresenceExchange, ThirtyThreeTargetsGoAsThirtyTwoAndOne) {
    Exchange ex(std::vector<uint8_t>(121, 0x5a), ids(33), kWaitUs);
    EXPECT_EQ(ex.batch_sizes(), (std::vector<size_t>{32, 1}));
    const auto first = decoded(ex.request(10, kT0));
    ASSERT_EQ(first.targets.size(), 32u);
    EXPECT_EQ(first.ticket.size(), 121u);
    ex.on_reply(reply(10, 0, offline(32)), kT0 + 1);
    const auto second = decoded(ex.request(11, kT0 + 1));
    ASSERT_EQ(second.targets.size(), 1u);
    EXPECT_EQ(second.targets[0].id, 100'000'032u);
    // The second batch adds its own travel time: 5 ms reported plus 2'000 µs gives the 7 expected
    // below.
    ex.on_reply(reply(11, 0, {{1, 5}}), kT0 + 1 + 2'000);
    ASSERT_EQ(ex.next(), Next::Done);
    ASSERT_EQ(ex.seen().size(), 33u);
    EXPECT_EQ(ex.seen().back(), (presence::Seen{true, 7}));
}

// A long ticket leaves room for fewer targets: every request still fits the datagram limit.
TEST(PresenceExchange, LongTicketsShrinkTheBatches) {
    // A request takes 12 bytes, the ticket, 9 bytes per id and 33 per key. With a ticket of 132,
    // 32 keys give 12 + 132 + 1056 = 1200; one more ticket byte pushes the last key into a second
    // batch. A batch also stops at 32 targets, even with bytes to spare.
    struct Case { size_t ticket; std::vector<Target> targets; std::vector<size_t> batches; };
    std::vector<Target> mixed = ids(5);
    for (const auto& k : keys(40)) mixed.push_back(k);
    const Case cases[] = {
        {132, keys(32), {32}},          // exactly 1200 bytes
        {133, keys(32), {31, 1}},
        {200, keys(32), {29, 3}},
        {200, mixed, {32, 13}},          // 5 ids and 27 keys take 936 of 988 bytes
        {1155, ids(3), {3}},            // 12 + 1155 + 3 * 9 = 1194
        {1160, ids(3), {3}},            // 1199
        {1161, ids(3), {3}},            // 1200
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticket);
        Exchange ex(std::vector<uint8_t>(c.ticket, 1), c.targets, kWaitUs);
        ASSERT_EQ(ex.batch_sizes(), c.batches);
        // Ids count up from 1, so id - 1 is the index of the batch being sent.
        uint64_t id = 1;
        while (ex.next() == Next::Send) {
            const auto dgram = ex.request(id, kT0);
            ASSERT_FALSE(dgram.empty());
            EXPECT_LE(dgram.size(), 1200u);
            EXPECT_EQ(decoded(dgram).targets.size(), ex.batch_sizes()[id - 1]);
            ex.on_reply(reply(id, 0, offline(ex.batch_sizes()[id - 1])), kT0);
            ++id;
        }
        EXPECT_EQ(ex.seen().size(), c.targets.size());
    }
}

TEST(PresenceExchange, NothingFitsMeansNetworkAndNothingSent) {
    // Each size is just too much for a single target: 12 + 1156 + 33 and 12 + 1180 + 9 both come
    // to 1201. The ticket of 70000 is far beyond the limit by itself.
    for (const auto& [ticket, targets] : {std::pair{1156u, keys(1)}, std::pair{1180u, ids(1)}, std::pair{70000u, ids(1)},
                                          std::pair{1156u, ids(4)}}) {
        std::vector<Target> t = targets;
        // An id would still fit beside this ticket, 12 + 1156 + 9 = 1177, but the key cannot go in
        // any batch, and that fails the whole exchange before the first request.
        if (ticket == 1156u && t.size() == 4) t.push_back(keys(1)[0]);  // one key among ids that fit
        Exchange ex(std::vector<uint8_t>(ticket, 1), t, kWaitUs);
        EXPECT_EQ(ex.next(), Next::Done) << ticket;
        EXPECT_EQ(ex.failure(), "network") << ticket;
    }
}

}  // namespace

namespace {

TEST(PresenceIds, SameInstantStillGivesFreshIds) {
    const uint64_t a = presence::conn_id_at(1'700'000'000'000'000'000);
    const uint64_t b = presence::conn_id_at(1'700'000'000'000'000'000);
    EXPECT_NE(a, b);
    // Consecutive counter values differ by the golden-ratio step.
    const uint64_t ca = a ^ 1'700'000'000'000'000'000, cb = b ^ 1'700'000'000'000'000'000;
    // XOR with the instant takes the time back out and leaves the counter part. The subtraction is
    // unsigned, so it holds even when that part wraps past 64 bits. Both ids must come from
    // consecutive calls, with no other id drawn in between.
    EXPECT_EQ(cb - ca, 0x9e3779b97f4a7c15ull);
    EXPECT_NE(presence::conn_id(), presence::conn_id());
}

}  // namespace
