// The receiver's watch on virtual time against a scripted service: what each service state does
// in each phase, the claim installed and made ready on every pass, the local expiry, the pill's
// lease, and an old watch that no longer speaks.
#include <gtest/gtest.h>

#include <thread>

#include "app_engine/fake_app.h"
#include "engine/assistance/end.h"
#include "engine/assistance/watch.h"
#include "support/manual_timer.h"

namespace {

using engine::assistance::Phase;
using engine::assistance::Session;
using engine::assistance::WatchNext;
using Status = account::assistance::Status;

constexpr int64_t kWatchExpiry = 1'700'000'600;  // 600 s after the clock starts

account::assistance::ClaimFacts facts_of(const std::string& claim_id, uint8_t key = 7) {
    account::assistance::ClaimFacts f;
    f.id = "asst-w";
    f.claim_id = claim_id;
    f.helper_account = "acct-" + claim_id;
    f.helper_email = claim_id + "@example.com";
    f.viewer_key.fill(key);
    return f;
}

class AssistanceWatch : public ::testing::Test {
  public:
    void SetUp() override {
        session = make_session();
        *engine.assistance.lock() = session;
        service.poll = [this]() -> account::Result<Status, account::Failure> {
            ++polls;
            if (!answer) return account::Failure("network");
            return *answer;
        };
        service.ready = [this](const account::assistance::ClaimFacts& f) { readies.push_back(f.claim_id); };
        service.heartbeat = [this] { ++heartbeats; };
        road.end_scoped = [this](std::shared_ptr<Session> s) { ends.push_back(s); };
        road.expired = [this](std::shared_ptr<Session> s) { expiries.push_back(s); };
        road.install = [](const std::shared_ptr<Session>& s,
                          const account::assistance::ClaimFacts& f) {
            return !s->install_claim(f, engine::assistance::unix_now(s->clock()));
        };
    }
    std::shared_ptr<Session> make_session() {
        engine::assistance::SessionParts parts;
        parts.local_name = std::string(64, 'a');
        parts.created = {"asst-w", "012345678", kWatchExpiry};
        parts.clock = &clock;
        return std::make_shared<Session>(std::move(parts));
    }
    WatchNext pass() { return engine::assistance::status_pass(road, session, service); }
    void to_active() {
        ASSERT_EQ(session->install_claim(facts_of("c1"), engine::assistance::unix_now(clock)), std::nullopt);
        ASSERT_TRUE(session->approve({"asst-w", "c1", facts_of("c1").viewer_key,
                                      engine::assistance::unix_now(clock), 0}));
        ASSERT_TRUE(session->activated(facts_of("c1").viewer_key, "acct-c1",
                                       engine::assistance::unix_now(clock)));
    }
    size_t state_events() {
        size_t n = 0;
        for (const auto& [name, payload] : app.recorded_events()) n += name == "assistance-state";
        return n;
    }

    base::ManualClock clock;
    test_support::ManualTimer timer{clock};
    engine::Engine engine{clock};
    apptest::FakeApp app;
    engine::assistance::WatchRoad road{engine, app, timer, {}, {}, {}};
    engine::assistance::WatchService service;
    std::shared_ptr<Session> session;
    std::optional<Status> answer;
    std::atomic<int> polls{0};
    int heartbeats = 0;
    std::vector<std::string> readies;
    std::vector<std::shared_ptr<Session>> ends, expiries;
};

TEST_F(AssistanceWatch, ServiceStatesByPhase) {
    struct Case {
        const char* state;
        bool active;
        WatchNext next;
        size_t ends, expiries;
    };
    const Case cases[] = {
        {"ended", false, WatchNext::stop, 1, 0},   {"ended", true, WatchNext::stop, 1, 0},
        {"expired", false, WatchNext::stop, 0, 1}, {"expired", true, WatchNext::again, 0, 0},
        {"pending", false, WatchNext::again, 0, 0}, {"approved", true, WatchNext::again, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + (c.active ? " active" : " inviting"));
        SetUp();
        ends.clear();
        expiries.clear();
        heartbeats = 0;
        if (c.active) to_active();
        answer = Status{c.state, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
        EXPECT_EQ(pass(), c.next);
        EXPECT_EQ(ends.size(), c.ends);
        EXPECT_EQ(expiries.size(), c.expiries);
        EXPECT_EQ(heartbeats, c.next == WatchNext::again && c.active ? 1 : 0);
    }
}

TEST_F(AssistanceWatch, ClaimInstalledAndMadeReadyEveryPassUntilApproved) {
    answer = Status{"claimed", facts_of("c1"), 1'700'100'000, std::nullopt, std::nullopt};
    EXPECT_EQ(pass(), WatchNext::again);
    EXPECT_EQ(pass(), WatchNext::again);
    EXPECT_EQ(session->phase(), Phase::claimed);
    EXPECT_EQ(readies, (std::vector<std::string>{"c1", "c1"}));
    EXPECT_EQ(session->status(std::nullopt)["helper"]["email"], "c1@example.com");
    // Another helper's claim is refused by the gate and never made ready.
    answer->claim = facts_of("c2", 9);
    EXPECT_EQ(pass(), WatchNext::again);
    EXPECT_EQ(readies.size(), 2u);
    EXPECT_EQ(session->claim_facts()->claim_id, "c1");
    // Approved: nothing more to install.
    answer->claim = facts_of("c1");
    ASSERT_TRUE(session->approve({"asst-w", "c1", facts_of("c1").viewer_key,
                                  engine::assistance::unix_now(clock), 0}));
    EXPECT_EQ(pass(), WatchNext::again);
    EXPECT_EQ(readies.size(), 2u);
    EXPECT_EQ(state_events(), 4u);
    // The report deadline follows the service.
    session->gate().stopped();
    EXPECT_TRUE(session->report_available());
}

TEST_F(AssistanceWatch, UnreachableServiceStillEmitsAndExpiryStillEnds) {
    EXPECT_EQ(pass(), WatchNext::again);
    EXPECT_EQ(state_events(), 1u);
    clock.set_wall_us(static_cast<uint64_t>(kWatchExpiry) * 1'000'000);
    EXPECT_EQ(pass(), WatchNext::stop);
    EXPECT_EQ(expiries.size(), 1u);

    // Active at the expiry: the watch leaves it running and keeps the heartbeat.
    clock.set_wall_us(static_cast<uint64_t>(kWatchExpiry - 600) * 1'000'000);
    SetUp();
    expiries.clear();
    to_active();
    clock.set_wall_us(static_cast<uint64_t>(kWatchExpiry + 10) * 1'000'000);
    EXPECT_EQ(pass(), WatchNext::again);
    EXPECT_TRUE(expiries.empty());
    EXPECT_EQ(heartbeats, 1);
}

TEST_F(AssistanceWatch, AReplacedSessionsWatchNoLongerEmits) {
    *engine.assistance.lock() = make_session();
    EXPECT_EQ(pass(), WatchNext::again);
    EXPECT_EQ(state_events(), 0u);
    session->revoke();
    EXPECT_EQ(pass(), WatchNext::stop);
    EXPECT_EQ(polls, 1);
}

TEST_F(AssistanceWatch, LeaseLapseEndsAnActiveSession) {
    using engine::assistance::lease_check;
    EXPECT_EQ(lease_check(road, session), WatchNext::again);  // not active: no lease needed
    ASSERT_EQ(session->renew_indicator("asst-w"), std::nullopt);
    to_active();
    clock.advance_us(5'900'000);
    EXPECT_EQ(lease_check(road, session), WatchNext::again);
    clock.advance_us(100'000);
    EXPECT_EQ(lease_check(road, session), WatchNext::stop);
    EXPECT_EQ(ends.size(), 1u);
}

// The loops on virtual time: passes every 3 s, lease checks every 1 s, each stopping once the
// session leaves its running phases.
TEST_F(AssistanceWatch, LoopsPaceOnTheTimerAndStopAtTheEnd) {
    std::thread status([this] { engine::assistance::run_status_watch(road, session, service); });
    std::thread lease([this] { engine::assistance::run_lease_watch(road, session); });
    ASSERT_TRUE(timer.await_waits(2));
    EXPECT_EQ(polls.load(), 1);
    timer.advance_us(2'999'999);
    ASSERT_TRUE(timer.await_waits(3));
    EXPECT_EQ(polls.load(), 1);
    timer.advance_us(1);
    for (int i = 0; i < 10000 && polls.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(polls.load(), 2);
    session->revoke();
    // Each loop stops at its next check; time moves until both did.
    std::atomic<bool> joined{false};
    std::thread mover([&] {
        while (!joined.load()) {
            timer.advance_us(1'000'000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    status.join();
    lease.join();
    joined.store(true);
    mover.join();
    EXPECT_EQ(polls.load(), 2);
}

// An end wakes both loops at once: an ended session's watches do not hold their workers for the
// rest of their pause (a start and end every moment would otherwise pile sleeping workers up).
TEST_F(AssistanceWatch, AnEndWakesBothLoopsWithoutTheClockMoving) {
    std::atomic<int> left{0};
    std::thread status([&] {
        engine::assistance::run_status_watch(road, session, service);
        ++left;
    });
    std::thread lease([&] {
        engine::assistance::run_lease_watch(road, session);
        ++left;
    });
    ASSERT_TRUE(timer.await_waits(2));
    session->revoke();
    for (int i = 0; i < 10000 && left.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(left.load(), 2);
    // Frees the loops if they still wait, so that the case ends either way.
    while (left.load() < 2) {
        timer.advance_us(3'000'000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    status.join();
    lease.join();
    EXPECT_EQ(polls.load(), 1);
}

}  // namespace
