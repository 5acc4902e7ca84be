// The receiver's session on virtual time: its state object, the pill lease, report
// availability, the host side's checks through the gate, and the native stop wait.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <thread>

#include "engine/assistance/session.h"

namespace {

using engine::assistance::Phase;
using engine::assistance::Session;

constexpr int64_t kSessionExpiry = 1'700'000'600;  // ManualClock's wall clock starts 600 s before

// Each call builds equal facts, so a test can rebuild the claim where it needs it. The account and
// the key are the values that the host side checks later compare.
account::assistance::ClaimFacts helper_facts() {
    account::assistance::ClaimFacts f;
    f.id = "asst-1";
    f.claim_id = "claim-1";
    f.helper_account = "acct-42";
    f.helper_email = "helper@example.com";
    f.helper_device_name = "Helper's laptop";
    f.viewer_key.fill(7);
    return f;
}

// A receiver whose proof is signed by a fresh host key; it never reaches a service.
std::shared_ptr<account::assistance::Receiver> offline_receiver(const base::Clock& clock) {
    // The signing callback below refers to sk by reference, so it is valid only while this
    // function runs.
    std::array<uint8_t, 32> pk{};
    std::array<uint8_t, 64> sk{};
    crypto_sign_keypair(pk.data(), sk.data());
    account::assistance::Receiver::Setup setup;
    setup.base_url = "http://127.0.0.1:9";
    setup.version = "test";
    setup.host_key = pk;
    setup.name = "Receiver";
    setup.platform = "linux";
    setup.clock = &clock;
    auto receiver = account::assistance::Receiver::prepare(
        setup, [&](std::span<const uint8_t> message)
                   -> account::Result<account::assistance::Signature, account::Failure> {
            account::assistance::Signature s{};
            crypto_sign_detached(s.data(), nullptr, message.data(), message.size(), sk.data());
            return s;
        });
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. On failure
    // the caller gets a null receiver.
    EXPECT_TRUE(receiver.ok());
    return receiver.ok() ? receiver.value() : nullptr;
}

class AssistanceSession : public ::testing::Test {
  protected:
    void SetUp() override {
        // sodium_init returns 1 when the library is already set up, as it is from the second test
        // on, and a negative value on failure. It must come before the key pair is made.
        ASSERT_GE(sodium_init(), 0);
        engine::assistance::SessionParts parts;
        parts.local_name = std::string(64, 'c');
        parts.receiver = offline_receiver(clock);
        parts.created = {"asst-1", "012345678", kSessionExpiry};
        parts.network_keys = {{{1, 0, 0, 0, 0, 0, 0, 0}, {}}};
        parts.clock = &clock;
        session = std::make_shared<Session>(std::move(parts));
    }
    void approve_and_activate() {
        ASSERT_EQ(session->install_claim(helper_facts(), engine::assistance::unix_now(clock)),
                  std::nullopt);
        engine::assistance::VerifiedAdmission admission{"asst-1", "claim-1", helper_facts().viewer_key,
                                                        engine::assistance::unix_now(clock),
                                                        kSessionExpiry};
        ASSERT_TRUE(session->approve(admission));
        ASSERT_TRUE(session->activated(helper_facts().viewer_key, "acct-42",
                                       engine::assistance::unix_now(clock)));
    }

    base::ManualClock clock;
    std::shared_ptr<Session> session;
};

TEST_F(AssistanceSession, StateObjectThroughThePhases) {
    const nlohmann::json host = {{"online", true}};
    // Without a host the code is held back, although the session has one. The same call with a
    // host object, just below, shows it.
    auto s = session->status(std::nullopt);
    EXPECT_EQ(s, nlohmann::json::parse(R"({"id":"asst-1","state":"inviting","code":null,
        "expires_at":1700000600,"expired":false,"helper":null,"host":null,"report_available":false,
        "report_pending":false,"report_sent":false,"report_draft":null})"));
    EXPECT_EQ(session->status(host)["code"], "012345678");
    EXPECT_EQ(session->status(host)["host"], host);

    // A claim does not hide the code; the approval further down does, even with a host present.
    ASSERT_EQ(session->install_claim(helper_facts(), engine::assistance::unix_now(clock)),
              std::nullopt);
    s = session->status(host);
    EXPECT_EQ(s["state"], "claimed");
    EXPECT_EQ(s["code"], "012345678");
    EXPECT_EQ(s["helper"], (nlohmann::json{{"email", "helper@example.com"}, {"device", "Helper's laptop"}}));
    EXPECT_EQ(s["report_available"], true);

    engine::assistance::VerifiedAdmission admission{"asst-1", "claim-1", helper_facts().viewer_key,
                                                    engine::assistance::unix_now(clock), kSessionExpiry};
    ASSERT_TRUE(session->approve(admission));
    EXPECT_EQ(session->status(host)["code"], nullptr);
    // This stops the gate directly, with no revoke or native stop before it. The report stays
    // available after the end, since it depends on the claim and the deadline.
    session->gate().stopped();
    s = session->status(std::nullopt);
    EXPECT_EQ(s["state"], "ended");
    EXPECT_EQ(s["report_available"], true);
}

TEST_F(AssistanceSession, ReportAvailabilityFollowsTheDeadline) {
    EXPECT_FALSE(session->report_available());  // no claim yet
    ASSERT_EQ(session->install_claim(helper_facts(), engine::assistance::unix_now(clock)),
              std::nullopt);
    const uint64_t now = engine::assistance::unix_now(clock);
    struct Case {
        uint64_t deadline;
        bool available;
    };
    // Zero means that no deadline is set. Otherwise the deadline must lie strictly ahead: with now
    // at 1700000000, a deadline of 1700000001 leaves the report open and 1700000000 closes it. The
    // value 1 shows that zero alone is special.
    for (const Case c : {Case{0, true}, Case{now + 1, true}, Case{now, false}, Case{1, false}}) {
        session->set_report_deadline(c.deadline);
        EXPECT_EQ(session->report_available(), c.available) << c.deadline;
        EXPECT_EQ(session->status(std::nullopt)["report_available"], c.available) << c.deadline;
    }
}

TEST_F(AssistanceSession, PillLeaseLastsUnderSixSeconds) {
    EXPECT_FALSE(session->indicator_ready());
    // A renewal that names another assistance is refused and must not start the lease.
    EXPECT_EQ(session->renew_indicator("asst-2"), "assistance-stale");
    EXPECT_FALSE(session->indicator_ready());
    EXPECT_EQ(session->renew_indicator("asst-1"), std::nullopt);
    // The clock counts microseconds. After 5.9 s the lease holds, and another 0.1 s brings it to
    // exactly 6 s, where it has already lapsed.
    clock.advance_us(5'900'000);
    EXPECT_TRUE(session->indicator_ready());
    clock.advance_us(100'000);
    EXPECT_FALSE(session->indicator_ready());
    // The lease is already over here, so the last two checks show that a revoked session refuses
    // renewal even under its own id, and that the refused call does not start a new lease.
    session->revoke();
    EXPECT_EQ(session->renew_indicator("asst-1"), "assistance-stale");
    EXPECT_FALSE(session->indicator_ready());
}

TEST_F(AssistanceSession, HostSideChecksNameTheHelpersAccount) {
    ASSERT_EQ(session->install_claim(helper_facts(), engine::assistance::unix_now(clock)),
              std::nullopt);
    // The peer starts zeroed and gets just the viewer key, so key and ticket decide the answers
    // below.
    PeerInfo peer{};
    std::memcpy(peer.viewer_key, helper_facts().viewer_key.data(), 32);
    using Kind = engine::host_ticket::TicketCheck::Kind;
    const uint64_t now = engine::assistance::unix_now(clock);
    EXPECT_TRUE(session->request_allowed(peer, {Kind::identified, "acct-42", 30, false}, now));
    EXPECT_FALSE(session->request_allowed(peer, {Kind::identified, "helper@example.com", 30, false}, now));
    // The right account name is not enough: a ticket whose key was not identified is refused.
    EXPECT_FALSE(session->request_allowed(peer, {Kind::unknown_key, "acct-42", 0, false}, now));
    // An admission for another claim or key does not approve.
    auto admission = engine::assistance::VerifiedAdmission{"asst-1", "claim-2", helper_facts().viewer_key,
                                                           now, kSessionExpiry};
    // Two refusals, each with one field wrong, the claim id and then one bit of the key. The same
    // admission put right is then accepted, so a failed approval leaves the claim waiting.
    EXPECT_FALSE(session->approve(admission));
    admission.claim_id = "claim-1";
    admission.viewer_key[0] ^= 1;
    EXPECT_FALSE(session->approve(admission));
    admission.viewer_key = helper_facts().viewer_key;
    EXPECT_TRUE(session->approve(admission));
    // Activation needs a ticket check, and its absence counts as a refusal. The last of the three
    // calls differs from the accepted one in its final flag alone.
    EXPECT_FALSE(session->activation_allowed(peer, std::nullopt));
    EXPECT_TRUE(session->activation_allowed(peer, engine::host_ticket::TicketCheck{Kind::identified, "acct-42", 30, false}));
    EXPECT_FALSE(session->activation_allowed(peer, engine::host_ticket::TicketCheck{Kind::identified, "acct-42", 30, true}));
    EXPECT_EQ(session->claim_facts()->helper_account, "acct-42");
}

TEST_F(AssistanceSession, ReportsRefusedBeforeAnythingIsRecorded) {
    // The three answers show the order of the checks: first that a claim exists, then that the
    // kind is a known one, and only then the receiver. "bailiff" stops at the second, while "bank"
    // gets through to the third.
    EXPECT_EQ(session->report(std::nullopt, "x").error(), "assistance-not-claimed");
    ASSERT_EQ(session->install_claim(helper_facts(), engine::assistance::unix_now(clock)),
              std::nullopt);
    EXPECT_EQ(session->report(std::string("bailiff"), "x").error(), "invalid-report");
    // The receiver never created the assistance: nothing to prepare a report against.
    EXPECT_EQ(session->report(std::string("bank"), "x").error(), "not-found");
    // None of the refused reports may leave a draft or a pending mark behind, or the state object
    // would show a report that was not accepted.
    const auto s = session->status(std::nullopt);
    EXPECT_EQ(s["report_draft"], nullptr);
    EXPECT_EQ(s["report_pending"], false);
}

TEST_F(AssistanceSession, NativeStopWaitWakesOnStopOrRefusal) {
    // With no native stop announced there is nothing to wait for, so the call returns at once.
    EXPECT_EQ(session->wait_native_stop(), std::nullopt);  // no host yet
    for (const bool refuses : {false, true}) {
        // The stop must be announced before the thread starts. Otherwise the wait could return at
        // once, as above, and miss the refusal. Both passes use one session, so the announcement
        // also has to clear the result of the pass before.
        session->native_stopping();
        std::thread stopper([&] {
            if (refuses) {
                session->native_stop_failed();
            } else {
                session->native_stopped();
            }
        });
        // The stopper may have finished before this wait begins. The result must therefore be kept
        // in the session, because a bare wake-up would be lost and the test would hang.
        const auto answer = session->wait_native_stop();
        stopper.join();
        EXPECT_EQ(answer, refuses ? std::optional<std::string>("assistance-native-stop-failed")
                                  : std::nullopt);
    }
}

TEST_F(AssistanceSession, EndRequestTakesTheRoadItWasGiven) {
    // With no road set, the request still revokes the session by itself and leaves it ending.
    session->end_request();
    EXPECT_EQ(session->phase(), Phase::ending);
    int roads = 0;
    // The road is called before end_request returns, as the count is read straight after. It runs
    // although the session is already ending, so an earlier revoke does not suppress it.
    session->set_end_road([&] { ++roads; });
    session->end_request();
    EXPECT_EQ(roads, 1);
    EXPECT_EQ(session->service_keys().size(), 1u);
    EXPECT_EQ(session->service_keys()[0].kid, 1u);
}

}  // namespace
