// Remote help's shared state under threads: starts and ends on a pool of async workers while other
// threads install the helper's claim and carry it to the active session as the watch and the host
// side do, renew the pill's lease and read the state object. Each round ends with every identity
// begun also ended, no guest folder and no session left running.
#include <sodium.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "app_engine/assistance_starter.h"
#include "engine/assistance/watch.h"
#include "engine/native/assistance.h"
#include "support/manual_timer.h"

namespace {

namespace asio = boost::asio;
using apptest::Starter;
using engine::assistance::EndVariant;
using engine::assistance::Phase;
using engine::assistance::Session;

class AssistanceThreads : public ::testing::Test, public Starter {
  protected:
    AssistanceThreads() {
        const auto begin = road.begin_identity;
        road.begin_identity = [this, begin](const std::string& lease) {
            auto begun = begin(lease);
            if (begun) ++identities_begun;
            return begun;
        };
        road.end.end_identity = [this](const account::TemporaryAccountIdentityHandle&) -> std::optional<std::string> {
            ++identities_ended;
            return std::nullopt;
        };
        // A start cancelled on the main thread ends its session through the scoped road.
        road.end_scoped = [this](std::shared_ptr<Session> s) { spawn_end(std::move(s), EndVariant::plain); };
        road.watch = {};
    }
    ~AssistanceThreads() override {
        done.store(true);
        for (auto& t : others) t.join();
        pool.join();
    }

    // The other threads, each repeating its step until the test is done.
    void run_others() {
        for (auto step : {&AssistanceThreads::claim_step, &AssistanceThreads::indicator_step,
                          &AssistanceThreads::status_step}) {
            others.emplace_back([this, step] {
                while (!done.load()) (this->*step)();
            });
        }
    }

    // Each coroutine on a strand of its own, as the command bodies run; waits by count.
    void spawn_end(std::shared_ptr<Session> scoped, EndVariant variant) {
        ++ends_running;
        asio::co_spawn(asio::make_strand(pool), ended(std::move(scoped), variant), asio::detached);
    }
    asio::awaitable<void> ended(std::shared_ptr<Session> scoped, EndVariant variant) {
        auto ending = engine::assistance::end(road.end, std::move(scoped), variant);
        (void)co_await std::move(ending);
        --ends_running;
    }
    std::future<Reply> spawn_start() { return asio::co_spawn(asio::make_strand(pool), started(), asio::use_future); }
    void await_ends() {
        while (ends_running.load() > 0) std::this_thread::yield();
    }

    // What the service says of the current session: a helper claimed it.
    static account::assistance::ClaimFacts claim_of(const Session& s) {
        account::assistance::ClaimFacts facts;
        facts.id = s.id();
        facts.claim_id = "claim-" + s.id();
        facts.helper_account = "acct-7";
        facts.helper_email = "helper@example.com";
        facts.helper_device_name = "laptop";
        facts.viewer_key.fill(7);
        return facts;
    }

    // One step of each of the other threads' work on whatever session is current.
    void claim_step() {
        const auto s = engine::assistance::current(engine);
        if (!s) return;
        engine::assistance::WatchService service;
        service.poll = [s]() -> account::Result<account::assistance::Status, account::Failure> {
            return account::assistance::Status{"claimed", claim_of(*s), std::nullopt, std::nullopt, std::nullopt};
        };
        service.ready = [](const account::assistance::ClaimFacts&) {};
        service.heartbeat = [] {};
        (void)engine::assistance::status_pass(watch_road, s, service);
        const uint64_t now = engine::assistance::unix_now(clock);
        const auto facts = claim_of(*s);
        engine::assistance::VerifiedAdmission admission{s->id(), facts.claim_id, facts.viewer_key, now, now + 600};
        (void)s->approve(admission);
        (void)s->activated(facts.viewer_key, facts.helper_account, now);
    }
    void indicator_step() {
        const auto s = engine::assistance::current(engine);
        if (!s) return;
        (void)engine::assistance::renew_indicator(engine, true, s->id());
        (void)engine::assistance::lease_check(watch_road, s);
    }
    void status_step() {
        const nlohmann::json state = engine::assistance::status(engine);
        EXPECT_TRUE(state.contains("state")) << state.dump();
        if (const auto s = engine::assistance::current(engine)) (void)s->claim_facts();
    }

    asio::thread_pool pool{3};
    test_support::ManualTimer timer{clock};
    engine::assistance::WatchRoad watch_road{
        engine, app, timer, [this](std::shared_ptr<Session> s) { spawn_end(std::move(s), EndVariant::plain); },
        [this](std::shared_ptr<Session> s) { spawn_end(std::move(s), EndVariant::expiry); }, install};
    std::atomic<int> identities_begun{0}, identities_ended{0}, ends_running{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> others;

  private:
    // The claim goes straight into the session: no native host runs here.
    static bool install(const std::shared_ptr<Session>& s, const account::assistance::ClaimFacts& facts) {
        return !s->install_claim(facts, engine::assistance::unix_now(s->clock()));
    }
};

TEST_F(AssistanceThreads, StartEndClaimIndicatorAndStatusAgainstEachOther) {
    run_others();
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // The end comes before, during or after the start, and sometimes twice.
        auto starting = spawn_start();
        if (round % 2 == 0) spawn_end(nullptr, EndVariant::plain);
        const Reply started = starting.get();
        ASSERT_TRUE(started.has_value());
        if (!started->ok()) {
            EXPECT_EQ(started->error(), "assistance-cancelled");
        }
        if (round % 3 == 0) spawn_end(nullptr, EndVariant::plain);
        spawn_end(nullptr, EndVariant::plain);
        await_ends();

        const auto s = engine::assistance::current(engine);
        if (s) {
            EXPECT_EQ(s->phase(), Phase::ended);
            EXPECT_FALSE(s->holds_identity());
        }
        EXPECT_FALSE(engine::assistance::active(engine));
        EXPECT_FALSE(*engine.local_preparation.lock());
        EXPECT_FALSE(engine.assistance_starting.load());
        EXPECT_EQ(identities_begun.load(), identities_ended.load());
        EXPECT_FALSE(guest_folders_left());
    }
    // The claims came through: the claimed sessions wait in the archive for a report.
    EXPECT_GT(engine.assistance_sessions.lock()->size(), 0u);
}

}  // namespace
