// The records of session tickets, reports, network keys, live marks, pictures and presence
// tickets: what goes out byte for byte and what a reply must be to be read.
#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "account/live.h"
#include "account/pictures.h"
#include "account/presence_ticket.h"
#include "account/sessions.h"
#include "account/strict_json.h"
#include "support/manual_timer.h"

namespace {

namespace sessions = account::sessions;
namespace live = account::live;

// ordered_json keeps members in the order they were added, so comparing the dump also fixes the
// order in which they go out.
std::string text(const nlohmann::ordered_json& value) {
    return value.dump();
}

// Empty when the strict parser refuses the text, for instance for a repeated member. Callers that
// dereference the result at once must pass text that parses.
std::optional<nlohmann::json> parsed(std::string_view json_text) {
    return account::json_text::parse_strict(json_text);
}

TEST(SessionRecords, TicketBodiesByteForByte) {
    std::array<uint8_t, 32> key{};
    // Fills the key with 0xa0 up to 0xbf, so a swapped or dropped byte would show in the hex.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xa0 + i);
    const std::string hex = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";
    const struct {
        const char* name;
        std::optional<std::array<uint8_t, 32>> key;
        bool agent;
        std::string want;
    } cases[] = {
        {"a person, no key", std::nullopt, false, R"({"host_id":"123456789"})"},
        {"an agent, no key", std::nullopt, true, R"({"host_id":"123456789","agent":true})"},
        {"a person with a key", key, false, R"({"host_id":"123456789","dev_pk":")" + hex + R"("})"},
        {"an agent with a key", key, true,
         R"({"host_id":"123456789","dev_pk":")" + hex + R"(","agent":true})"},
    };
    // The optional members are left out when they do not apply: a person's body has no
    // "agent":false, and no key means no dev_pk. When both are there, dev_pk comes before agent.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(sessions::ticket_body("123456789", c.key, c.agent)), c.want);
    }
}

TEST(SessionRecords, TicketReader) {
    // Left without its closing brace, so that each row can add members and close the object
    // itself.
    const std::string head = R"({"session_id":"s-1","net_ticket":"AQID","relay_ok":true)";
    // relays and host_ticket matter for readable rows alone; the loop moves on before it compares
    // them for the others.
    const struct {
        const char* name;
        std::string reply;
        bool readable;
        size_t relays = 0;
        bool host_ticket = false;
    } cases[] = {
        {"least", head + "}", true},
        {"host ticket null", head + R"(,"host_ticket":null})", true},
        {"host ticket", head + R"(,"host_ticket":"BAU="})", true, 0, true},
        {"relay without region", head + R"(,"relays":[{"id":"r1","ipv4":"10.0.0.1","port":3478}]})",
         true, 1},
        {"relay with region and more",
         head + R"(,"relays":[{"id":"r","ipv4":"x","port":0,"region":"eu","x":1}],"y":2})", true,
         1},
        {"port 65535", head + R"(,"relays":[{"id":"r","ipv4":"x","port":65535}]})", true, 1},
        {"port 70000", head + R"(,"relays":[{"id":"r","ipv4":"x","port":70000}]})", false},
        {"port -1", head + R"(,"relays":[{"id":"r","ipv4":"x","port":-1}]})", false},
        {"port 80.0", head + R"(,"relays":[{"id":"r","ipv4":"x","port":80.0}]})", false},
        {"port 8e1", head + R"(,"relays":[{"id":"r","ipv4":"x","port":8e1}]})", false},
        {"relay without port", head + R"(,"relays":[{"id":"r","ipv4":"x"}]})", false},
        {"region not text", head + R"(,"relays":[{"id":"r","ipv4":"x","port":1,"region":3}]})",
         false},
        {"relays null", head + R"(,"relays":null})", false},
        {"no session id", R"({"net_ticket":"AQID","relay_ok":true})", false},
        {"no relay_ok", R"({"session_id":"s","net_ticket":"AQID"})", false},
        {"net ticket not canonical", R"({"session_id":"s","net_ticket":"AQI","relay_ok":true})",
         false},
        {"host ticket not base64", head + R"(,"host_ticket":"%%"})", false},
        {"repeated member", head + R"(,"relay_ok":false})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto value = parsed(c.reply);
        // A reply can be refused at two stages. The strict parser stops the repeated relay_ok, and
        // read_ticket refuses replies that are valid JSON of the wrong shape. A port must be
        // written as an integer from 0 to 65535, so 80.0 and 8e1 fail although their values are
        // whole. A null host_ticket counts as absent, but null relays do not.
        const auto ticket = value ? sessions::read_ticket(*value) : std::nullopt;
        ASSERT_EQ(ticket.has_value(), c.readable);
        if (!ticket) continue;
        EXPECT_EQ(ticket->session_id, "s-1");
        // "AQID" is the base64 of the bytes 1, 2, 3. The unpadded "AQI" in the rows above is
        // refused because it is not canonical.
        EXPECT_EQ(ticket->net_ticket, (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(ticket->relays.size(), c.relays);
        EXPECT_EQ(ticket->host_ticket.has_value(), c.host_ticket);
    }
    const auto relay = sessions::read_ticket(
        *parsed(head + R"(,"relays":[{"id":"r1","ipv4":"10.0.0.1","port":3478}]})"));
    // A relay without a region is read with an empty one, not refused.
    EXPECT_EQ(relay->relays[0], (sessions::Relay{"r1", "10.0.0.1", 3478, ""}));
}

TEST(SessionRecords, NetworkKeys) {
    // The bytes 0 to 31 in order; key31 is the same run without its last byte.
    const std::string key32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    const std::string key31 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==";
    // An empty list and no list mean different things here: the first is a readable reply with no
    // usable key, the second a reply that could not be read.
    const struct {
        const char* name;
        std::string reply;
        std::optional<std::vector<std::string>> kids;  // none: unreadable
    } cases[] = {
        {"no keys", "{}", std::vector<std::string>{}},
        {"null keys", R"({"keys":null})", std::vector<std::string>{}},
        {"two good",
         R"({"keys":[{"kid":"0011223344556677","public_key":")" + key32 +
             R"("},{"kid":"8899AABBCCDDEEFF","public_key":")" + key32 + R"("}]})",
         std::vector<std::string>{"0011223344556677", "8899aabbccddeeff"}},
        {"15-digit kid and 31-byte key skipped",
         R"({"keys":[{"kid":"001122334455667","public_key":")" + key32 +
             R"("},{"kid":"0011223344556677","public_key":")" + key31 +
             R"("},{"kid":"1111111111111111","public_key":")" + key32 + R"("}]})",
         std::vector<std::string>{"1111111111111111"}},
        {"kid not hex skipped",
         R"({"keys":[{"kid":"zz11223344556677","public_key":")" + key32 + R"("}]})",
         std::vector<std::string>{}},
        {"kid missing", R"({"keys":[{"public_key":")" + key32 + R"("}]})", std::nullopt},
        {"key not base64", R"({"keys":[{"kid":"0011223344556677","public_key":"!"}]})",
         std::nullopt},
        {"keys not a list", R"({"keys":{}})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two kinds of defect are treated differently. An entry with a kid that is not 16 hex
        // digits or a key that is not 32 bytes is skipped and the rest are kept. An entry without
        // a kid, or with a key that is not base64, makes the whole reply unreadable.
        const auto keys = sessions::read_network_keys(*parsed(c.reply));
        ASSERT_EQ(keys.has_value(), c.kids.has_value());
        if (!keys) continue;
        std::vector<std::string> kids;
        for (const auto& k : *keys) {
            // Gets the kid as text by writing the one key back to JSON. The writer uses lower
            // case, so "8899AABBCCDDEEFF" comes back as "8899aabbccddeeff".
            kids.push_back(sessions::to_json({k})["keys"][0]["kid"].get<std::string>());
            // The last byte of key32 is 31, so this shows that the full 32 bytes were kept.
            EXPECT_EQ(k.public_key[31], 31);
        }
        EXPECT_EQ(kids, *c.kids);
    }
}

TEST(SessionRecords, ReportWriter) {
    const double inf = std::numeric_limits<double>::infinity();
    // The values in each row follow the member order of SessionReport: duration, path, connect
    // time, rtt, average and maximum kbps, loss, frame rate and version. {} and std::nullopt both
    // mean not measured.
    const struct {
        const char* name;
        sessions::SessionReport report;
        std::string want;
    } cases[] = {
        {"nothing measured",
         {61, sessions::Path::direct, std::nullopt, {}, {}, {}, {}, {}, "1.0.59"},
         R"({"duration_s":61,"path":"direct","app_version":"1.0.59"})"},
        {"connect time only",
         {3, sessions::Path::relay, 1234u, {}, {}, {}, {}, {}, "1.0.59"},
         R"({"duration_s":3,"path":"relay","connect_ms":1234,"app_version":"1.0.59"})"},
        {"everything, shortest floats",
         {10, sessions::Path::direct, 800u, 25.0, 0.1, 1234.0, 1.5, 29.9, "2"},
         R"({"duration_s":10,"path":"direct","connect_ms":800,"rtt_ms":25.0,"kbps_avg":0.1,)"
         R"("kbps_max":1234.0,"loss_pct":1.5,"fps":29.9,"app_version":"2"})"},
        {"infinite as null",
         {1, sessions::Path::direct, std::nullopt, {}, {}, inf, {}, {}, "2"},
         R"({"duration_s":1,"path":"direct","kbps_max":null,"app_version":"2"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A value that was not measured is left out, while an infinite one is written as null
        // because JSON has no infinity. Floats use the shortest form that reads back the same, so
        // 0.1 stays 0.1, and a whole value keeps its ".0".
        EXPECT_EQ(text(sessions::to_json(c.report)), c.want);
        // Reads the expected text back, which also shows that a null kbps_max does not make a
        // report unreadable. That value is not compared, as null cannot bring infinity back.
        const auto back = sessions::read_report(*parsed(c.want));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->duration_s, c.report.duration_s);
        EXPECT_EQ(back->rtt_ms, c.report.rtt_ms);
    }
}

// An id is one or more hex digits of either case and dashes. No length or grouping is enforced, so
// "abc" and "-" pass. The refused examples include characters with a meaning in a URL path, such
// as "/", "." and "%".
TEST(SessionRecords, SessionIds) {
    for (const char* good : {"5f0c7a0e-1b2c-4d3e-8f9a-0b1c2d3e4f5a",
                             "5F0C7A0E-1B2C-4D3E-8F9A-0B1C2D3E4F5A", "abc", "-"}) {
        EXPECT_TRUE(sessions::valid_session_id(good)) << good;
    }
    for (const char* bad : {"", "a_b", "a b", "../x", "a/b", "g", "%2e"})
        EXPECT_FALSE(sessions::valid_session_id(bad)) << bad;
}

TEST(SessionRecords, AbuseBody) {
    const std::vector<uint8_t> ticket = {1, 2, 3};
    // The ticket's bytes go out as base64, and claimed is left out when there is none.
    EXPECT_EQ(text(sessions::abuse_body(ticket, std::nullopt)), R"({"host_ticket":"AQID"})");
    EXPECT_EQ(text(sessions::abuse_body(ticket, "spam")),
              R"({"host_ticket":"AQID","claimed":"spam"})");
}

TEST(LiveRecords, BodiesAndLeases) {
    // agent is written when it is true and then comes before lease, unlike in the ticket body,
    // where it comes last. A hold by a person therefore has the same bytes as a release.
    EXPECT_EQ(text(live::hold_body(false, "0011223344556677")), R"({"lease":"0011223344556677"})");
    EXPECT_EQ(text(live::hold_body(true, "0011223344556677")),
              R"({"agent":true,"lease":"0011223344556677"})");
    EXPECT_EQ(text(live::release_body("0011223344556677")), R"({"lease":"0011223344556677"})");
    EXPECT_EQ(live::path("ab"), "/v1/address-book/live/ab");
    const std::regex lease("[0-9a-f]{16}");
    const std::string first = live::new_lease();
    // regex_match has to cover the whole string, so a lease is exactly 16 lower-case hex digits.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(std::regex_match(live::new_lease(), lease));
    EXPECT_NE(first, live::new_lease());
}

// What wakes a renewal when more than one thing is pending: the stop before an agent change,
// which goes before the timer.
TEST(LiveRecords, TheStopWinsOverAnAgentChangeAndTheTimer) {
    // Time moves only through advance_us, so the test does not really wait. The clock and timer
    // are declared before signals and so outlive it.
    base::ManualClock clock;
    test_support::ManualTimer timer(clock);
    live::SessionSignals signals(timer);
    const uint64_t due = clock.now_us() + live::kRenewUs;
    // Moves the clock exactly to the due time, which already counts as due. The timer stays due
    // for the rest of the test, so each later wait has it pending as well.
    clock.advance_us(live::kRenewUs);
    EXPECT_EQ(signals.wait(due), live::Wake::timer);
    signals.set_agent(true);
    EXPECT_EQ(signals.wait(due), live::Wake::agent);
    EXPECT_TRUE(signals.agent());  // read: the change is taken
    // Reading agent() cleared the change, so the timer, still due, is reported again.
    EXPECT_EQ(signals.wait(due), live::Wake::timer);
    signals.set_agent(false);
    signals.fire_stop();
    // Three things are pending here: the change back to false, the stop and the timer. The stop is
    // the one reported.
    EXPECT_EQ(signals.wait(due), live::Wake::stop);
}

TEST(LiveRecords, MarksAndTheBooksOrder) {
    // Covers absent and unknown members in one reply: x is ignored, an absent platform is read as
    // empty, and absent agent and mine as false.
    const auto marks = live::read_marks(*parsed(R"({"sessions":[
        {"slot":"sB","device_id":"d1","device_name":"Laptop","since":"t1","agent":true,"x":0},
        {"slot":"sX","device_id":"d2","device_name":"Other","since":"t2"},
        {"slot":"sA","device_id":"d3","device_name":"Desk","platform":"linux","since":"t3","mine":true}]})"));
    ASSERT_TRUE(marks);
    // Replaces each mark's slot with the id paired with it and drops a mark whose slot is not
    // listed, here sX. The result keeps the order of the marks, so B comes before A although A is
    // listed first in the pairs.
    const auto sessions = live::of_book(*marks, {{"sA", "A"}, {"sB", "B"}});
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0], (live::LiveSession{"B", "d1", "Laptop", "", true, "t1", false}));
    EXPECT_EQ(sessions[1], (live::LiveSession{"A", "d3", "Desk", "linux", false, "t3", true}));

    // A count of none means that the reply must be refused. One bad entry refuses the whole list,
    // where the network key reader skips some bad entries; absent or null sessions are simply an
    // empty list.
    const struct {
        const char* name;
        std::string reply;
        std::optional<size_t> count;
    } cases[] = {
        {"no sessions", "{}", 0},
        {"null sessions", R"({"sessions":null})", 0},
        {"no device name", R"({"sessions":[{"slot":"s","device_id":"d","since":"t"}]})",
         std::nullopt},
        {"agent not a flag",
         R"({"sessions":[{"slot":"s","device_id":"d","device_name":"n","since":"t","agent":1}]})",
         std::nullopt},
        {"sessions not a list", R"({"sessions":"s"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = live::read_marks(*parsed(c.reply));
        ASSERT_EQ(read.has_value(), c.count.has_value());
        if (read) {
            EXPECT_EQ(read->size(), *c.count);
        }
    }
}

TEST(PictureRecords, NamesAndBody) {
    const std::vector<uint8_t> jpeg = {0xff, 0xd8, 0xff};
    const std::string hash = account::pictures::hash(jpeg);
    // A name is 32 lower-case hex digits. The refused ones below have upper-case digits, are too
    // short, hold path characters or end in a "g".
    EXPECT_EQ(hash.size(), 32u);
    EXPECT_TRUE(account::pictures::valid_name(hash));
    for (const char* bad :
         {"", "0123456789ABCDEF0123456789abcdef", "0123456789abcdef0123456789abcde",
          "../0123456789abcdef0123456789ab", "0123456789abcdef0123456789abcdeg"}) {
        EXPECT_FALSE(account::pictures::valid_name(bad)) << bad;
    }
    // Unknown members are ignored, but blob must be there and be text; null is not taken as an
    // empty picture.
    EXPECT_TRUE(account::pictures::read_picture_body(*parsed(R"({"blob":"AQID","x":1})")));
    EXPECT_FALSE(account::pictures::read_picture_body(*parsed(R"({"blob":null})")));
    EXPECT_FALSE(account::pictures::read_picture_body(*parsed("{}")));
}

TEST(PresenceRecords, Ticket) {
    // expires_in does two jobs: it is the expected value, and when empty it says that the reply
    // must be refused.
    const struct {
        const char* reply;
        std::optional<uint64_t> expires_in;
    } cases[] = {
        {R"({"ticket":"dGs=","expires_in":300})", 300},
        {R"({"ticket":"dGs=","expires_in":18446744073709551615})", UINT64_MAX},
        {R"({"ticket":"dGs=","expires_in":-1})", std::nullopt},
        {R"({"ticket":"dGs=","expires_in":3.5})", std::nullopt},
        {R"({"ticket":"dGs="})", std::nullopt},
        // The ticket is decoded as it is read: only canonical padded base64.
        {R"({"ticket":"dGs","expires_in":300})", std::nullopt},
        {R"({"ticket":"dGt=","expires_in":300})", std::nullopt},
        {R"({"ticket":"d Gs=","expires_in":300})", std::nullopt},
        {R"({"ticket":7,"expires_in":300})", std::nullopt},
        {R"({"expires_in":300})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const auto ticket = account::presence::read_presence_ticket(*parsed(c.reply));
        ASSERT_EQ(ticket.has_value(), c.expires_in.has_value());
        if (ticket) {
            EXPECT_EQ(ticket->expires_in, *c.expires_in);
        }
    }
}

}  // namespace
