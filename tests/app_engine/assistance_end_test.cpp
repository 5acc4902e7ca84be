// The end of an assistance on virtual time with a recorded shell: the roads' scope and variant,
// each failing step and what it leaves, a later end's retry, and the state object and pill lease
// as the engine answers them.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app_engine/fake_app.h"
#include "engine/assistance/end.h"
#include "engine/assistance/owned_directory.h"
#include "engine/native/assistance.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using engine::assistance::EndVariant;
using engine::assistance::Phase;
using engine::assistance::Session;

// Holds an engine with one installed session and a road whose callbacks record what the end asks
// of its surroundings. The tests steer failures through stop_breaks, identity_failure or a
// replaced callback, then read the records.
class AssistanceEnd : public ::testing::Test {
  public:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        // The process id and the test's name keep parallel runs apart. Whatever an earlier process
        // with the same id left behind is removed first.
        base_ = fs::temp_directory_path() /
                ("assistance-end-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base_);
        root_ = (base_ / "temporary-assistance").string();
        session = make_session(std::string(64, 'd'));
        *engine.assistance.lock() = session;
        // Runs the step in place instead of on another thread. With stop_breaks set it throws
        // before the step runs, so the step's work is not done and the exception reaches whoever
        // awaits it.
        road.blocking = [this](std::function<std::optional<std::string>()> step)
            -> asio::awaitable<std::optional<std::string>> {
            if (stop_breaks) throw std::runtime_error("stop task lost");
            co_return step();
        };
        // Steps are only collected, not run, so the tests can count them and see that an end
        // completes without waiting for them.
        road.background = [this](std::function<void()> step) { background.push_back(std::move(step)); };
        road.hide_pill = [this](const std::string& id) { hidden_pills.push_back(id); };
        road.hide_main = [this] { ++main_hidden; };
        road.end_identity = [this](const account::TemporaryAccountIdentityHandle& h)
            -> std::optional<std::string> {
            // A refusal returns before anything is recorded, so ended_identities lists successful
            // ends only.
            if (identity_failure) return identity_failure;
            ended_identities.push_back(h.session);
            return std::nullopt;
        };
        road.guest_root = [this] { return std::optional<std::string>(root_); };
    }
    void TearDown() override { fs::remove_all(base_); }

    // Builds a session with a real folder and an identity file in it, so that removal has
    // something to delete. The ids use the first four characters of the name: 64 times "d" gives
    // "asst-dddd" and "temp-dddd". The session is not installed in the engine; the caller does
    // that.
    std::shared_ptr<Session> make_session(const std::string& name) {
        std::string folder;
        EXPECT_EQ(engine::assistance::owned_directory::create(root_, name, folder), std::nullopt);
        std::ofstream(folder + "/identity") << "key";
        engine::assistance::SessionParts parts;
        parts.local_name = name;
        parts.created = {"asst-" + name.substr(0, 4), "012345678", 1'700'000'600};
        parts.folder = folder;
        parts.clock = &clock;
        auto s = std::make_shared<Session>(std::move(parts));
        s->hold_identity({"temp-" + name.substr(0, 4), std::nullopt, nullptr, 0});
        return s;
    }

    // Drives the coroutine to its end on the calling thread. A null session means whichever one
    // the engine holds. The future passes on the returned error, or rethrows an exception that
    // escaped.
    std::optional<std::string> run_end(std::shared_ptr<Session> scoped,
                                       EndVariant variant = EndVariant::plain) {
        auto done = asio::co_spawn(io, engine::assistance::end(road, std::move(scoped), variant),
                                   asio::use_future);
        // An io_context that has run out of work stays stopped, and a later run() would return
        // without doing anything. The restart lets one test end several times.
        io.restart();
        io.run();
        return done.get();
    }
    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (const auto& [name, payload] : app.recorded_events()) names.push_back(name);
        return names;
    }
    // Installs a helper's claim on the session. The claim id and account used here are the ones
    // that a later approval and activation must name.
    void claim(Session& s) {
        account::assistance::ClaimFacts facts;
        facts.id = s.id();
        facts.claim_id = "claim-1";
        facts.helper_account = "acct-42";
        facts.helper_email = "helper@example.com";
        ASSERT_EQ(s.install_claim(facts, engine::assistance::unix_now(clock)), std::nullopt);
    }

    base::ManualClock clock;
    engine::Engine engine{clock};
    apptest::FakeApp app;
    asio::io_context io;
    // The callbacks start empty and are filled in SetUp, before any test can start an end.
    engine::assistance::EndRoad road{engine, app, {}, {}, {}, {}, {}, {}};
    std::shared_ptr<Session> session;
    fs::path base_;
    std::string root_;
    bool stop_breaks = false;
    std::optional<std::string> identity_failure;
    std::vector<std::function<void()>> background;
    std::vector<std::string> hidden_pills, ended_identities;
    int main_hidden = 0;
};

// The whole effect of a successful end: the folder is gone, and the identity and the pill are each
// released once. The main window stays, because nobody asked for it to close.
TEST_F(AssistanceEnd, PlainEndStopsRemovesEndsAndTells) {
    claim(*session);
    EXPECT_EQ(run_end(nullptr), std::nullopt);
    EXPECT_EQ(session->phase(), Phase::ended);
    EXPECT_FALSE(fs::exists(session->folder()));
    EXPECT_EQ(ended_identities, std::vector<std::string>{"temp-dddd"});
    EXPECT_EQ(hidden_pills, std::vector<std::string>{"asst-dddd"});
    EXPECT_EQ(main_hidden, 0);
    // The order is part of the check: the host's event comes first, then the state of the
    // assistance.
    EXPECT_EQ(event_names(), (std::vector<std::string>{"engine-host", "assistance-state"}));
    const auto events = app.recorded_events();
    EXPECT_EQ(events[0].second["assistance_id"], "asst-dddd");
    EXPECT_EQ(events[0].second["online"], false);
    EXPECT_EQ(events[0].second["incoming_mode"], "on-request");
    EXPECT_EQ(events[1].second["state"], "ended");
    EXPECT_EQ(events[1].second["report_available"], true);
    EXPECT_EQ(background.size(), 1u);
    EXPECT_TRUE(engine.assistance_end_requested.load());
    EXPECT_EQ(engine::assistance::status(engine)["state"], "ended");
}

// What is left shows the order of the steps. A lost stop task leaves the folder, so stopping comes
// before removal. A refused identity end finds the folder already gone, so removal comes before
// the identity.
TEST_F(AssistanceEnd, FailingStepsLeaveTheSessionEndingForALaterEnd) {
    struct Case {
        const char* what;
        std::function<void(AssistanceEnd&)> breaks;
        std::string error;
        bool folder_left;
    };
    const Case cases[] = {
        {"stop task lost", [](AssistanceEnd& t) { t.stop_breaks = true; }, "assistance-stop-failed", true},
        {"identity end refused",
         [](AssistanceEnd& t) { t.identity_failure = "storage-unavailable"; }, "storage-unavailable",
         false},
        {"cache unresolvable",
         [](AssistanceEnd& t) { t.road.guest_root = [] { return std::optional<std::string>(); }; },
         "assistance-key-cleanup-failed", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round starts with a fresh session under the same name. The retry that closes the
        // previous round has already removed its folder.
        session = make_session(std::string(64, 'e'));
        *engine.assistance.lock() = session;
        // Saved because the last case replaces the callback, and the retry needs the working one
        // again.
        const auto saved_root = road.guest_root;
        c.breaks(*this);
        EXPECT_EQ(run_end(nullptr), c.error);
        EXPECT_EQ(session->phase(), Phase::ending);
        EXPECT_EQ(fs::exists(session->folder()), c.folder_left);
        // The session keeps its identity after every failure, otherwise a later end would have
        // nothing left to release. No event or pill change goes out until an end succeeds.
        EXPECT_TRUE(session->holds_identity());
        EXPECT_TRUE(event_names().empty());
        EXPECT_TRUE(hidden_pills.empty());
        // The later end retries: a folder already gone counts as removed.
        stop_breaks = false;
        identity_failure.reset();
        road.guest_root = saved_root;
        EXPECT_EQ(run_end(nullptr), std::nullopt);
        EXPECT_EQ(session->phase(), Phase::ended);
        EXPECT_FALSE(session->holds_identity());
        EXPECT_EQ(event_names(), (std::vector<std::string>{"engine-host", "assistance-state"}));
        // The next round compares the full lists, so the records of this one must not remain.
        app.events.clear();
        hidden_pills.clear();
    }
}

TEST_F(AssistanceEnd, AGuestFolderSwappedForALinkFailsTheEnd) {
    const fs::path outside = base_ / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "keep") << "keep";
    fs::remove_all(session->folder());
    // The session's path now leads to a folder outside the root. The end must fail without
    // following the link, which the surviving "keep" file proves.
    fs::create_directory_symlink(outside, session->folder());
    EXPECT_EQ(run_end(nullptr), "assistance-key-cleanup-failed");
    EXPECT_TRUE(fs::exists(outside / "keep"));
    EXPECT_EQ(session->phase(), Phase::ending);
}

TEST_F(AssistanceEnd, ScopeAndVariant) {
    // A scoped end of a session that a newer start replaced does nothing.
    auto old_session = make_session(std::string(64, 'f'));
    // The engine holds a different session, so this end returns success and changes neither one.
    // Even the flag that an end was requested stays unset.
    EXPECT_EQ(run_end(old_session), std::nullopt);
    EXPECT_EQ(old_session->phase(), Phase::inviting);
    EXPECT_EQ(session->phase(), Phase::inviting);
    EXPECT_FALSE(engine.assistance_end_requested.load());

    // An expiry leaves an active session running.
    claim(*session);
    // Approval and activation must follow the claim and name its id and account, "claim-1" and
    // "acct-42".
    ASSERT_TRUE(session->approve({session->id(), "claim-1", {}, engine::assistance::unix_now(clock), 0}));
    ASSERT_TRUE(session->activated({}, "acct-42", engine::assistance::unix_now(clock)));
    // Sparing an active session is not an error, so the result is the same as for a completed end
    // and only the phase tells them apart.
    EXPECT_EQ(run_end(session, EndVariant::expiry), std::nullopt);
    EXPECT_EQ(session->phase(), Phase::active);
    EXPECT_TRUE(event_names().empty());

    // Before it is active, the expiry ends it and says so.
    auto claimed = make_session(std::string(64, '1'));
    *engine.assistance.lock() = claimed;
    claim(*claimed);
    EXPECT_EQ(run_end(claimed, EndVariant::expiry), std::nullopt);
    EXPECT_EQ(claimed->phase(), Phase::ended);
    EXPECT_EQ(app.recorded_events().back().second["expired"], true);

    // An ended session's later end repeats the pill, the events and the service end only.
    app.events.clear();
    EXPECT_EQ(run_end(nullptr), std::nullopt);
    EXPECT_EQ(event_names(), (std::vector<std::string>{"engine-host", "assistance-state"}));
    // One pill from the expiry and one from the repeat. The two earlier ends that did nothing
    // added none, and the background steps count the same way.
    EXPECT_EQ(hidden_pills.size(), 2u);
    EXPECT_EQ(background.size(), 2u);
}

// The count separates three ends: a session whose window was closed hides the main window, an end
// with no session leaves it alone, and the engine's own close request hides it even without a
// session.
TEST_F(AssistanceEnd, MainWindowHiddenOnlyWhenItsCloseAsked) {
    session->mark_window_closed();
    EXPECT_EQ(run_end(nullptr), std::nullopt);
    EXPECT_EQ(main_hidden, 1);
    *engine.assistance.lock() = nullptr;
    EXPECT_EQ(run_end(nullptr), std::nullopt);
    EXPECT_EQ(main_hidden, 1);
    engine.assistance_close_requested.store(true);
    EXPECT_EQ(run_end(nullptr), std::nullopt);
    EXPECT_EQ(main_hidden, 2);
}

// A local preparation alone, with no session, already counts as active and reads as "ending",
// until an end has released it.
TEST_F(AssistanceEnd, LocalPreparationIsReleasedFirstAndKeptOnFailure) {
    *engine.assistance.lock() = nullptr;
    EXPECT_EQ(engine::assistance::status(engine), (nlohmann::json{{"state", "idle"}}));
    std::string folder;
    ASSERT_EQ(engine::assistance::owned_directory::create(root_, std::string(64, '2'), folder),
              std::nullopt);
    auto prep = std::make_shared<engine::assistance::LocalPreparation>(std::string(64, '2'), folder);
    prep->hold_identity({"temp-prep", std::nullopt, nullptr, 0});
    *engine.local_preparation.lock() = prep;
    EXPECT_EQ(engine::assistance::status(engine), (nlohmann::json{{"state", "ending"}}));
    EXPECT_TRUE(engine::assistance::active(engine));

    identity_failure = "storage-unavailable";
    // The folder is removed before the identity is tried, so the refusal leaves the preparation in
    // the engine with its folder gone. The retry must cope with that and then clear the slot.
    EXPECT_EQ(run_end(nullptr), "storage-unavailable");
    EXPECT_EQ(*engine.local_preparation.lock(), prep);
    EXPECT_FALSE(fs::exists(folder));
    identity_failure.reset();
    EXPECT_EQ(run_end(nullptr), std::nullopt);
    EXPECT_EQ(*engine.local_preparation.lock(), nullptr);
    EXPECT_EQ(ended_identities, std::vector<std::string>{"temp-prep"});
    EXPECT_FALSE(engine::assistance::active(engine));
}

// A renewal needs its flag set, the current session's id and a session that has not ended. With
// the flag false even the right id is refused, and the indicator becomes ready only through the
// successful call.
TEST_F(AssistanceEnd, IndicatorRenewalAsThePillAsks) {
    using engine::assistance::renew_indicator;
    EXPECT_EQ(renew_indicator(engine, false, "asst-dddd"), "assistance-indicator-unavailable");
    EXPECT_EQ(renew_indicator(engine, true, "asst-other"), "assistance-stale");
    EXPECT_EQ(renew_indicator(engine, true, "asst-dddd"), std::nullopt);
    EXPECT_TRUE(session->indicator_ready());
    EXPECT_EQ(run_end(nullptr), std::nullopt);
    // The id still matches, but the session has ended, so the renewal is stale. Once the engine
    // holds no session the answer changes to not found.
    EXPECT_EQ(renew_indicator(engine, true, "asst-dddd"), "assistance-stale");
    *engine.assistance.lock() = nullptr;
    EXPECT_EQ(renew_indicator(engine, true, "asst-dddd"), "assistance-not-found");
}

}  // namespace
