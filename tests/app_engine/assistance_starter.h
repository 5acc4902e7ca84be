/*
 * Fills the start's road with callbacks that note what they were asked and then succeed, fail or
 * throw as the fields say. A test sets the fields, calls run_start, which drives the coroutine on
 * the io context until it answers, and then reads the vectors and the engine. The callbacks read
 * the fields when called, so a change made after construction still counts. The engine, the
 * sessions, the receiver's preparation and the folders on disk are real.
 */
#pragma once
// The receiver's start on a recorded shell with the service, the host and the views stood in:
// each step is recorded, and a test may make any of them fail or ask for the end meanwhile.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app_engine/fake_app.h"
#include "engine/assistance/owned_directory.h"
#include "engine/assistance/start.h"

namespace apptest {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using account::assistance::Created;
using account::assistance::Receiver;
using engine::assistance::Session;

// One start's world; a test may make several.
struct Starter {
    Starter() {
        // sodium_init answers 1 when it has already run, as it has for a second Starter in one
        // process, so only a negative value is a failure.
        EXPECT_GE(sodium_init(), 0);
        static int made = 0;
        crypto_sign_keypair(public_key_.data(), secret_key_.data());
        // Process id, test name and counter keep the folders of several Starters apart. This needs
        // a running test: outside one, current_test_info() is null.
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
        // Each draw is one repeated byte that grows by one: all 1, then all 2. The names made from
        // it are predictable, and distinct until the byte wraps after 256 draws.
        road.random = [this] {
            std::array<uint8_t, 32> bytes{};
            bytes.fill(static_cast<uint8_t>(++draws));
            return bytes;
        };
        // The step is noted before any refusal, so a recorded identity is an attempt, not a
        // success.
        road.begin_identity = [this](const std::string& lease)
            -> account::Result<account::TemporaryAccountIdentityHandle, std::string> {
            steps.push_back("identity");
            if (identity_refused) return *identity_refused;
            return account::TemporaryAccountIdentityHandle{"lease-" + lease.substr(0, 4), std::nullopt, nullptr, 0};
        };
        // The public half of the pair whose secret half signs in prepare, so the signatures match
        // this key.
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
            // An exception, not an answer: the start has to turn it into an error text of its own.
            if (stop_breaks) throw std::runtime_error("stop job lost");
            if (during_stop) during_stop();
        };
        // The answer has two levels: an empty outer optional means the main thread never ran the
        // launch, a text inside it means the launch failed or was cancelled, and an empty inner
        // one means success. The last of the three cancel points is the flag check in here.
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
        // Only records: the session stays current and keeps its identity unless a test puts a real
        // end here.
        road.end_scoped = [this](std::shared_ptr<Session> s) { ended_scoped.push_back(s); };
        road.watch = [this](std::shared_ptr<Session> s) { watched.push_back(s); };
    }
    ~Starter() { fs::remove_all(base_); }
    // The callbacks hold this, so a copy's road would act on the original.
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
        // An io context that ran out of work stays stopped, and without this the run of a second
        // start would return at once.
        io.restart();
        io.run();
        return *done.get();
    }
    // A previous session that ended after a helper claimed it: reportable.
    std::shared_ptr<Session> finished_session(const std::string& id) {
        // No identity or folder is given to the parts, so this session leaves nothing on disk.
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
    // is_empty fails on a missing path, so existence is asked first.
    bool guest_folders_left() { return fs::exists(root_) && !fs::is_empty(root_); }

    // Declared first because the engine is built on it and sessions point to it. Members are
    // destroyed in reverse order, so the clock outlives the engine and what it holds.
    base::ManualClock clock;
    engine::Engine engine{clock};
    apptest::FakeApp app;
    asio::io_context io;
    // The constructor fills blocking, end_identity and guest_root; the other callbacks of the end
    // road stay empty here.
    engine::assistance::StartRoad road{engine::assistance::EndRoad{engine, app, {}, {}, {}, {}, {}, {}}};
    fs::path base_;
    std::string root_;
    std::array<uint8_t, 32> public_key_{};
    std::array<uint8_t, 64> secret_key_{};

    int draws = 0;
    bool cache_ok = true, no_key = false, stop_breaks = false, main_refuses = false;
    // A text is the failure the matching callback answers. api_url is the other way round: empty
    // means there is no service.
    std::optional<std::string> api_url = "http://127.0.0.1:9", identity_refused, create_failure,
                               keys_failure, close_failure, launch_failure;
    std::string name = "desk", platform;
    std::function<void()> during_create, during_keys, during_stop;
    std::vector<std::string> steps, ended_identities, folders;
    std::shared_ptr<Session> launched;
    std::vector<std::shared_ptr<Session>> ended_scoped, watched;
};

}  // namespace apptest
