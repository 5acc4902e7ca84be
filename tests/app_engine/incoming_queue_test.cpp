// The arrival builder, the request queue and the payloads of "engine-incoming".
#include <gtest/gtest.h>

#include <limits>

#include "engine/incoming/arrival.h"
#include "engine/incoming/chime.h"
#include "engine/incoming/events.h"
#include "engine/incoming/queue.h"
#include "incoming_peers.h"

namespace {

using namespace engine::incoming;
using incoming_test::peer;
using incoming_test::record;
using nlohmann::json;

// Follows a request from the engine's raw record to what the interface receives. arrival() turns a
// record and the host's facts into a Pending with its JSON request, Queue orders and limits these,
// and the event builders wrap them for the window. facts() and queued() supply the inputs, using
// the peers and records of the shared helper. The chime test stands apart and checks the generated
// sound byte by byte.
const std::string kTag(32, 'a');
const std::vector<std::string> kPerms = {"view", "input", "clipboard", "files"};

// The first clock is the engine's in microseconds, the second the wall clock in milliseconds since
// 1970. With these defaults a record received at 1'000'000 is 9 s old, so its received_at lies
// 9'000 ms before the wall time.
ArrivalFacts facts(Clocks clocks = {10'000'000, 1'700'000'000'000}) {
    ArrivalFacts f;
    f.run_tag = kTag;
    f.requested_perms = kPerms;
    f.clocks = clocks;
    return f;
}

TEST(Arrival, TimesFollowTheEngineClockAndSaturate) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* name;
        uint64_t received_us, remaining_us;
        Clocks clocks;
        uint64_t received_at;
        std::optional<uint64_t> deadline_at;
        uint64_t timeout_s;
    };
    // received_at is the wall time less the record's age: 3'500'999 - 1'000'000 µs is cut to 2'500
    // ms, giving 4'997'500. An engine clock behind the record counts as age 0, and a result below
    // zero stops at 0. Over 60 s remaining means no deadline yet and a timeout of 60. Otherwise
    // the deadline drops part milliseconds while the timeout rounds up to whole seconds, so
    // 59'000'001 µs gives 59'000 ms and 60 s.
    const Case cases[] = {
        {"longer wait to be shown",
         1'000'000,
         240'000'000,
         {1'000'000, 5'000'000},
         5'000'000,
         std::nullopt,
         60},
        {"exactly the answer time",
         1'000'000,
         60'000'000,
         {1'000'000, 5'000'000},
         5'000'000,
         5'060'000,
         60},
        {"just over 59 s rounds up",
         1'000'000,
         59'000'001,
         {1'000'000, 5'000'000},
         5'000'000,
         5'059'000,
         60},
        {"queued 2.5 s ago",
         1'000'000,
         30'000'000,
         {3'500'999, 5'000'000},
         4'997'500,
         4'997'500 + 30'000,
         30},
        {"engine clock behind the record",
         9'000'000,
         10'000'000,
         {1'000, 5'000'000},
         5'000'000,
         5'010'000,
         10},
        {"wall clock before 1970", 1'000'000, 20'000'000, {8'000'000, 0}, 0, 20'000, 20},
        {"deadline sum saturates", 0, 60'000'000, {0, kMax - 5}, kMax - 5, kMax, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = arrival(record(9, c.received_us, c.remaining_us, peer(1)), facts(c.clocks));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->received_at, c.received_at);
        EXPECT_EQ(p->deadline_at, c.deadline_at);
        EXPECT_EQ(p->request["received_at"], c.received_at);
        EXPECT_EQ(p->request["timeout_s"], c.timeout_s);
        EXPECT_EQ(p->request.contains("deadline_at"), c.deadline_at.has_value());
        if (c.deadline_at) {
            EXPECT_EQ(p->request["deadline_at"], *c.deadline_at);
        }
        // The request has either deadline_at or awaiting_show, never both and never neither.
        EXPECT_EQ(p->request.contains("awaiting_show"), !c.deadline_at.has_value());
    }
}

TEST(Arrival, RefusesARecordWithoutIdOrTime) {
    EXPECT_FALSE(arrival(record(0, 1, 10, peer(1)), facts()));
    // No time remaining means the deadline equals the arrival time, and that is refused; a single
    // microsecond is enough to pass. Id 0 is refused whatever the time.
    EXPECT_FALSE(arrival(record(5, 1000, 0, peer(1)), facts()));
    EXPECT_TRUE(arrival(record(5, 1000, 1, peer(1)), facts()));
}

TEST(Arrival, RequestObjectOfAnUnidentifiedFirstContact) {
    // The name ends in the first two bytes of a three-byte UTF-8 character. They must become one
    // replacement character, because nlohmann's dump() throws on invalid UTF-8 by default.
    auto who = peer(1, "", "Kitchen \"PC\"\n<b>\xE2\x82");
    // An id of 0 must give an empty viewer_address rather than "0".
    who.id = 0;
    const auto p = arrival(record(0x2a, 1'000'000, 240'000'000, who), facts());
    ASSERT_TRUE(p);
    // The engine id is written in hex without padding, so 0x2a ends the request id as "2a".
    EXPECT_EQ(p->req, "q-" + kTag + "-2a");
    const json want = {
        {"req", "q-" + kTag + "-2a"},
        {"viewer_name", nullptr},
        {"account_age_days", nullptr},
        {"first_contact", true},
        {"sas", "123 456"},
        {"requested_perms", kPerms},
        {"is_agent", false},
        {"temporary", false},
        {"viewer_address", ""},
        {"viewer_device", "Kitchen \"PC\"\n<b>\xEF\xBF\xBD"},
        {"in_address_book", false},
        {"complaints", false},
        {"timeout_s", 60},
        {"received_at", p->received_at},
        {"awaiting_show", true},
        {"linked_perms", json::array({json::array({"clipboard", "files"})})},
    };
    // Comparing the whole object means an extra key fails too. queue_size is absent here because
    // it appears only once a Queue holds the request.
    EXPECT_EQ(p->request, want);
    // One line of JSON whatever the device name holds.
    EXPECT_EQ(p->request.dump().find('\n'), std::string::npos);
}

TEST(Arrival, IdentifiedRequesterOnARemoteHelpHost) {
    auto f = facts();
    f.identity = engine::host_ticket::TicketCheck{
        engine::host_ticket::TicketCheck::Kind::identified, "acct-7", 412, true};
    f.temporary = true;
    // The contact flags are handed to arrival() as facts; contact_of(), tested below, works them
    // out.
    f.contact.in_address_book = true;
    f.contact.first_contact = false;
    const auto p = arrival(record(3, 1'000'000, 60'000'000, peer(4)), f);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->request["viewer_name"], "acct-7");
    EXPECT_EQ(p->request["account_age_days"], 412);
    EXPECT_EQ(p->request["is_agent"], true);
    EXPECT_EQ(p->request["temporary"], true);
    EXPECT_EQ(p->request["in_address_book"], true);
    EXPECT_EQ(p->request["first_contact"], false);
    // The address is the peer's id in decimal: 100000000 plus the seed 4.
    EXPECT_EQ(p->request["viewer_address"], "100000004");
}

TEST(Arrival, ContactFromPairsAndKnownViewers) {
    engine::pairs::Pairs pairs;
    engine::pairs::Pair pair;
    pair.id = "p-paired";
    pair.key = "paired";
    pair.viewer_pk = std::string(64, 'a');
    pair.secret = std::string(64, 'b');
    ASSERT_TRUE(pairs.upsert(pair));
    // "paired" is also a known viewer, so its row expects an address book entry and no first
    // contact. "known" alone clears first_contact without being in the book.
    const std::vector<std::string> known = {"known", "paired"};
    struct Case {
        const char* fingerprint;
        bool in_book, first;
    };
    const Case cases[] = {
        {"", false, true}, {"paired", true, false}, {"known", false, false}, {"new", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fingerprint);
        const auto got = contact_of(c.fingerprint, pairs, known);
        EXPECT_EQ(got.in_address_book, c.in_book);
        EXPECT_EQ(got.first_contact, c.first);
    }
}

// With 240 s remaining the request has no deadline yet. The id must not be 0, or the dereference
// would have no value.
Pending queued(uint64_t id, uint8_t seed = 1) {
    return *arrival(record(id, 1'000'000, 240'000'000, peer(seed)), facts());
}

std::vector<uint64_t> ids(const Queue& q) {
    std::vector<uint64_t> out;
    for (const auto& p : q.items()) {
        out.push_back(p.native_id);
        // Each object carries the queue's current size, so adding or removing one request must
        // update those of the others as well.
        EXPECT_EQ(p.request["queue_size"], q.size());
    }
    return out;
}

TEST(Queue, KeepsFourByEngineIdAndCountsThemInEveryObject) {
    Queue q;
    // Arrival order does not count: 7, 3, 9, 5 are kept as 3, 5, 7, 9, and the lowest id is the
    // head.
    for (uint64_t id : {7, 3, 9, 5}) EXPECT_TRUE(q.add(queued(id)));
    EXPECT_EQ(ids(q), (std::vector<uint64_t>{3, 5, 7, 9}));
    // A full queue refuses a fifth request even when its id would sort first; nothing is pushed
    // out to make room.
    EXPECT_FALSE(q.add(queued(1)));
    EXPECT_EQ(ids(q), (std::vector<uint64_t>{3, 5, 7, 9}));
    EXPECT_TRUE(q.remove(3));
    EXPECT_EQ(q.head()->native_id, 5u);
    // Removing an id that is no longer queued reports false and changes nothing.
    EXPECT_FALSE(q.remove(3));
    EXPECT_EQ(ids(q), (std::vector<uint64_t>{5, 7, 9}));
    const auto all = q.take_all();
    EXPECT_TRUE(q.empty());
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.front().native_id, 5u);
}

TEST(Pending, MatchesTheSameRequesterWithoutThePassword) {
    const auto p = queued(1, 4);
    struct Case {
        const char* name;
        void (*change)(PeerInfo&);
        bool same;
    };
    // The key and ticket rows change the last byte in use, 31 of the key and 39 of the 40-byte
    // ticket, so a comparison that stops early would fail. The device name is left out of the
    // match, while a proven password always breaks it.
    const Case cases[] = {
        {"same", [](PeerInfo&) {}, true},
        {"other device name", [](PeerInfo& o) { o.name[0] = 'X'; }, true},
        {"proved the password", [](PeerInfo& o) { o.password_proven = 1; }, false},
        {"other key", [](PeerInfo& o) { o.viewer_key[31] ^= 1; }, false},
        {"other ticket byte", [](PeerInfo& o) { o.auth_info[39] ^= 1; }, false},
        {"shorter ticket", [](PeerInfo& o) { o.auth_info_len = 39; }, false},
        {"other dialled number", [](PeerInfo& o) { ++o.looked_up_by; }, false},
        {"other code", [](PeerInfo& o) { o.sas[6] = '7'; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy for each row, so changes do not add up.
        PeerInfo other = p.peer;
        c.change(other);
        EXPECT_EQ(p.matches(other), c.same);
    }
    // Lengths beyond the buffer count as 256 on both sides.
    Pending big = p;
    // The copy below holds the same bytes and differs only in its length, 256 against 1000.
    // Without the cap the two would not match.
    big.peer.auth_info_len = 1000;
    PeerInfo other = big.peer;
    other.auth_info_len = 256;
    EXPECT_TRUE(big.matches(other));
}

TEST(IncomingEvents, ReasonsAndShapes) {
    // Codes 2, 3 and 7 and unknown ones such as 9 share "cancelled", so a new engine code still
    // gives a usable reason.
    const std::pair<uint32_t, const char*> reasons[] = {
        {0, "answered"},          {1, "declined"},  {2, "cancelled"},
        {3, "cancelled"},         {4, "timeout"},   {5, "busy"},
        {6, "activation-failed"}, {7, "cancelled"}, {9, "cancelled"},
        {0xffffffff, "cancelled"}};
    for (const auto& [code, reason] : reasons) EXPECT_EQ(reason_text(code), reason) << code;
    EXPECT_EQ(gone_event("q-x-1", "timeout"),
              (json{{"type", "gone"}, {"req", "q-x-1"}, {"reason", "timeout"}}));

    auto head = queued(2);
    json payload = window_payload(head, true, 2);
    // Unlike the request object, which leaves the key out, the window's payload keeps deadline_at
    // and sets it to null.
    EXPECT_EQ(payload["deadline_at"], nullptr);
    EXPECT_EQ(payload["queued"], 2);
    EXPECT_EQ(payload["rotating"], true);
    EXPECT_EQ(payload["request"], head.request);
    head.deadline_at = 1234;
    // The deadline is read from the Pending's own field: the request JSON was not changed here.
    EXPECT_EQ(window_payload(head, false, 0)["deadline_at"], 1234);
}

TEST(Chime, IsOneSecondAndAHalfOfMonoSixteenBitSound) {
    const auto wav = chime_wav();
    // A 44-byte header and 127'890 bytes of samples. At two bytes each that is 63'945 samples, or
    // 1.45 s at 44'100 per second.
    ASSERT_EQ(wav.size(), 127'934u);
    EXPECT_EQ(wav.data(), chime_wav().data());  // made once
    auto u32 = [&](size_t at) {
        // WAV numbers are little-endian. The top byte is widened to unsigned first, since shifting
        // a large byte by 24 as an int would reach the sign bit.
        return wav[at] | wav[at + 1] << 8 | wav[at + 2] << 16 | uint32_t{wav[at + 3]} << 24;
    };
    auto u16 = [&](size_t at) { return wav[at] | wav[at + 1] << 8; };
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    // The RIFF size leaves out its own eight bytes: 127'934 - 8.
    EXPECT_EQ(u32(4), 127'926u);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u16(20), 1);  // PCM
    EXPECT_EQ(u16(22), 1);  // mono
    EXPECT_EQ(u32(24), 44'100u);
    EXPECT_EQ(u16(34), 16);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(u32(40), 127'890u);
    // Audible, and silent again at its end.
    int peak = 0;
    for (size_t i = 44; i < wav.size(); i += 2) {
        // The cast restores the sign: 0xFFFF is read as -1, not as a peak of 65'535.
        peak = std::max(peak, std::abs(static_cast<int16_t>(u16(i))));
    }
    EXPECT_GT(peak, 4000);
    EXPECT_EQ(static_cast<int16_t>(u16(wav.size() - 2)), 0);
}

}  // namespace
