// The receiver's start on a recorded shell with the service, the host and the views stood in: the
// running session it leaves, each failing step with its undo, the three cancel points, the busy
// and full-archive refusals, and a second start that waits for the first.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "app_engine/fake_app.h"
#include "engine/assistance/owned_directory.h"
#include "engine/assistance/start.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using account::assistance::Created;
using account::assistance::Receiver;
using engine::assistance::Phase;
using engine::assistance::Session;

// One start's world; a test may make several.
struct Starter {
    Starter() {
        EXPECT_GE(sodium_init(), 0);
        static int made = 0;
        crypto_sign_keypair(public_key_.data(), secret_key_.data());
        base_ = fs::temp_directory_path() /
                ("assistance-start-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + std::to_string(++made));
        fs::remove_all(base_);
        root_ = (base_ / "temporary-assistance").string();

        auto& end = road.end;
        end.blocking = [](std::function<std::optional<std::string>()> step)
            -> asio::awaitable<std::optional<std::string>> {
            co_return step();
        };
        end.end_identity = [this](const account::TemporaryAccountIdentityHandle& h) -> std::optional<std::string> {
            ended_identities.push_back(h.session);
            return std::nullopt;
        };
        end.guest_root = [this]() -> std::optional<std::string> {
            if (!cache_ok) return std::nullopt;
            return root_;
        };
        road.clock = &clock;
        road.version = "1.0.0";
        road.random = [this] {
            std::array<uint8_t, 32> bytes{};
            bytes.fill(static_cast<uint8_t>(++draws));
            return bytes;
        };
        road.begin_identity = [this](const std::string& lease)
            -> account::Result<account::TemporaryAccountIdentityHandle, std::string> {
            steps.push_back("identity");
            if (identity_refused) return *identity_refused;
            return account::TemporaryAccountIdentityHandle{"lease-" + lease.substr(0, 4), std::nullopt, nullptr, 0};
        };
        road.host_key = [this](const std::string& folder) -> std::optional<account::assistance::Key32> {
            folders.push_back(folder);
            if (no_key) return std::nullopt;
            return public_key_;
        };
        road.api_url = [this] { return api_url; };
        road.computer_name = [this] { return name; };
        road.prepare = [this](const Receiver::Setup& setup, const std::string&) {
            platform = std::string(setup.platform);
            return Receiver::prepare(setup, [this](std::span<const uint8_t> message)
                                                -> account::Result<account::assistance::Signature, account::Failure> {
                account::assistance::Signature sig{};
                crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), secret_key_.data());
                return sig;
            });
        };
        road.create = [this](Receiver&) -> account::Result<Created, account::Failure> {
            steps.push_back("create");
            if (during_create) during_create();
            if (create_failure) return account::Failure(*create_failure);
            return Created{"asst-" + std::to_string(draws), "012345678", 1'700'000'600};
        };
        road.network_keys = [this](Receiver&)
            -> account::Result<std::vector<account::assistance::NetworkKey>, account::Failure> {
            steps.push_back("keys");
            if (during_keys) during_keys();
            if (keys_failure) return account::Failure(*keys_failure);
            return std::vector<account::assistance::NetworkKey>{};
        };
        road.delete_created = [this](Receiver&) { steps.push_back("delete"); };
        road.close_outgoing = [this]() -> asio::awaitable<std::optional<std::string>> {
            steps.push_back("close views");
            co_return close_failure;
        };
        road.stop_host = [this] {
            steps.push_back("stop host");
            if (stop_breaks) throw std::runtime_error("stop job lost");
            if (during_stop) during_stop();
        };
        road.launch = [this](std::shared_ptr<Session> session)
            -> asio::awaitable<std::optional<std::optional<std::string>>> {
            if (main_refuses) co_return std::nullopt;
            if (engine.assistance_end_requested.load())
                co_return std::optional<std::string>("assistance-cancelled");
            steps.push_back("launch");
            if (launch_failure) co_return launch_failure;
            launched = session;
            co_return std::optional<std::string>();
        };
        road.end_scoped = [this](std::shared_ptr<Session> s) { ended_scoped.push_back(s); };
        road.watch = [this](std::shared_ptr<Session> s) { watched.push_back(s); };
    }
    ~Starter() { fs::remove_all(base_); }
    Starter(const Starter&) = delete;
    Starter& operator=(const Starter&) = delete;

    using Reply = std::optional<engine::Result<nlohmann::json>>;
    // The start's answer in a form a future can hold.
    asio::awaitable<Reply> started() {
        auto starting = engine::assistance::start(road);
        co_return co_await std::move(starting);
    }
    engine::Result<nlohmann::json> run_start() {
        auto done = asio::co_spawn(io, started(), asio::use_future);
        io.restart();
        io.run();
        return *done.get();
    }
    // A previous session that ended after a helper claimed it: reportable.
    std::shared_ptr<Session> finished_session(const std::string& id) {
        engine::assistance::SessionParts parts;
        parts.local_name = std::string(64, 'e');
        parts.created = {id, "012345678", 1'700'000'600};
        parts.clock = &clock;
        auto s = std::make_shared<Session>(std::move(parts));
        account::assistance::ClaimFacts facts;
        facts.id = id;
        facts.claim_id = "claim-" + id;
        facts.helper_account = "acct-1";
        facts.helper_email = "helper@example.com";
        EXPECT_EQ(s->install_claim(facts, engine::assistance::unix_now(clock)), std::nullopt);
        s->revoke();
        s->gate().stopped();
        return s;
    }
    bool guest_folders_left() { return fs::exists(root_) && !fs::is_empty(root_); }

    base::ManualClock clock;
    engine::Engine engine{clock};
    apptest::FakeApp app;
    asio::io_context io;
    engine::assistance::StartRoad road{engine::assistance::EndRoad{engine, app, {}, {}, {}, {}, {}, {}}};
    fs::path base_;
    std::string root_;
    std::array<uint8_t, 32> public_key_{};
    std::array<uint8_t, 64> secret_key_{};

    int draws = 0;
    bool cache_ok = true, no_key = false, stop_breaks = false, main_refuses = false;
    std::optional<std::string> api_url = "http://127.0.0.1:9", identity_refused, create_failure,
                               keys_failure, close_failure, launch_failure;
    std::string name = "desk", platform;
    std::function<void()> during_create, during_keys, during_stop;
    std::vector<std::string> steps, ended_identities, folders;
    std::shared_ptr<Session> launched;
    std::vector<std::shared_ptr<Session>> ended_scoped, watched;
};

class AssistanceStart : public ::testing::Test, public Starter {};

TEST_F(AssistanceStart, StartLeavesARunningSessionThatOwnsItsIdentityAndFolder) {
    const auto reply = run_start();
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply.value()["state"], "inviting");
    EXPECT_EQ(reply.value()["id"], "asst-1");
    EXPECT_EQ(steps, (std::vector<std::string>{"identity", "create", "keys", "close views", "stop host", "launch"}));
    EXPECT_EQ(platform, "linux");

    const auto session = engine::assistance::current(engine);
    ASSERT_TRUE(session);
    EXPECT_EQ(session, launched);
    EXPECT_EQ(watched, std::vector<std::shared_ptr<Session>>{session});
    EXPECT_EQ(session->local_name(), account::assistance::hex(std::array<uint8_t, 32>{
                                         1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                         1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(session->folder(), root_ + "/" + session->local_name());
    struct stat st {};
    ASSERT_EQ(::lstat(session->folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(session->holds_identity());
    EXPECT_TRUE(ended_identities.empty());
    EXPECT_FALSE(*engine.local_preparation.lock());
    EXPECT_FALSE(engine.assistance_starting.load());
    EXPECT_TRUE(ended_scoped.empty());

    // While it runs, another start is refused and touches nothing.
    steps.clear();
    const auto again = run_start();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "assistance-busy");
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(engine::assistance::current(engine), session);
}

TEST_F(AssistanceStart, EachFailureAnswersItsTextAndUndoesWhatWasDone) {
    struct Case {
        const char* what;
        std::function<void(Starter&)> breaks;
        std::string error;
        bool identity_ended;     // the temporary identity was begun and is ended again
        int deletes;             // created assistances deleted at the service
        bool session_ended;      // the session was current and is ended through the scoped end
    };
    const Case cases[] = {
        {"identity refused", [](Starter& t) { t.identity_refused = "temporary_identity_busy"; },
         "temporary_identity_busy", false, 0, false},
        {"cache unresolvable", [](Starter& t) { t.cache_ok = false; }, "assistance-storage-unavailable",
         true, 0, false},
        {"no host key", [](Starter& t) { t.no_key = true; }, "assistance-identity-unavailable", true, 0,
         false},
        {"no service", [](Starter& t) { t.api_url.reset(); }, "assistance-unavailable", true, 0, false},
        {"name over 80 bytes", [](Starter& t) { t.name = std::string(81, 'n'); }, "bad-request", true, 0,
         false},
        {"create fails", [](Starter& t) { t.create_failure = "network"; }, "network", true, 0, false},
        {"keys fail", [](Starter& t) { t.keys_failure = "damaged"; }, "damaged", true, 1, false},
        {"a view does not close", [](Starter& t) { t.close_failure = "native-view-close-pending"; },
         "native-view-close-pending", false, 0, true},
        {"host stop lost", [](Starter& t) { t.stop_breaks = true; }, "assistance-stop-failed", false, 0,
         true},
        {"launch fails", [](Starter& t) { t.launch_failure = "the engine did not start"; },
         "the engine did not start", false, 0, true},
        {"main thread gone", [](Starter& t) { t.main_refuses = true; }, "assistance-start-failed", false,
         0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Starter t;
        c.breaks(t);
        const auto reply = t.run_start();
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), c.error);
        EXPECT_EQ(t.ended_identities.size(), c.identity_ended ? 1u : 0u);
        EXPECT_EQ(std::count(t.steps.begin(), t.steps.end(), "delete"), c.deletes);
        EXPECT_FALSE(*t.engine.local_preparation.lock());
        EXPECT_FALSE(t.engine.assistance_starting.load());
        EXPECT_TRUE(t.watched.empty());
        EXPECT_FALSE(t.launched);
        const auto session = engine::assistance::current(t.engine);
        if (c.session_ended) {
            ASSERT_TRUE(session);
            EXPECT_EQ(t.ended_scoped, std::vector<std::shared_ptr<Session>>{session});
            EXPECT_TRUE(session->holds_identity());
        } else {
            EXPECT_FALSE(session);
            EXPECT_TRUE(t.ended_scoped.empty());
            EXPECT_FALSE(t.guest_folders_left());
        }
    }
}

TEST_F(AssistanceStart, AnEndRequestedDuringTheStartCancelsItAtEachOfItsThreePoints) {
    struct Case {
        const char* what;
        std::function<void(Starter&)> arm;
        std::vector<std::string> steps;
        bool session_ended;
    };
    const auto request = [](Starter& t) {
        return std::function<void()>([&t] { t.engine.assistance_end_requested.store(true); });
    };
    const Case cases[] = {
        {"before the create",
         [](Starter& t) {
             t.road.computer_name = [&t] {
                 t.engine.assistance_end_requested.store(true);
                 return std::string("desk");
             };
         },
         {"identity"}, false},
        {"after the session is built", [&](Starter& t) { t.during_keys = request(t); },
         {"identity", "create", "keys", "delete"}, false},
        {"on the main thread", [&](Starter& t) { t.during_stop = request(t); },
         {"identity", "create", "keys", "close views", "stop host"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Starter t;
        c.arm(t);
        const auto reply = t.run_start();
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), "assistance-cancelled");
        EXPECT_EQ(t.steps, c.steps);
        EXPECT_FALSE(t.launched);
        EXPECT_FALSE(t.engine.assistance_starting.load());
        EXPECT_EQ(t.ended_scoped.size(), c.session_ended ? 1u : 0u);
        if (!c.session_ended) {
            EXPECT_FALSE(engine::assistance::current(t.engine));
            EXPECT_EQ(t.ended_identities.size(), 1u);
            EXPECT_FALSE(t.guest_folders_left());
        }
    }
}

TEST_F(AssistanceStart, ThePreviousSessionIsArchivedOnceAndAFullArchiveRefusesTheStart) {
    const auto previous = finished_session("asst-prev");
    *engine.assistance.lock() = previous;
    auto stale = finished_session("asst-stale");
    stale->set_report_deadline(1);
    {
        auto archive = engine.assistance_sessions.lock();
        archive->push_back(stale);
        for (size_t i = 0; i < engine::assistance::kArchiveCapacity - 1; ++i)
            archive->push_back(finished_session("asst-" + std::to_string(i)));
    }
    // The stale one is dropped, which leaves room for the previous one.
    ASSERT_TRUE(run_start().ok());
    {
        auto archive = engine.assistance_sessions.lock();
        EXPECT_EQ(archive->size(), engine::assistance::kArchiveCapacity);
        EXPECT_EQ(archive->back(), previous);
    }

    // The archive is full of reportable sessions and the ended current one is not in it.
    const auto running = engine::assistance::current(engine);
    running->revoke();
    running->gate().stopped();
    *engine.assistance.lock() = finished_session("asst-last");
    steps.clear();
    const auto refused = run_start();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "assistance-report-capacity");
    EXPECT_TRUE(steps.empty());
    EXPECT_FALSE(engine.assistance_starting.load());

    // An earlier session already in the archive is not added a second time.
    *engine.assistance.lock() = previous;
    const auto restarted = run_start();
    ASSERT_TRUE(restarted.ok()) << restarted.error();
    auto archive = engine.assistance_sessions.lock();
    EXPECT_EQ(std::count(archive->begin(), archive->end(), previous), 1);
}

TEST_F(AssistanceStart, ASecondStartWaitsForTheFirstAndIsThenBusy) {
    // The first start suspends at its launch until the test lets it go on.
    bool release = false;
    auto real_launch = road.launch;
    road.launch = [&](std::shared_ptr<Session> session)
        -> asio::awaitable<std::optional<std::optional<std::string>>> {
        while (!release) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        auto launching = real_launch(std::move(session));
        co_return co_await std::move(launching);
    };
    auto first = asio::co_spawn(io, started(), asio::use_future);
    auto second = asio::co_spawn(io, started(), asio::use_future);
    for (int i = 0; i < 50; ++i) io.run_one();
    EXPECT_TRUE(engine.assistance_starting.load());
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "identity"), 1);
    release = true;
    io.run();
    EXPECT_TRUE(first.get()->ok());
    const auto waited = *second.get();
    ASSERT_FALSE(waited.ok());
    EXPECT_EQ(waited.error(), "assistance-busy");
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "identity"), 1);
}

}  // namespace
