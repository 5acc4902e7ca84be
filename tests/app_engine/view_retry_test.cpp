// The returning viewer's retry on real viewer contexts (their endpoints dial a rendezvous address
// where nobody answers) against a scripted account service, on virtual time: the next pair
// address and the tally's new session, the one failure it reports, and a view that went away or
// was replaced while the ticket was asked for.
#include <stdlib.h>

#include <thread>

#include "account_http/scripted_service.h"
#include "base/base64.h"
#include "base/hex.h"
#include "desk/zv_platform.h"
#include "engine/native/connect.h"
#include "engine/native/folders.h"
#include "engine/native/host_start.h"
#include "engine/native/now.h"
#include "engine/native/view_callbacks.h"
#include "engine/native/view_close.h"
#include "engine/native/view_retry.h"
#include "fake_app.h"
#include "live_view_parts.h"
#include "platform/headless/view_widget.h"
#include "platform/linux_video.h"
#include "platform/thread_executor.h"
#include "support/manual_timer.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;

// Each test opens a view with connect_native, changes the scripted ticket answer, then drives the
// retry: either by reporting status 8 through view_status, which reaches retry_pair through the
// services hook, or by calling retry_pair directly. The outcome is read from the requests the
// service saw, the session held by the view's tally, and the progress objects collected under a
// mutex. open() forgets the connect's own requests, so later counts cover the retry alone.
// TearDown has to wind the views down on virtual time before the main thread may end.
constexpr char kTicket[] = "POST /v1/sessions";
constexpr char kOtherComputer[] = "адрес пары привёл на другой компьютер";
// 64 hex digits are 32 bytes each. open() hands these strings to the engine and pair_addresses()
// parses the same ones, so both sides derive addresses from one pair.
const std::string kSecret(64, 'a');
const std::string kHostKey(64, 'b');

// Only the session id varies between replies, so the session in a view's tally tells which reply
// was taken up.
json ticket_reply(const std::string& id) {
    return {{"session_id", id},
            {"net_ticket", base::to_base64(std::vector<uint8_t>(32, 7))},
            {"relay_ok", true}};
}

class ViewRetry : public test_support::ScriptedService {
  protected:
    void SetUp() override {
        ScriptedService::SetUp();
        sign_in();
        setenv("BRELLIX_RV", "127.0.0.1:9", 1);
        // The fixture keeps owning client_, hence the deleter that does nothing. A null pointer
        // plays the signed-out state, and the flag is read at each call, so a test can sign out
        // with a view already open.
        services->account_client = [this]() -> std::shared_ptr<account::Client> {
            if (signed_out) return nullptr;
            return std::shared_ptr<account::Client>(client_.get(), [](account::Client*) {});
        };
        services->timer = &timer;
        // Runs the retry in place rather than on another thread. The tests count requests right
        // after view_status returns, without waiting.
        services->retry_pair = [this](const std::string& id, uint8_t n) {
            engine::retry_pair(binding, id, n);
        };
        desk::zv_use_platform(apptest::headless_view_platform(executor));
        main_ = std::thread([this] { executor.run_main(); });
        answer(kTicket, 200, ticket_reply("5e55-01"));
    }
    void TearDown() override {
        engine::stop(binding);
        // Closing may wait on the manual timer, which moves only when advanced: each real
        // millisecond gives it one virtual second. The limit of ten real seconds turns a view that
        // does not end into a failed expectation below instead of a hang.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((!engine.closing_views.lock()->empty() || engine.view_threads.load() > 0) &&
               std::chrono::steady_clock::now() < limit) {
            timer.advance_us(1'000'000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(engine.view_threads.load(), 0u);
        // The main thread keeps serving the executor until the views have wound down. It must be
        // joined before the fixture goes, because destroying a joinable std::thread terminates the
        // process.
        executor.quit_main();
        main_.join();
        ScriptedService::TearDown();
    }

    // A view opened by the pair (or without one), recording its progress objects.
    std::shared_ptr<engine::ViewShared> open(
        bool pair = true, bool agent = false,
        std::shared_ptr<const engine::HelperClaim> claim = {}) {
        engine::ConnectRequest r;
        r.address = "123456789";
        if (pair) r.pair = engine::PairArg{kSecret, kHostKey};
        if (agent) r.agent = "claude";
        r.claim = std::move(claim);
        // Progress may arrive on a thread other than the test's, so the list is guarded. The
        // callback holds a bare pointer to the fixture, one more reason for TearDown to wait for
        // the view threads.
        r.progress = [this](const json& p) {
            std::lock_guard hold(mutex_);
            progress_.push_back(p);
        };
        auto id = engine::connect_native(binding, std::move(r));
        EXPECT_TRUE(id.ok()) << (id.ok() ? "" : id.error());
        // A null result makes the caller's ASSERT_TRUE end the test, which an ASSERT in here could
        // not do.
        if (!id) return nullptr;
        clear_seen();
        // The returned pointer shares ownership, so a test can still read the tally after the view
        // has been closed and dropped from the map.
        return engine.views.lock()->at(id.value()).shared;
    }
    // The failures with the reason (the endpoint's own statuses come meanwhile).
    int failures(const std::string& reason) {
        std::lock_guard hold(mutex_);
        return static_cast<int>(
            std::count_if(progress_.begin(), progress_.end(), [&](const json& p) {
                // The state is tested first, so the reason is looked up only in failed objects.
                // The objects are const here, and [] on a const json requires the key to exist.
                return p["state"] == "failed" && p["detail"]["reason"] == reason;
            }));
    }
    // The retry's failure objects so far, exactly as it sends them 2.5 s into the view.
    int service_failures() {
        // Compared as whole objects: an extra or missing field, or another attempt number, does
        // not count. 2500 ms is the 2'500'000 µs that the failure test advances before its retry.
        const json expected = {{"attempt", 1},
                               {"detail", {{"reason", "service"}}},
                               {"path", nullptr},
                               {"state", "failed"},
                               {"t_mono_ms", 2500}};
        std::lock_guard hold(mutex_);
        return static_cast<int>(std::count(progress_.begin(), progress_.end(), expected));
    }
    void clear_progress() {
        std::lock_guard hold(mutex_);
        progress_.clear();
    }
    // Another account signed in under a new identity generation.
    void sign_in_anew(const std::string& account) {
        const json me = {{"id", account},
                         {"email", account + "@example.org"},
                         {"name", account},
                         {"initials", "A"},
                         {"address_book", "locked"}};
        const json tokens = {{"access_token", "a-" + account},
                             {"refresh_token", "r-" + account},
                             {"expires_in", 900u},
                             {"me", me}};
        // Commits at the current epoch. The dereference needs tokens that read_tokens accepts, so
        // the fields above must stay complete. A failed ASSERT leaves only this helper, and the
        // calling test runs on.
        ASSERT_TRUE(client_
                        ->commit_at(client_->identity_epoch().value(),
                                    std::move(*account::read_tokens(tokens)))
                        .ok());
    }
    // The viewer's key, as the connect will read it.
    std::array<uint8_t, 32> viewer_key() {
        std::array<uint8_t, 32> key{};
        const auto folder = engine::state_dir(app.folders(), "viewer");
        EXPECT_EQ(zn_identity_public(folder.value().c_str(), key.data()), 0);
        return key;
    }
    // The pair's address at this minute (or the next, when the minute turns meanwhile).
    static std::vector<std::string> pair_addresses(uint8_t index) {
        auto pair = dial::Pair::from_hex(kSecret, kHostKey);
        std::vector<std::string> out;
        const uint32_t minute = dial::unix_minute(engine::unix_now());
        for (uint32_t m : {minute, minute + 1})
            out.push_back(std::to_string(*dial::host_id("", &pair->secret, m, index)));
        return out;
    }

    test_support::TempDir dir_{"halvane-viewretry"};
    test_support::ManualTimer timer{clock_};
    platform::ThreadExecutor executor;
    apptest::MainApp app{executor, apptest::folders_under(dir_.path())};
    engine::Engine engine{clock_};
    std::shared_ptr<engine::Services> services = std::make_shared<engine::Services>();
    // Members are built in the order written: the app needs the executor and the folder, and the
    // binding refers to the app, engine and services, so it comes last.
    engine::Binding binding{app, engine, services};
    bool signed_out = false;

  private:
    std::thread main_;
    std::mutex mutex_;
    std::vector<json> progress_;
};

// Status 8 raises the retry count to 1 and then 2, and each time one ticket is requested for the
// pair address whose index equals that count. A third status 8 ends the attempts with pair_gone.
TEST_F(ViewRetry, TheOtherComputerStatusDialsTheNextPairAddressUnderANewSession) {
    const auto shared = open();
    ASSERT_TRUE(shared);
    answer(kTicket, 200, ticket_reply("5e55-r1"));
    for (uint8_t retry : {1, 2}) {
        SCOPED_TRACE(retry);
        clear_seen();
        engine::view_status(shared.get(), 8, kOtherComputer);
        EXPECT_EQ(shared->retries.load(), retry);
        // An ASSERT, because the body read next exists only if a request was made.
        ASSERT_EQ(count(kTicket), 1);
        const json body = last_body(kTicket);
        const auto addresses = pair_addresses(retry);
        EXPECT_NE(std::find(addresses.begin(), addresses.end(), body["host_id"]), addresses.end());
        EXPECT_TRUE(body.contains("dev_pk"));
        EXPECT_FALSE(body.contains("agent"));
        EXPECT_EQ(shared->tally.lock()->session(), "5e55-r1");
        EXPECT_EQ(failures("pair_gone") + service_failures(), 0);
    }
    // The third time the pair is taken for gone, without a request.
    clear_seen();
    engine::view_status(shared.get(), 8, kOtherComputer);
    EXPECT_EQ(count(kTicket), 0);
    EXPECT_EQ(failures("pair_gone"), 1);
}

TEST_F(ViewRetry, AViewOpenedWithoutAPairStartsNoRetry) {
    const auto shared = open(false);
    ASSERT_TRUE(shared);
    engine::view_status(shared.get(), 8, kOtherComputer);
    EXPECT_EQ(shared->retries.load(), 0);
    // Calls the step directly, past the check that kept the counter at 0 above. The one timeout
    // below is counted after both calls, so they report it once between them.
    engine::retry_pair(binding, shared->view_id, 1);  // even asked for, it ends at once
    EXPECT_EQ(count(kTicket), 0);
    EXPECT_EQ(failures("timeout"), 1);  // what the step makes of it without a pair
    EXPECT_EQ(service_failures(), 0);
}

TEST_F(ViewRetry, AFailedRetrySendsOneServiceFailure) {
    struct Case {
        const char* name;
        int ticket_status;
        bool claim;
        // Runs after the view has opened and before its retry, so the connect succeeds and only
        // the retry meets the changed key or account.
        std::function<void(apptest::KeyClaim&)> meanwhile;
    };
    // The first two cases fail at the ticket request. In the other two the service answers 200 and
    // the retry must still refuse the ticket.
    const Case cases[] = {
        {"ticket refused", 403, false, nullptr},
        {"ticket unreachable", 503, false, nullptr},
        {"claim for another key", 200, true, [](apptest::KeyClaim& c) { c.key[0] ^= 1; }},
        {"identity changed", 200, false, [this](apptest::KeyClaim&) { sign_in_anew("acct-2"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the fixture's own account, whatever an earlier one signed in.
        sign_in();
        // The names begin with t, c or i, so the connect's session can be 5e55-t but not 5e55-r,
        // the one the tally must not take over below.
        answer(kTicket, 200, ticket_reply(std::string("5e55-") + c.name[0]));
        // The claim starts out with the viewer's real key, which lets the connect through;
        // flipping one bit later makes it a claim for another key.
        auto claim = std::make_shared<apptest::KeyClaim>(viewer_key());
        const auto shared = open(true, false, c.claim ? claim : nullptr);
        ASSERT_TRUE(shared);
        answer(kTicket, c.ticket_status, c.ticket_status == 200 ? ticket_reply("5e55-r") : json());
        if (c.meanwhile) c.meanwhile(*claim);
        timer.advance_us(2'500'000);
        engine::retry_pair(binding, shared->view_id, 1);
        EXPECT_EQ(service_failures(), 1);
        EXPECT_NE(shared->tally.lock()->session(), "5e55-r");
        EXPECT_EQ(engine::assistance::close_view_id(binding, shared->view_id, nullptr),
                  std::nullopt);
        // All views of this test record into one list. Without clearing it, the second case would
        // count two failures.
        clear_progress();
    }
}

TEST_F(ViewRetry, AnUnreachableServiceIsAskedOnceMoreWithoutTheKeyOnlyForAPerson) {
    for (const bool agent : {false, true}) {
        SCOPED_TRACE(agent);
        answer(kTicket, 200, ticket_reply(agent ? "5e55-a" : "5e55-p"));
        const auto shared = open(true, agent);
        ASSERT_TRUE(shared);
        answer(kTicket, 503);
        engine::retry_pair(binding, shared->view_id, 1);
        // A person's view asks twice, first with dev_pk and then without; an agent's view asks
        // once and gives up.
        ASSERT_EQ(count(kTicket), agent ? 1 : 2);
        EXPECT_TRUE(seen().front().body.contains("dev_pk"));
        EXPECT_EQ(seen().front().body.contains("agent"), agent);
        // For an agent the condition is false whatever the body holds: its only request is the
        // first one, which carries the key.
        EXPECT_FALSE(last_body(kTicket).contains("dev_pk") && !agent);
        EXPECT_EQ(engine::assistance::close_view_id(binding, shared->view_id, nullptr),
                  std::nullopt);
    }
}

TEST_F(ViewRetry, AViewClosedOrReplacedWhileTheTicketIsAskedForGetsNothing) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced);
        answer(kTicket, 200, ticket_reply("5e55-01"));
        const auto shared = open();
        ASSERT_TRUE(shared);
        std::shared_ptr<engine::ViewShared> stand_in;
        // The handler runs while retry_pair is still waiting for this reply, so the view changes
        // exactly between the request and the use of the ticket.
        on(kTicket, [&](const httplib::Request&, httplib::Response& res) {
            if (replaced) {
                engine::ViewStart start;
                start.view_id = shared->view_id;
                stand_in = std::make_shared<engine::ViewShared>(app, services, std::move(start));
                engine.views.lock()->at(shared->view_id).shared = stand_in;
            } else {
                EXPECT_EQ(engine::assistance::close_view_id(binding, shared->view_id, nullptr),
                          std::nullopt);
            }
            reply(res, 200, ticket_reply("5e55-r"));
        });
        engine::retry_pair(binding, shared->view_id, 1);
        EXPECT_EQ(count(kTicket), 1);
        EXPECT_EQ(service_failures(), 0);
        EXPECT_EQ(shared->tally.lock()->session(), "5e55-01");
        if (replaced) {
            engine.views.lock()->at(shared->view_id).shared = shared;
            EXPECT_EQ(engine::assistance::close_view_id(binding, shared->view_id, nullptr),
                      std::nullopt);
        }
    }
}

TEST_F(ViewRetry, WithoutAnAccountNothingIsAsked) {
    const auto shared = open();
    ASSERT_TRUE(shared);
    // Set after open(), so the connect got a real client and the retry gets none. The second call
    // covers an id that is not in the map.
    signed_out = true;
    engine::retry_pair(binding, shared->view_id, 1);
    engine::retry_pair(binding, "no-such-view", 1);
    EXPECT_EQ(count(kTicket), 0);
    EXPECT_EQ(service_failures(), 0);
}

}  // namespace
