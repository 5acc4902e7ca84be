// The viewer callbacks on a view record without a native viewer, against a scripted account
// service on virtual time: progress by status, the session's end, the routing of controls, the
// session report (once, retried once) and the live mark's renewal and release.
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <thread>

#include "account_http/scripted_service.h"
#include "engine/native/services.h"
#include "engine/native/state.h"
#include "engine/native/view_callbacks.h"
#include "engine/native/view_lease.h"
#include "fake_app.h"
#include "live_view_parts.h"
#include "support/manual_timer.h"

namespace {

using nlohmann::json;

// Clock values here are in microseconds.
constexpr uint64_t kSecond = 1'000'000;
constexpr char kId[] = "c0ffee-01";
// The path repeats kId; if the two differ, the scripted answer and the counts no longer match the
// report that is sent.
constexpr char kReport[] = "POST /v1/sessions/c0ffee-01/report";
constexpr char kConnected[] = "подключено";
constexpr char kWaiting[] = "ожидание подтверждения на удалённой стороне… код сверки 123 456";

// Keeps the id and name of each callback event and drops the value. Since session_ended records
// nothing, a "session-ended" among the names arrived through callback_event. Use names() to read
// while other threads may still add.
class AgentRecorder final : public engine::AgentEvents {
  public:
    void callback_event(std::string_view id, std::string_view name, std::string_view) override {
        std::lock_guard hold(mutex_);
        events.emplace_back(std::string(id), std::string(name));
    }
    void session_ended(std::string_view) override {}
    std::vector<std::string> names() {
        std::lock_guard hold(mutex_);
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.second);
        return out;
    }
    std::vector<std::pair<std::string, std::string>> events;

  private:
    std::mutex mutex_;
};

// Waits (generously) until pred holds.
bool eventually(const std::function<bool()>& pred) {
    // This limit runs on real time, because the work waited for is done on other threads; virtual
    // time moves only when a test advances it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Builds services around the scripted account service: requests run on a one-thread pool and waits
// follow the manual timer, so a test decides when time passes. Views made here share the app, the
// agent recorder and the progress list, which therefore gather across views within a test.
class ViewCallbacks : public test_support::ScriptedService {
  protected:
    void SetUp() override {
        ScriptedService::SetUp();
        sign_in();
        // The deleter does nothing because the fixture goes on owning client_; a normal one would
        // free it a second time.
        services->account_client = [this] {
            return std::shared_ptr<account::Client>(client_.get(), [](account::Client*) {});
        };
        services->timer = &timer;
        services->runtime = pool.get_executor();
        services->mcp = std::make_shared<engine::McpState>();
        *services->mcp->agents.lock() = agents;
        answer(kReport, 204);
    }
    void TearDown() override {
        // Joining first lets reports still under way finish while the service they talk to is up.
        pool.join();
        ScriptedService::TearDown();
    }

    std::shared_ptr<engine::ViewShared> make_view(
        std::shared_ptr<const engine::HelperClaim> claim = nullptr) {
        // Both start times are the present virtual time, so durations in the tests count from the
        // call to make_view.
        engine::ViewStart start{kId,
                                clock_.now_us(),
                                clock_.now_us(),
                                "1.0.59",
                                {},
                                [this](const json& p) {
                                    std::lock_guard hold(mutex_);
                                    progress.push_back(p);
                                },
                                std::move(claim),
                                nullptr,
                                engine::SecretText("pw"),
                                std::nullopt,
                                false};
        return std::make_shared<engine::ViewShared>(app, services, std::move(start));
    }
    std::vector<std::string> states() {
        std::lock_guard hold(mutex_);
        std::vector<std::string> out;
        for (const auto& p : progress) out.push_back(p.value("state", ""));
        return out;
    }
    std::vector<json> app_events(const std::string& name) {
        std::vector<json> out;
        for (const auto& [n, payload] : app.events)
            if (n == name) out.push_back(payload);
        return out;
    }

    test_support::ManualTimer timer{clock_};
    // The app, mutex_ and progress are declared later and so are destroyed before the pool; its
    // work must have ended by then, which the join in TearDown ensures.
    boost::asio::thread_pool pool{1};
    std::shared_ptr<engine::Services> services = std::make_shared<engine::Services>();
    std::shared_ptr<AgentRecorder> agents = std::make_shared<AgentRecorder>();
    apptest::FakeApp app;
    std::mutex mutex_;
    std::vector<json> progress;
};

TEST_F(ViewCallbacks, StatusesBeforeTheConnectGiveProgressOrNothing) {
    struct Case {
        uint32_t code;
        const char* text;
        const char* state;  // "" for no progress object
    };
    for (const Case c : {Case{3, "", "resolving"}, Case{4, "", "punching"},
                         Case{5, kWaiting, "awaiting_host"}, Case{7, "отклонено", "failed"},
                         Case{8, "нет ответа", "failed"}, Case{9, "", ""}, Case{12, "", ""}}) {
        SCOPED_TRACE(c.code);
        // The list outlives the view of the previous case. Each case also makes a new view, which
        // is why attempt is 1 throughout.
        progress.clear();
        auto view = make_view();
        // 1500 microseconds must come out as 1 ms: the time is cut down, not rounded.
        clock_.advance_us(1500);
        engine::view_status(view.get(), c.code, c.text);
        if (*c.state == '\0') {
            EXPECT_TRUE(states().empty());
        } else {
            ASSERT_EQ(states(), std::vector<std::string>{c.state});
            EXPECT_EQ(progress[0]["attempt"], 1);
            EXPECT_EQ(progress[0]["t_mono_ms"], 1);
        }
        // Without a connect there was no session, so even the failing codes 7 and 8 raise no end
        // event and, as checked after the loop, no report.
        EXPECT_TRUE(app_events("engine-session-ended").empty());
    }
    EXPECT_EQ(count(kReport), 0);
}

// A view has one first connect, and the codes mean something else after it: 8 is then the end of a
// session and no longer a failed attempt. End events repeat with each ending code, while the
// report and the stop happen once.
TEST_F(ViewCallbacks, TheFirstConnectCountsAndEveryEndAfterItReportsOnce) {
    auto view = make_view();
    *view->stop_armed.lock() = true;
    engine::view_status(view.get(), 9, nullptr);  // before the connect: nothing
    engine::view_status(view.get(), 6, kConnected);
    // The password is dropped as soon as the connect succeeds.
    EXPECT_FALSE(view->password.lock()->has_value());
    engine::view_status(view.get(), 6, "через реле");  // a second connect: ignored
    engine::view_status(view.get(), 3, "");
    engine::view_status(view.get(), 8, "");
    engine::view_status(view.get(), 9, "");
    // Of the six codes sent, the first 6 and the 3 give progress. The second 6 does not, so the
    // path stays "direct" although its text differs, and the late 8 adds no "failed".
    EXPECT_EQ(states(), (std::vector<std::string>{"connected", "resolving"}));
    EXPECT_EQ(progress[0]["path"], "direct");
    EXPECT_EQ(app_events("engine-session-ended"),
              (std::vector<json>{{{"id", kId}}, {{"id", kId}}}));
    EXPECT_EQ(agents->names(), (std::vector<std::string>{"session-ended", "session-ended"}));
    // The stop fired once, the agent flag is down.
    EXPECT_FALSE(*view->stop_armed.lock());
    // The stop was raised before this wait began and must still be seen by it.
    EXPECT_EQ(view->signals->wait(clock_.now_us() + kSecond), account::live::Wake::stop);
    EXPECT_FALSE(view->signals->agent());
    ASSERT_TRUE(eventually([&] { return count(kReport) == 1; }));
    // Once the pool has run dry, a second report would have been counted; the check before it
    // could have come too early.
    pool.join();
    EXPECT_EQ(count(kReport), 1);
    EXPECT_EQ(last_body(kReport)["path"], "direct");
}

TEST_F(ViewCallbacks, ControlsGoToTheInterfaceTheAgentServerBothOrNeither) {
    struct Case {
        const char* name;
        bool ui;
        bool agent;
    };
    // The last three rows go nowhere: names match by exact case, and "session-ended", which the
    // status path sends to the agent, cannot be raised as a control.
    const Case cases[] = {
        {"os", true, false},
        {"pad", true, false},
        {"size", true, true},
        {"idle", true, false},
        {"input", true, false},
        {"mouse", true, false},
        {"files", true, false},
        {"front", true, true},
        {"sound", true, false},
        {"device", true, false},
        {"cursor", true, false},
        {"version", true, false},
        {"address", true, false},
        {"dropped", true, false},
        {"displays", true, false},
        {"elevated", true, false},
        {"transfer", true, true},
        {"clipboard", true, true},
        {"mouse-lock", true, false},
        {"view-state", true, false},
        {"cards-seen", true, false},
        {"game-front", true, false},
        {"agent-state", true, true},
        {"game-action", true, false},
        {"ctrl-alt-del", true, false},
        {"tree", false, true},
        {"field", false, true},
        {"layout-now", false, true},
        {"field-done", false, true},
        {"layout-done", false, true},
        {"local-input", false, true},
        {"Size", false, false},
        {"session-ended", false, false},
        {"", false, false},
    };
    auto view = make_view();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One view and one pair of lists serve all rows, so each row is judged by how much the
        // lists grew.
        const size_t ui_before = app.events.size(), agent_before = agents->names().size();
        engine::view_control(view.get(), c.name, "v");
        // This has to stop the test on a mismatch, as back() on an empty list is undefined.
        ASSERT_EQ(app.events.size(), ui_before + (c.ui ? 1 : 0));
        if (c.ui) {
            EXPECT_EQ(app.events.back().second,
                      (json{{"id", kId}, {"key", c.name}, {"value", "v"}}));
        }
        EXPECT_EQ(agents->names().size(), agent_before + (c.agent ? 1 : 0));
    }
    // Without an agent server nothing reaches it, and the interface still gets its share.
    *services->mcp->agents.lock() = nullptr;
    engine::view_control(view.get(), "size", "1x1");
    // The last name is still that of the last agent row in the table, so "size" was not delivered.
    EXPECT_EQ(agents->names().back(), "local-input");
}

TEST_F(ViewCallbacks, APairOfferNeedsTheEndpointAndNeverComesFromAClaimView) {
    auto view = make_view();
    engine::view_control(view.get(), "pair", "");
    engine::view_control(view.get(), "pair", nullptr);
    // A null value is passed on as empty text, so both calls give the same event.
    ASSERT_EQ(app_events("engine-session-control"),
              (std::vector<json>{{{"id", kId}, {"key", "pair"}, {"value", ""}},
                                 {{"id", kId}, {"key", "pair"}, {"value", ""}}}));
    engine::view_control(view.get(), "pair", "Office");  // no native viewer yet: nothing
    auto claimed = make_view(std::make_shared<apptest::KeyClaim>());
    engine::view_control(claimed.get(), "pair", "");
    engine::view_control(claimed.get(), "pair", "Office");
    // Still the two events from the first view: neither the named offer nor the claim view's two
    // calls added one.
    EXPECT_EQ(app_events("engine-session-control").size(), 2u);
    EXPECT_TRUE(agents->names().empty());
}

// The time runs from the view's start and not from the connected status: 250 ms to connect plus
// 100 ms to the first size gives 350. The second size, at 550 ms, leaves it unchanged.
TEST_F(ViewCallbacks, TheFirstPictureIsTimedOnceFromTheConnectsStart) {
    auto view = make_view();
    clock_.advance_us(250'000);
    engine::view_status(view.get(), 6, kConnected);
    clock_.advance_us(100'000);
    engine::view_control(view.get(), "size", "640x360");
    clock_.advance_us(200'000);
    engine::view_control(view.get(), "size", "1280x720");
    engine::view_status(view.get(), 9, "");
    ASSERT_TRUE(eventually([&] { return count(kReport) == 1; }));
    EXPECT_EQ(last_body(kReport)["connect_ms"], 350);
}

TEST_F(ViewCallbacks, AReportFailingOnTheNetworkIsSentOnceMoreTenSecondsLater) {
    int calls = 0;
    on(kReport, [&](const httplib::Request&, httplib::Response& res) {
        // A 503 stands for the failure that earns a retry; the second attempt gets 204.
        reply(res, ++calls == 1 ? 503 : 204, nullptr);
    });
    auto view = make_view();
    engine::view_status(view.get(), 6, kConnected);
    engine::view_status(view.get(), 9, "");
    // Time may move only once the retry is waiting; advanced earlier, its ten seconds would start
    // from the later time.
    ASSERT_TRUE(timer.await_waits(1));
    EXPECT_EQ(count(kReport), 1);
    timer.advance_us(9 * kSecond);
    // After nine seconds the retry has looked at the clock and gone back to waiting, so the
    // unchanged count means it is not yet due. One more second completes the ten.
    ASSERT_TRUE(timer.await_waits(2));
    EXPECT_EQ(count(kReport), 1);
    timer.advance_us(kSecond);
    pool.join();
    EXPECT_EQ(count(kReport), 2);
}

TEST_F(ViewCallbacks, WithoutAnAccountNoReportIsSent) {
    services->account_client = [] { return std::shared_ptr<account::Client>(); };
    auto view = make_view();
    engine::view_status(view.get(), 6, kConnected);
    engine::view_status(view.get(), 8, "");
    // Waiting for the pool makes the zero final and not just early.
    pool.join();
    EXPECT_EQ(count(kReport), 0);
}

// Adds the live mark: a renewal running beside the view, tied to it by the view's signals. The PUT
// and DELETE counts on one path show what the renewal did.
class ViewLease : public ViewCallbacks {
  protected:
    void SetUp() override {
        ViewCallbacks::SetUp();
        // The same key is unlocked for the account and used in path(), so the routes answered here
        // are the ones the renewal calls.
        unlock(key_);
        answer("PUT " + path(), 204);
        answer("DELETE " + path(), 204);
    }
    // The slot depends on the key and the name, so "Office" has to match the name given to
    // keep_lease.
    std::string path() const {
        return "/v1/address-book/live/" + account::crypto::live_slot(key_, "Office");
    }
    int holds() { return count("PUT " + path()); }
    int releases() { return count("DELETE " + path()); }
    // The view with its renewal running.
    std::shared_ptr<engine::ViewShared> leased_view() {
        // The stop has to be armed before the renewal starts; when the view ends or is freed, that
        // stop is what ends the renewal and releases the mark.
        auto view = make_view();
        *view->stop_armed.lock() = true;
        engine::keep_lease(engine, services->client(), "Office", "0011223344556677", view->signals);
        return view;
    }
    // Release counts are final once the renewal's thread is gone, so tests call this before
    // checking them.
    void await_renewal_end() {
        ASSERT_TRUE(eventually([&] { return engine.view_threads.load() == 0; }));
    }

    const account::crypto::Key key_ = account::crypto::new_key();
    // The member has the namespace's name. Before :: the lookup skips variables, so
    // engine::keep_lease(engine, …) still finds the function.
    engine::Engine engine{clock_};
};

TEST_F(ViewLease, RenewsEveryTenSecondsAndTheSessionsEndReleasesOnce) {
    auto view = leased_view();
    uint64_t waits = 1;
    ASSERT_TRUE(timer.await_waits(waits));
    // The first PUT comes after ten seconds and not at the start, so n steps give n renewals.
    // Waiting for the next wait ensures that the PUT is done before it is counted.
    for (int n = 1; n <= 3; ++n) {
        timer.advance_us(10 * kSecond);
        ASSERT_TRUE(timer.await_waits(++waits));
        EXPECT_EQ(holds(), n);
        EXPECT_EQ(last_body("PUT " + path()), (json{{"lease", "0011223344556677"}}));
    }
    engine::view_status(view.get(), 6, kConnected);
    engine::view_status(view.get(), 9, "");
    engine::view_status(view.get(), 8, "");
    await_renewal_end();
    EXPECT_EQ(releases(), 1);
    // One renewal beyond the three timed ones is tolerated around the connect and the end; more
    // would mean it ran without waiting.
    EXPECT_LE(holds(), 4);
    view.reset();  // its stop already fired: no second release
    EXPECT_EQ(releases(), 1);
}

TEST_F(ViewLease, AViewFreedWithoutAnEndReleasesAndAnIdentityChangeEndsSilently) {
    auto view = leased_view();
    ASSERT_TRUE(timer.await_waits(1));
    // This drops the test's own reference, and freeing the view without any ending status must
    // still fire the stop.
    view.reset();
    await_renewal_end();
    EXPECT_EQ(releases(), 1);

    auto again = leased_view();
    // The timer counts waits over the whole test: the first view made one, so this one's is the
    // second.
    ASSERT_TRUE(timer.await_waits(2));
    // After the identity is forgotten, the next round ends the renewal with neither a PUT nor a
    // DELETE. The single release counted below is the first view's.
    client_->forget();
    timer.advance_us(10 * kSecond);
    await_renewal_end();
    EXPECT_EQ(holds(), 0);
    EXPECT_EQ(releases(), 1);
}

}  // namespace
