// Session tickets, reports, network keys, live marks with their renewal, and the presence ticket
// on the client, against a scripted service on virtual time.
#include <thread>

#include "account/b64_field.h"
#include "scripted_service.h"
#include "support/manual_timer.h"

namespace {

using nlohmann::json;

std::vector<uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}
// Shares its name with the library encoder, so the inner call is fully qualified: that picks the
// one taking bytes, and this one only turns text into bytes first.
std::string b64(std::string_view text) {
    return account::api::b64(bytes(text));
}

constexpr uint64_t kSecond = 1'000'000;

// Tests here start signed in but with the key still locked. key_ is known to the test alone until
// it calls unlock(key_), which is what lets one test cover both the locked and the unlocked state.
class Tickets : public test_support::ScriptedService {
  protected:
    void SetUp() override {
        ScriptedService::SetUp();
        sign_in();
    }
    // The live path of a computer under key_.
    std::string live_path(std::string_view computer) const {
        // The slot is derived from the key and the computer's name, the same way the client does
        // it, so a scripted route matches only if both sides derive the same value.
        return "/v1/address-book/live/" + account::crypto::live_slot(key_, computer);
    }

    const account::crypto::Key key_ = account::crypto::new_key();
};

TEST_F(Tickets, SessionTicketAndItsReply) {
    // The null host_ticket must read as absent, and the relay without a region must give an empty
    // string. Neither may fail the reply.
    answer("POST /v1/sessions", 200,
           {{"session_id", "5f0c"},
            {"net_ticket", "AQID"},
            {"host_ticket", nullptr},
            {"relay_ok", false},
            {"relays", json::array({{{"id", "r1"}, {"ipv4", "10.0.0.1"}, {"port", 3478}}})}});
    std::array<uint8_t, 32> viewer{};
    // One non-zero byte in front fixes both byte order and spelling: 32 bytes become 64 lowercase
    // hex digits, "ab" followed by 62 zeros.
    viewer[0] = 0xab;
    auto ticket = client_->session_ticket("42", viewer, true);
    ASSERT_TRUE(ticket.ok()) << ticket.error().code;
    EXPECT_EQ(ticket.value().session_id, "5f0c");
    EXPECT_FALSE(ticket.value().host_ticket);
    EXPECT_EQ(ticket.value().relays.at(0).region, "");
    const json sent = last_body("POST /v1/sessions");
    EXPECT_EQ(sent["host_id"], "42");
    EXPECT_EQ(sent["dev_pk"], "ab" + std::string(62, '0'));
    EXPECT_EQ(sent["agent"], true);

    // A relay port of 70000 does not fit the 16-bit range that ends at 65535. One such relay makes
    // the whole reply unreadable, so a 200 still ends as "network".
    answer("POST /v1/sessions", 200,
           {{"session_id", "s"},
            {"net_ticket", "AQID"},
            {"relay_ok", true},
            {"relays", json::array({{{"id", "r"}, {"ipv4", "x"}, {"port", 70000}}})}});
    EXPECT_EQ(client_->session_ticket("42", std::nullopt, false).error().code, "network");
    // For a refusal, the "type" in the body becomes the error code the caller sees.
    answer("POST /v1/sessions", 403, {{"type", "blocked"}});
    EXPECT_EQ(client_->session_ticket("42", std::nullopt, false).error().code, "blocked");
}

TEST_F(Tickets, ReportsGoOnlyUnderTheServicesIds) {
    // The four empty fields are optional values that were not measured. The exact comparison below
    // shows that they are left out of the body, not sent as null.
    account::sessions::SessionReport report{
        12, account::sessions::Path::relay, 900u, 25.0, {}, {}, {}, {}, "1.0.59"};
    // The id becomes part of the request path, so one holding a slash or dots would address a
    // different route. These fail with "not-found".
    for (const char* bad : {"", "a_b", "a b", "../../v1/me", "abc/report"}) {
        EXPECT_EQ(client_->session_report(bad, report)->code, "not-found") << bad;
    }
    // Shows that the ids were refused locally, before anything went out.
    EXPECT_TRUE(seen().empty());
    const std::string id = "5F0C7A0E-1B2C-4D3E-8F9A-0B1C2D3E4F5A";
    answer("POST /v1/sessions/" + id + "/report", 204);
    EXPECT_FALSE(client_->session_report(id, report));
    EXPECT_EQ(
        last_body("POST /v1/sessions/" + id + "/report"),
        json::parse(
            R"({"duration_s":12,"path":"relay","connect_ms":900,"rtt_ms":25.0,"app_version":"1.0.59"})"));
    // Signed out while the report was on its way: the outcome is not this identity's any more.
    on("POST /v1/sessions/" + id + "/report",
       [this](const httplib::Request&, httplib::Response& res) {
           // Runs while session_report is still waiting for its reply, so the identity disappears
           // between the request and the answer.
           client_->forget();
           res.status = 204;
       });
    // The service answered 204, yet the caller gets "unauthorized": the identity is checked again
    // after the reply, and that check outranks the status.
    EXPECT_EQ(client_->session_report(id, report)->code, "unauthorized");
}

TEST_F(Tickets, AbuseReportsAndNetworkKeys) {
    answer("POST /v1/abuse", 204);
    // These calls return an optional error, so false means success. The two raw bytes travel as
    // base64 with padding, "CQk=".
    EXPECT_FALSE(client_->report_abuse(std::vector<uint8_t>{9, 9}, std::string("spam")));
    EXPECT_EQ(last_body("POST /v1/abuse"), (json{{"host_ticket", "CQk="}, {"claimed", "spam"}}));

    const std::string key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    // The first kid has 15 hex digits and the second 16, which is exactly 8 bytes. The short one
    // is skipped without failing the list, so one key remains and its last byte is 0x77.
    answer("GET /v1/network/keys", 200,
           {{"keys", json::array({{{"kid", "001122334455667"}, {"public_key", key}},
                                  {{"kid", "0011223344556677"}, {"public_key", key}}})}});
    client_->forget();  // the keys need no sign-in
    auto keys = client_->network_keys();
    ASSERT_TRUE(keys.ok()) << keys.error().code;
    ASSERT_EQ(keys.value().size(), 1u);
    EXPECT_EQ(keys.value()[0].kid[7], 0x77);
    // Unlike a kid of the wrong length, an entry with a number for its kid and no public_key fails
    // the whole reply.
    answer("GET /v1/network/keys", 200, {{"keys", json::array({{{"kid", 1}}})}});
    EXPECT_EQ(client_->network_keys().error().code, "network");
}

TEST_F(Tickets, HoldReleaseAndList) {
    // Without the key no slot can be derived, so all three calls end with "device-pending". The
    // count below confirms that the hold sent no request.
    EXPECT_EQ(client_->live_slot("Office-91c2").error().code, "device-pending");
    EXPECT_EQ(client_->live_hold("Office-91c2", false, "0011223344556677")->code, "device-pending");
    EXPECT_EQ(client_->live_list({"Office-91c2"}).error().code, "device-pending");
    EXPECT_EQ(count("PUT " + live_path("Office-91c2")), 0);
    unlock(key_);
    EXPECT_EQ(client_->live_slot("Office-91c2").value(),
              account::crypto::live_slot(key_, "Office-91c2"));

    // A refused hold also carries the name of the device that has the computer, so the caller can
    // tell the user where it is in use.
    answer("PUT " + live_path("Office-91c2"), 409, {{"type", "busy"}, {"device", "Laptop"}});
    const auto busy = client_->live_hold("Office-91c2", true, "0011223344556677");
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->code, "busy");
    EXPECT_EQ(busy->device, "Laptop");
    EXPECT_EQ(last_body("PUT " + live_path("Office-91c2")),
              (json{{"agent", true}, {"lease", "0011223344556677"}}));
    answer("DELETE " + live_path("Office-91c2"), 204);
    EXPECT_FALSE(client_->live_release("Office-91c2", "0011223344556677"));
    EXPECT_EQ(last_body("DELETE " + live_path("Office-91c2")),
              (json{{"lease", "0011223344556677"}}));

    // Builds one entry as the service lists it. Only the slot ties it to a computer, so the client
    // has to match slots against the names it asked about.
    const auto mark = [&](std::string_view computer, const char* device) {
        return json{{"slot", account::crypto::live_slot(key_, computer)},
                    {"device_id", device},
                    {"device_name", device},
                    {"since", "2026-01-01T00:00:00Z"}};
    };
    answer(
        "GET /v1/address-book/live", 200,
        {{"sessions", json::array({mark("B", "d1"), mark("elsewhere", "d2"), mark("A", "d3")})}});
    // The result follows the service's order, B before A. The slot of "elsewhere" matches no
    // requested name and is dropped, and asking for A twice still gives one entry.
    auto listed = client_->live_list({"A", "B", "A"});
    ASSERT_TRUE(listed.ok()) << listed.error().code;
    ASSERT_EQ(listed.value().size(), 2u);
    EXPECT_EQ(listed.value()[0].computer_id, "B");
    EXPECT_EQ(listed.value()[1].computer_id, "A");
    // A missing field in one entry fails the list as a whole; the entry is not skipped.
    json broken = mark("A", "d3");
    broken.erase("device_name");
    answer("GET /v1/address-book/live", 200, {{"sessions", json::array({broken})}});
    EXPECT_EQ(client_->live_list({"A"}).error().code, "network");
}

// A renewal loop on its own thread, with the lines it logged.
class Renewal {
  public:
    // The client and the timer are held by reference and used from the thread, so both must
    // outlive this object.
    Renewal(account::Client& client, test_support::ManualTimer& timer)
        : signals_(timer), thread_([this, &client] {
              client.live_keep_active("Office-91c2", "0011223344556677", signals_,
                                      [this](const std::string& line) {
                                          std::lock_guard hold(mutex_);
                                          lines_.push_back(line);
                                      });
          }) {}
    // Destroying a thread that is still joinable would end the process. The join returns only when
    // the loop has ended, so a test must first fire the stop, drop the agent or sign out.
    ~Renewal() { join(); }
    void join() {
        // The check lets a test join early to look at the results and the destructor join again
        // without effect.
        if (thread_.joinable()) thread_.join();
    }
    account::live::SessionSignals& signals() { return signals_; }
    std::vector<std::string> lines() {
        // The loop may be logging at this moment, so the lines are copied under the lock and the
        // caller gets its own list.
        std::lock_guard hold(mutex_);
        return lines_;
    }

  private:
    // Members are built in declaration order and the thread uses signals_, mutex_ and lines_ as
    // soon as it starts, so thread_ has to stay last.
    account::live::SessionSignals signals_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::thread thread_;
};

class Renewals : public Tickets {
  protected:
    void SetUp() override {
        Tickets::SetUp();
        unlock(key_);
        // Drops what the setup itself sent, so the counts below start at zero.
        clear_seen();
        answer("PUT " + live_path("Office-91c2"), 204);
        answer("DELETE " + live_path("Office-91c2"), 204);
    }
    int holds() { return count("PUT " + live_path("Office-91c2")); }
    int releases() { return count("DELETE " + live_path("Office-91c2")); }
    json last_hold() { return last_body("PUT " + live_path("Office-91c2")); }

    test_support::ManualTimer timer_{clock_};
};

TEST_F(Renewals, EveryTenSecondsAtOnceOnAnAgentChangeAndOneRelease) {
    Renewal renewal(*client_, timer_);
    const json person = {{"lease", "0011223344556677"}};
    const json agent = {{"agent", true}, {"lease", "0011223344556677"}};
    // Counts how often the loop has gone to sleep. Awaiting the next number before checking means
    // the loop has finished its last wake-up, so the counts are stable without real delays.
    uint64_t waits = 1;
    ASSERT_TRUE(timer_.await_waits(waits));
    for (int n = 1; n <= 3; ++n) {  // 10, 20 and 30 seconds after the start
        timer_.advance_us(10 * kSecond);
        ASSERT_TRUE(timer_.await_waits(++waits));
        EXPECT_EQ(holds(), n);
        EXPECT_EQ(last_hold(), person);
    }
    timer_.advance_us(5 * kSecond);  // wakes the wait early; nothing is due
    ASSERT_TRUE(timer_.await_waits(++waits));
    EXPECT_EQ(holds(), 3);
    // Now at 35 s: the change is sent at once as the fourth hold, without waiting for the renewal
    // due at 40 s.
    renewal.signals().set_agent(true);
    renewal.signals().set_agent(true);  // no change: no second hold
    ASSERT_TRUE(timer_.await_waits(++waits));
    EXPECT_EQ(holds(), 4);
    EXPECT_EQ(last_hold(), agent);
    timer_.advance_us(5 *
                      kSecond);  // 10 s after the timer's renewal: the agent's hold restarted them
    // At 40 s nothing is sent, because the ten seconds now run from the hold at 35 s. The fifth
    // follows at 45 s.
    ASSERT_TRUE(timer_.await_waits(++waits));
    EXPECT_EQ(holds(), 4);
    timer_.advance_us(5 * kSecond);
    ASSERT_TRUE(timer_.await_waits(++waits));
    EXPECT_EQ(holds(), 5);
    EXPECT_EQ(last_hold(), agent);
    // The session's end: the stop, and a change of the agent flag after it renews nothing.
    renewal.signals().fire_stop();
    renewal.signals().set_agent(false);
    renewal.join();
    EXPECT_EQ(releases(), 1);
    // The release names only the lease, even though the last hold carried the agent flag.
    EXPECT_EQ(last_body("DELETE " + live_path("Office-91c2")), person);
    EXPECT_EQ(holds(), 5);
    EXPECT_TRUE(renewal.lines().empty());
}

TEST_F(Renewals, FailuresAreLoggedAndTheLoopGoesOn) {
    // Replaces the successful answers from the fixture. A 503 is reported as "network", while the
    // 409 passes on its own type.
    answer("PUT " + live_path("Office-91c2"), 503);
    answer("DELETE " + live_path("Office-91c2"), 409, {{"type", "busy"}});
    Renewal renewal(*client_, timer_);
    ASSERT_TRUE(timer_.await_waits(1));
    timer_.advance_us(10 * kSecond);
    ASSERT_TRUE(timer_.await_waits(2));
    timer_.advance_us(10 * kSecond);
    ASSERT_TRUE(timer_.await_waits(3));
    EXPECT_EQ(holds(), 2);
    renewal.signals().drop_agent();  // the view went without a session end: released as well
    renewal.join();
    EXPECT_EQ(renewal.lines(), (std::vector<std::string>{
                                   "live: not renewed (network)", "live: not renewed (network)",
                                   "live: not released (busy), it goes by itself"}));
}

TEST_F(Renewals, ASignOutEndsItSilently) {
    {
        Renewal renewal(*client_, timer_);
        ASSERT_TRUE(timer_.await_waits(1));
        client_->forget();
        // No stop is fired here. The join below returns only because the loop finds the identity
        // gone when the renewal falls due.
        timer_.advance_us(10 * kSecond);
        renewal.join();
        EXPECT_TRUE(renewal.lines().empty());
    }
    sign_in();
    unlock(key_);
    Renewal stopped(*client_, timer_);
    // The timer is shared and its count goes on: the first loop slept once, so the first sleep of
    // this one is number two.
    ASSERT_TRUE(timer_.await_waits(2));
    client_->forget();
    stopped.signals().fire_stop();  // a stop after the sign-out releases nothing either
    stopped.join();
    EXPECT_EQ(holds(), 0);
    EXPECT_EQ(releases(), 0);
}

TEST_F(Tickets, PresenceTicketReusedWhileMoreThanAMinuteIsLeft) {
    int issued = 0;
    uint64_t lifetime = 120;
    // Each issue has a new number, so the returned text tells a cached ticket from a fetched one.
    // lifetime is captured by reference, so a later change applies to the next issue.
    on("POST /v1/network/presence", [&](const httplib::Request&, httplib::Response& res) {
        reply(res, 200, {{"ticket", b64("t" + std::to_string(++issued))}, {"expires_in", lifetime}});
    });
    EXPECT_EQ(client_->presence_ticket().value(), bytes("t1"));
    clock_.advance_us(59 * kSecond);  // 61 s left
    EXPECT_EQ(client_->presence_ticket().value(), bytes("t1"));
    clock_.advance_us(2 * kSecond);  // 59 s left
    EXPECT_EQ(client_->presence_ticket().value(), bytes("t2"));
    // The second ticket still has its full 120 s, so only the explicit forgetting explains the
    // third request.
    client_->forget_presence_ticket();
    EXPECT_EQ(client_->presence_ticket().value(), bytes("t3"));

    // A lifetime that would wrap the clock is read as a long one, not as one already over.
    lifetime = UINT64_MAX;
    client_->forget_presence_ticket();
    EXPECT_EQ(client_->presence_ticket().value(), bytes("t4"));
    clock_.advance_us(3600 * kSecond);
    EXPECT_EQ(client_->presence_ticket().value(), bytes("t4"));
    EXPECT_EQ(count("POST /v1/network/presence"), 4);
}

TEST_F(Tickets, PresenceTicketFailures) {
    // Without expires_in there is no telling how long the ticket may be reused, so the reply is
    // refused.
    answer("POST /v1/network/presence", 200, {{"ticket", "t"}});
    EXPECT_EQ(client_->presence_ticket().error().code, "network");
    // Not base64: "network", and nothing cached.
    answer("POST /v1/network/presence", 200, {{"ticket", "dGs"}, {"expires_in", 300}});
    EXPECT_EQ(client_->presence_ticket().error().code, "network");
    EXPECT_EQ(client_->presence_ticket().error().code, "network");
    // One request for the missing lifetime and two for the bad ticket: a failure is not
    // remembered, and the next call asks again.
    EXPECT_EQ(count("POST /v1/network/presence"), 3);
    on("POST /v1/network/presence", [this](const httplib::Request&, httplib::Response& res) {
        client_->forget();
        reply(res, 200, {{"ticket", b64("t")}, {"expires_in", 300}});
    });
    EXPECT_EQ(client_->presence_ticket().error().code, "unauthorized");
    // The ticket from the interrupted request had 300 s to run. Had it been stored, the call below
    // would return it instead of asking for a new one.
    sign_in();
    answer("POST /v1/network/presence", 200, {{"ticket", b64("fresh")}, {"expires_in", 300}});
    EXPECT_EQ(client_->presence_ticket().value(), bytes("fresh"));  // nothing was cached for the old one
}

}  // namespace
