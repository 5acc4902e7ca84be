// The client's token store, refresh and identity generations against a scripted service on
// loopback, on virtual time.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "account/client.h"
#include "account/memory_secrets.h"

namespace {

using account::Client;
using account::Failure;
using account::Tokens;
using nlohmann::json;

json me_json(const std::string& id) {
    return {{"id", id}, {"email", id + "@example.org"}, {"name", id}, {"initials", "A"}, {"address_book", "locked"}};
}

// The refresh token is built from the access token: "shared" gives "r-shared". The value left in
// the store therefore tells which reply the client kept.
json tokens_json(const std::string& id, const std::string& access, uint64_t expires_in = 900) {
    return {{"access_token", access}, {"refresh_token", "r-" + access}, {"expires_in", expires_in}, {"me", me_json(id)}};
}

// The result of read_tokens is dereferenced without a check, so pass only a complete reply such as
// tokens_json builds.
Tokens tokens_of(const json& value) { return std::move(*account::read_tokens(value)); }

// Runs a real Client against an HTTP server in the same process. The handlers run on the server's
// own threads, which is why the counters are atomic. Time moves only when a test advances clock_,
// so token expiry does not depend on how fast a test runs.
class ClientTest : public ::testing::Test {
  protected:
    // The order matters: binding yields the port, the handlers are in place before the accept loop
    // starts, and the client comes last because its base address contains the port.
    void SetUp() override {
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        // on_refresh is looked up on each request, so a test can replace it after SetUp. The count
        // goes up first, which makes the default reply to the first refresh carry "a-1".
        server_.Post("/v1/auth/refresh", [this](const httplib::Request& req, httplib::Response& res) {
            ++refreshes_;
            on_refresh(req, res);
        });
        // Confirms whatever token it is sent and answers for account_. A test that cares which
        // token came reads last_auth_.
        server_.Get("/v1/me", [this](const httplib::Request& req, httplib::Response& res) {
            ++confirmations_;
            last_auth_ = req.get_header_value("Authorization");
            res.set_content(me_json(account_).dump(), "application/json");
        });
        server_.Post("/v1/auth/logout", [this](const httplib::Request&, httplib::Response& res) {
            ++logouts_;
            res.status = 204;
        });
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the accept loop runs would be lost, and the loop would never end.
        while (!server_.is_running()) std::this_thread::yield();
        // The raw pointer is taken before ownership moves into the client. It lets a test plant,
        // erase and inspect stored items without going through the client.
        auto owned = std::make_unique<test_support::MemorySecrets>();
        secrets_ = owned.get();
        auto made = Client::make("http://127.0.0.1:" + std::to_string(port_) + "/", std::move(owned), "2.0", clock_);
        ASSERT_TRUE(made.ok());
        client_ = std::move(made).value();
    }
    // stop() makes listen_after_bind() return, and only then can join() finish. Without the join,
    // destroying the still joinable thread would terminate the program.
    void TearDown() override {
        server_.stop();
        thread_.join();
    }
    // Leaves the store as an earlier sign-in would: a refresh token and its owner, but no access
    // token in memory. The next token_at has to refresh.
    void store_sign_in(const std::string& id = "acct-1") {
        secrets_->items["account-refresh-token"] = "r-0";
        secrets_->items["account-refresh-owner"] = id;
    }

    // The default reply. The lambda is created before the members below it are constructed, which
    // works because it reads them only when a request arrives.
    std::function<void(const httplib::Request&, httplib::Response&)> on_refresh =
        [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(tokens_json(account_, "a-" + std::to_string(refreshes_.load())).dump(), "application/json");
        };
    std::string account_ = "acct-1";
    std::atomic<int> refreshes_{0}, confirmations_{0}, logouts_{0};
    std::string last_auth_;
    base::ManualClock clock_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // Points into the store that client_ owns, so it is valid only as long as client_ is.
    test_support::MemorySecrets* secrets_ = nullptr;
    // Declared last and so destroyed first, while the clock it was given still exists.
    std::unique_ptr<Client> client_;
};

// One caller refreshes while the others wait for it. Each waiting caller then confirms the new
// token with GET /v1/me instead of spending the refresh token again: five callers make one refresh
// and four confirmations.
TEST_F(ClientTest, ConcurrentCallersShareOneRefresh) {
    store_sign_in();
    on_refresh = [this](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the others queue meanwhile
        res.set_content(tokens_json(account_, "shared").dump(), "application/json");
    };
    constexpr int kCallers = 5;
    // Sized before the threads start, so each one writes its own element and the vector never
    // moves under them.
    std::vector<std::string> got(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            // A new client is at generation 0, so this is the current one.
            auto token = client_->token_at(0);
            // A failure is folded into the text, so the comparison below prints its code instead
            // of an empty token.
            got[i] = token.ok() ? token.value() : "failed:" + token.error().code;
        });
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(refreshes_, 1);
    EXPECT_EQ(confirmations_, kCallers - 1);
    for (const auto& token : got) EXPECT_EQ(token, "shared");
    EXPECT_EQ(secrets_->items["account-refresh-token"], "r-shared");
    EXPECT_EQ(last_auth_, "DPoP shared");
}

// Only a 401 whose type is "unauthorized" deletes the refresh token. The same type under a 503
// counts as "network", a rejected proof keeps the token, and a good reply for another account is
// "damaged". The owner entry survives every case.
TEST_F(ClientTest, RefusalsOfTheRefreshToken) {
    struct Case {
        int status;
        std::string body;
        std::string code;
        bool token_kept;
    };
    for (const Case& c : {Case{401, R"({"type":"unauthorized"})", "unauthorized", false},
                          Case{401, R"({"type":"invalid-proof"})", "invalid-proof", true},
                          Case{503, R"({"type":"unauthorized"})", "network", true},
                          Case{200, tokens_json("acct-2", "x").dump(), "damaged", true},
                          Case{200, R"({"access_token":"x"})", "network", true}}) {
        // Stored again each round because the first case deletes the token.
        store_sign_in();
        // The handler refers to this round's c, so the next round must replace it before making a
        // request.
        on_refresh = [&](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, "application/json");
        };
        auto token = client_->token_at(0);
        ASSERT_FALSE(token.ok()) << c.body;
        EXPECT_EQ(token.error().code, c.code) << c.body;
        EXPECT_EQ(secrets_->items.count("account-refresh-token"), c.token_kept ? 1u : 0u) << c.body;
        EXPECT_EQ(secrets_->items.count("account-refresh-owner"), 1u) << c.body;
    }
}

// A store that can't be read is not the same as an empty one. Treating it as signed out, or
// deleting on it, would lose a session that is still good, so the failure is reported as "network"
// and no request is made.
TEST_F(ClientTest, KeychainFailureDuringRefreshDeletesNothing) {
    store_sign_in();
    secrets_->read_failure = "locked";
    auto token = client_->token_at(0);
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error().code, "network");
    EXPECT_EQ(refreshes_, 0);
    EXPECT_EQ(secrets_->items.count("account-refresh-token"), 1u);
}

// The handler signs out from inside the request, so the reply arrives for generation 0 when the
// client is already at 1. forget() must not wait for a refresh in flight, or this handler would
// never answer.
TEST_F(ClientTest, SignOutDuringTheRefreshDropsItsReply) {
    store_sign_in();
    on_refresh = [this](const httplib::Request&, httplib::Response& res) {
        client_->forget();
        res.set_content(tokens_json(account_, "late").dump(), "application/json");
    };
    auto token = client_->token_at(0);
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error().code, "unauthorized");
    // A late write of "r-late" would bring the session back after the sign-out.
    EXPECT_EQ(secrets_->items.count("account-refresh-token"), 0u);
    EXPECT_FALSE(client_->access_token());
    EXPECT_EQ(client_->book_generation(), 1u);
}

TEST_F(ClientTest, MeConfirmsThenRefreshes) {
    auto none = client_->me();
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value());  // signed out: nothing stored, nothing sent
    EXPECT_EQ(refreshes_, 0);
    store_sign_in();
    auto me = client_->me();
    // Both parts are needed: a result that is ok but holds no user means signed out, as in the
    // first call.
    ASSERT_TRUE(me.ok() && me.value());
    EXPECT_EQ(me.value()->id, "acct-1");
    EXPECT_EQ(refreshes_, 1);
    auto again = client_->me();
    ASSERT_TRUE(again.ok() && again.value());
    // The totals cover both signed-in calls: together they cost one confirmation and one refresh.
    EXPECT_EQ(confirmations_, 1);
    EXPECT_EQ(refreshes_, 1);
}

// Thirty seconds come off expires_in: 30 leaves nothing, 31 leaves one second, and 0 must not wrap
// round to a huge lifetime. UINT64_MAX checks that converting to the clock's unit does not
// overflow into the past.
TEST_F(ClientTest, LifetimeLosesThirtySecondsAndNeverOverflows) {
    struct Case {
        uint64_t expires_in;
        bool valid_now;
        bool valid_after_1s;
    };
    for (const Case& c : {Case{0, false, false}, Case{30, false, false}, Case{31, true, false},
                          Case{900, true, true}, Case{UINT64_MAX, true, true}}) {
        // Drops the previous round's token, so the result belongs to this case alone.
        client_->forget();
        ASSERT_TRUE(client_->keep_tokens(tokens_of(tokens_json("acct-1", "a", c.expires_in))).ok());
        EXPECT_EQ(client_->access_token().has_value(), c.valid_now) << c.expires_in;
        // Exactly one second. With 31 the token ends at this very moment, so a token at its expiry
        // time already counts as expired.
        clock_.advance_us(1'000'000);
        EXPECT_EQ(client_->access_token().has_value(), c.valid_after_1s) << c.expires_in;
    }
}

// While a guard is held the generation can't change, so forget() blocks. Once it is released, the
// sign-out moves the generation from 0 to 1 and every call made for 0 is refused.
TEST_F(ClientTest, GenerationGuard) {
    // This guard lives in a temporary and is gone at the end of the statement. One kept longer
    // would hold up the sign-out below.
    ASSERT_TRUE(client_->book_generation_guard(0).ok());
    {
        auto guard = client_->book_generation_guard(0);
        ASSERT_TRUE(guard.ok());
        std::atomic<bool> signed_out{false};
        std::thread sign_out([&] {
            client_->forget();
            signed_out = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(signed_out);  // waits for the guard
        // Released before the join: the thread is waiting for this guard, so joining first would
        // never return.
        guard.value().unlock();
        sign_out.join();
    }
    EXPECT_EQ(client_->book_generation_guard(0).error().code, "unauthorized");
    EXPECT_TRUE(client_->book_generation_guard(1).ok());
    auto stale = client_->keep_at(0, tokens_of(tokens_json("acct-1", "a")));
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(stale.error().code, "unauthorized");
    EXPECT_EQ(secrets_->items.count("account-refresh-token"), 0u);
    // Both stale calls are refused alike, and together they cause one logout request.
    auto committed = client_->commit_at(0, tokens_of(tokens_json("acct-1", "a")));
    EXPECT_EQ(committed.error().code, "unauthorized");
    EXPECT_EQ(logouts_, 1);  // the new tokens are given back
    ASSERT_TRUE(client_->commit_at(1, tokens_of(tokens_json("acct-1", "a"))).ok());
    // A successful commit starts a new generation as well, here from 1 to 2.
    EXPECT_EQ(client_->book_generation(), 2u);
    EXPECT_TRUE(client_->signed_in());
}

// A name may have 1 to 256 characters, and a refused one leaves the generation alone. Beginning
// and ending each raise it by one, and in between the calls for a real account answer "busy".
TEST_F(ClientTest, TemporaryIdentity) {
    EXPECT_EQ(client_->begin_temporary_identity("").error().code, "bad-request");
    EXPECT_EQ(client_->begin_temporary_identity(std::string(257, 'x')).error().code, "bad-request");
    EXPECT_EQ(client_->book_generation(), 0u);
    auto handle = client_->begin_temporary_identity(std::string(256, 'x'));
    ASSERT_TRUE(handle.ok());
    EXPECT_EQ(client_->begin_temporary_identity("y").error().code, "busy");
    EXPECT_EQ(client_->identity_epoch().error().code, "busy");
    // 1 is the current generation here, so "busy" can only come from the temporary identity and
    // not from a stale number.
    EXPECT_EQ(client_->book_generation_guard(1).error().code, "busy");
    EXPECT_EQ(client_->token_at(1).error().code, "busy");
    EXPECT_EQ(client_->me().error().code, "busy");
    EXPECT_EQ(client_->keep_tokens(tokens_of(tokens_json("acct-1", "a"))).error().code, "busy");
    EXPECT_FALSE(client_->signed_in());
    EXPECT_EQ(client_->book_generation(), 1u);
    // A handle from another instance is refused and ends nothing, since the genuine handle still
    // works on the next call.
    account::TemporaryIdentityHandle other = handle.value();
    other.instance_id = "another run";
    EXPECT_EQ(client_->end_temporary_identity(other)->code, "unauthorized");
    EXPECT_FALSE(client_->end_temporary_identity(handle.value()));
    // A handle ends its identity once; using it again is refused and does not raise the generation
    // a second time.
    EXPECT_EQ(client_->end_temporary_identity(handle.value())->code, "unauthorized");
    EXPECT_EQ(client_->book_generation(), 2u);
    EXPECT_EQ(client_->book_generation_guard(0).error().code, "unauthorized");

    // Not while signed in, nor while a refused sign-in still leaves its traces in memory.
    ASSERT_TRUE(client_->keep_at(2, tokens_of(tokens_json("acct-1", "a"))).ok());
    EXPECT_EQ(client_->begin_temporary_identity("z").error().code, "busy");
    // Erased directly in the store, so the client's state in memory is all that is left to give
    // "busy". forget() clears that too.
    secrets_->items.erase("account-refresh-token");
    EXPECT_EQ(client_->begin_temporary_identity("z").error().code, "busy");
    client_->forget();
    EXPECT_TRUE(client_->begin_temporary_identity("z").ok());
}

TEST_F(ClientTest, DeviceAndUserAgent) {
    const auto device = client_->device();
    EXPECT_EQ(device["platform"], "linux");
    // 32 key bytes in base64 with padding: eleven groups of four characters make 44.
    EXPECT_EQ(device["wrap_key"].get<std::string>().size(), 44u);
    EXPECT_EQ(client_->api().user_agent(), "Halvane/2.0 (linux; x86_64)");
    EXPECT_EQ(client_->instance_id().size(), 32u);
}

// An identity is taken once and checked again when a step is to run. A step under another
// instance's identity, or after a sign-out, must not start, which the run count shows at the end.
TEST_F(ClientTest, NativeIdentityIsRecheckedAroundTheStep) {
    EXPECT_EQ(client_->native_identity().error().code, "unauthorized");  // signed out
    ASSERT_TRUE(client_->keep_at(0, tokens_of(tokens_json("acct-1", "a"))).ok());
    auto identity = client_->native_identity();
    ASSERT_TRUE(identity.ok());
    EXPECT_EQ(identity.value().account, "acct-1");
    EXPECT_EQ(client_->native_identity_for("acct-2").error().code, "unauthorized");
    int runs = 0;
    // An empty result means success; a string is the step's failure.
    auto step = [&]() -> std::optional<std::string> {
        ++runs;
        return std::nullopt;
    };
    EXPECT_FALSE(client_->with_native_identity(identity.value(), step));
    // The step's own text "boom" is not passed on; the caller gets the general code "network".
    EXPECT_EQ(client_->with_native_identity(identity.value(), [] { return std::optional<std::string>("boom"); })->code,
              "network");
    account::NativeIdentity foreign = identity.value();
    foreign.instance_id = "x";
    EXPECT_EQ(client_->with_native_identity(foreign, step)->code, "unauthorized");
    using Outcome = account::Result<int, std::string>;
    const std::function<Outcome()> seven = [] { return Outcome(7); };
    EXPECT_EQ(client_->with_native_account<int>("acct-1", seven).value(), 7);
    secrets_->read_failure = "locked";
    // With the read failure set, a lookup in the store would have given "locked", as the next call
    // does. "unauthorized" shows that the empty account was refused before it.
    EXPECT_EQ(client_->with_native_account<int>("", seven).error(), "unauthorized");  // store not asked
    EXPECT_EQ(client_->with_native_account<int>("acct-1", seven).error(), "locked");
    secrets_->read_failure.reset();
    client_->forget();
    EXPECT_EQ(client_->with_native_identity(identity.value(), step)->code, "unauthorized");
    // Only the first call got as far as this step; the other two were refused before it.
    EXPECT_EQ(runs, 1);
}

}  // namespace
