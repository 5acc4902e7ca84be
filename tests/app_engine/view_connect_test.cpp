// The viewer connect against a scripted account service, with real viewer contexts on the
// headless bundle (their endpoints dial a rendezvous address where nobody answers): the answers
// of its failures, what a failed connect closes, and the route mode of the start record.
#include <stdlib.h>

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <mutex>
#include <thread>

#include "account_http/scripted_service.h"
#include "base/base64.h"
#include "desk/zv_platform.h"
#include "engine/assistance/close_outgoing.h"
#include "engine/native/connect.h"
#include "engine/native/host_start.h"
#include "engine/native/view_callbacks.h"
#include "engine/native/view_close.h"
#include "engine/native/view_end.h"
#include "fake_app.h"
#include "live_view_parts.h"
#include "platform/headless/view_widget.h"
#include "platform/linux_video.h"
#include "platform/thread_executor.h"
#include "support/manual_timer.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;

// Method and path form the key under which the scripted service stores an answer and counts
// requests, so count(kTicket) tells how many tickets were asked for.
constexpr char kTicket[] = "POST /v1/sessions";

// The ticket is filled with a fixed byte, as the tests vary just its size: 32 bytes let a connect
// go through, 129 make it fail after the service has answered.
json ticket_reply(const std::string& id, size_t net_ticket_size) {
    return {{"session_id", id},
            {"net_ticket", base::to_base64(std::vector<uint8_t>(net_ticket_size, 7))},
            {"relay_ok", true}};
}

// Connects run on the test's threads, the main loop on a thread of its own, and time is virtual.
// Closing a view needs all three: the caller waits on the timer while the main loop runs the close
// job.
class ViewConnect : public test_support::ScriptedService {
  protected:
    void SetUp() override {
        ScriptedService::SetUp();
        sign_in();
        setenv("BRELLIX_RV", "127.0.0.1:9", 1);
        services->account_client = [this]() -> std::shared_ptr<account::Client> {
            if (signed_out) return nullptr;
            // The fixture keeps ownership of the client; the empty deleter lets the code under
            // test hold a shared_ptr without freeing it.
            return std::shared_ptr<account::Client>(client_.get(), [](account::Client*) {});
        };
        services->timer = &timer;
        // The endpoint start is wrapped to note the route mode and is then passed on to the real
        // one, so route_modes() also tells how many viewers were started.
        desk::ViewerPlatform p = apptest::headless_view_platform(executor);
        // Viewers start on the connecting threads, several at once in some tests.
        p.start_endpoint = [this](const EndpointConfig& c) {
            std::lock_guard hold(route_mutex_);
            route_modes_.push_back(c.route_mode);
            return zn_ep_start(&c);
        };
        desk::zv_use_platform(p);
        // The loop starts after the platform and the services are in place, and it must run before
        // any close, whose job would otherwise wait forever.
        main_ = std::thread([this] { executor.run_main(); });
        answer(kTicket, 200, ticket_reply("5e55-01", 32));
    }
    // The order matters. A held app is released first so that close jobs can run, then stop() ends
    // the views, and the loop quits once the lists are empty and the statistics threads have
    // ended. Quitting earlier would strand close jobs.
    void TearDown() override {
        app.release();
        engine::stop(binding);
        EXPECT_TRUE(settled());
        // The statistics threads end at their next tick, which virtual time brings.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The limit is real time, while each pass moves virtual time by one second, so a thread
        // that misses a tick gets another on the next pass.
        while (engine.view_threads.load() > 0 && std::chrono::steady_clock::now() < limit) {
            timer.advance_us(1'000'000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(engine.view_threads.load(), 0u);
        executor.quit_main();
        main_.join();
        ScriptedService::TearDown();
    }
    // Every view freed (the close jobs run on the main loop). One list lock at a time: the close
    // owner takes the closing views before the others.
    bool settled() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The temporary lock is released when the lambda returns, so no two lists are locked
        // together.
        const auto empty = [](auto& list) { return list.lock()->empty(); };
        for (;;) {
            if (empty(engine.closing_views) && empty(engine.views) && empty(engine.retired_views))
                return true;
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    engine::Result<std::string> connect(engine::ConnectRequest r) {
        return engine::connect_native(binding, std::move(r));
    }
    static engine::ConnectRequest to(std::string address) {
        engine::ConnectRequest r;
        r.address = std::move(address);
        return r;
    }

    // Declaration order counts: the app needs the folder and the executor, and the binding refers
    // to the app, the engine and the services. Destruction goes the other way, so the binding goes
    // before what it refers to.
    test_support::TempDir dir_{"halvane-viewconnect"};
    test_support::ManualTimer timer{clock_};
    platform::ThreadExecutor executor;
    apptest::MainApp app{executor, apptest::folders_under(dir_.path())};
    engine::Engine engine{clock_};
    std::shared_ptr<engine::Services> services = std::make_shared<engine::Services>();
    engine::Binding binding{app, engine, services};
    // Returns a copy made under the mutex, since viewers may be starting on other threads.
    std::vector<uint32_t> route_modes() {
        std::lock_guard hold(route_mutex_);
        return route_modes_;
    }
    std::atomic<bool> signed_out{false};

  private:
    // TearDown must join this thread; destroying a std::thread that is still joinable ends the
    // process.
    std::thread main_;
    std::mutex route_mutex_;
    std::vector<uint32_t> route_modes_;
};

TEST_F(ViewConnect, AnAddressWithoutDigitsABadPairOrNoAccountSendNothing) {
    engine::ConnectRequest bad_pair = to("123456789");
    // The second half of the pair is one character short, 63 instead of 64, while the address
    // itself is good, so the refusal comes from the pair.
    bad_pair.pair = engine::PairArg{std::string(64, 'a'), std::string(63, 'b')};
    EXPECT_EQ(connect(to("no digits here")).error(), "not_found");
    EXPECT_EQ(connect(std::move(bad_pair)).error(), "not_found");
    signed_out = true;
    EXPECT_EQ(connect(to("123 456-789")).error(), "signed_out");
    EXPECT_EQ(count(kTicket), 0);
    // With no ticket and no route mode, each refusal came before the network and before a viewer
    // was started.
    EXPECT_TRUE(route_modes().empty());
}

TEST_F(ViewConnect, ANetworkFailureOfTheTicketIsAskedOnceMoreWithoutTheViewerKey) {
    answer(kTicket, 503);
    struct Case {
        bool agent;
        int requests;
    };
    // A plain connect sends two requests, the second without dev_pk. A connect for an agent gives
    // up after the first.
    for (const Case c : {Case{false, 2}, Case{true, 1}}) {
        SCOPED_TRACE(c.agent);
        clear_seen();
        engine::ConnectRequest r = to("123 456-789");
        if (c.agent) r.agent = "claude";
        EXPECT_EQ(connect(std::move(r)).error(), "network");
        ASSERT_EQ(count(kTicket), c.requests);
        const json first = seen().front().body;
        // Spaces and dashes are dropped from the typed address: "123 456-789" is sent as
        // 123456789.
        EXPECT_EQ(first["host_id"], "123456789");
        EXPECT_TRUE(first.contains("dev_pk"));
        EXPECT_EQ(first.contains("agent"), c.agent);
        // For a plain connect the last body is the repeated request, which must lack dev_pk. For
        // an agent the condition is false whatever the body holds, so nothing is checked there.
        EXPECT_FALSE(last_body(kTicket).contains("dev_pk") && !c.agent);
    }
    EXPECT_TRUE(route_modes().empty());
}

TEST_F(ViewConnect, AComputerHeldElsewhereIsBusyBeforeAnyTicket) {
    const auto key = account::crypto::new_key();
    unlock(key);
    // The slot name is derived from the key and the computer's name, so the test can work out the
    // path the connect will use. The 409 names the holding device, which ends up in the error
    // text.
    answer("PUT /v1/address-book/live/" + account::crypto::live_slot(key, "Office"), 409,
           {{"type", "busy"}, {"device", "Laptop"}});
    engine::ConnectRequest r = to("123456789");
    r.computer = "Office";
    EXPECT_EQ(connect(std::move(r)).error(), "busy:Laptop");
    EXPECT_EQ(count(kTicket), 0);
}

TEST_F(ViewConnect, TheRelayChoiceIsTheRouteModeAndAnOpenIdIsNotOpenedTwice) {
    engine::ConnectRequest relayed = to("123456789");
    relayed.relay = true;
    ASSERT_EQ(connect(std::move(relayed)).value(), "5e55-01");
    ASSERT_EQ(engine::view_handle(engine, "5e55-01").ok(), true);
    const zv* first = engine::view_handle(engine, "5e55-01").value();
    // The service hands out the same session id again. The clash is noticed after the second
    // viewer has started, which is why two route modes are recorded: 2 for the relay, 0 without
    // it.
    EXPECT_EQ(connect(to("123456789")).error(), "native-session-id-in-use");
    EXPECT_EQ(route_modes(), (std::vector<uint32_t>{2, 0}));
    // Only the second viewer was closed.
    EXPECT_EQ(engine::view_handle(engine, "5e55-01").value(), first);
    EXPECT_TRUE(engine.retired_views.lock()->empty());
    // nullopt is the good answer of a close; a string would be its error.
    EXPECT_EQ(engine::assistance::close_view_id(binding, "5e55-01", nullptr), std::nullopt);
    EXPECT_EQ(engine::view_handle(engine, "5e55-01").error(), "no such session");
}

TEST_F(ViewConnect, AFailedConnectStepClosesTheViewItStarted) {
    struct Case {
        size_t net_ticket;
        bool claim;
        const char* error;
    };
    // The first case fails on the oversized ticket, the second on the claim although its ticket is
    // good. Both must leave no view behind in any of the three lists.
    for (const Case c : {Case{129, false, "network"}, Case{32, true, "native-proof"}}) {
        SCOPED_TRACE(c.error);
        answer(kTicket, 200, ticket_reply("5e55-02", c.net_ticket));
        engine::ConnectRequest r = to("123456789");
        if (c.claim) r.claim = std::make_shared<apptest::KeyClaim>();
        EXPECT_EQ(connect(std::move(r)).error(), c.error);
        EXPECT_TRUE(settled());
    }
}

TEST_F(ViewConnect, ACloseThatTakesLongerThanTenSecondsIsPending) {
    answer(kTicket, 200, ticket_reply("5e55-03", 129));
    app.hold();  // the main loop takes no close job
    std::optional<engine::Result<std::string>> answered;
    // The connect blocks until its close ends or times out, so it needs its own thread while the
    // test moves the clock.
    std::thread connecting([&] { answered.emplace(connect(to("123456789"))); });
    // Time may move only once the connect is waiting. Advanced earlier, the clock would be past
    // the bound before the wait began, and the wait would then never end.
    ASSERT_TRUE(timer.await_waits(1));
    timer.advance_us(engine::assistance::kCloseWaitUs);
    connecting.join();
    EXPECT_EQ(answered->error(), "native-view-close-pending");
    // Giving up the wait does not give up the view: it stays listed as closing until the main loop
    // frees it.
    EXPECT_EQ(engine.closing_views.lock()->size(), 1u);
    app.release();
    EXPECT_TRUE(settled());
}

}  // namespace

TEST_F(ViewConnect, SeveralViewsTakeStatusesControlsLookupsAndClosesAtOnce) {
    // The service may answer several requests at once, so the counter is atomic and each connect
    // gets its own id, from 5e55-10 to 5e55-12.
    std::atomic<int> issued{0};
    on(kTicket, [&](const httplib::Request&, httplib::Response& res) {
        reply(res, 200, ticket_reply("5e55-1" + std::to_string(issued++), 32));
    });
    answer("POST /v1/sessions/5e55-10/report", 204);
    answer("POST /v1/sessions/5e55-11/report", 204);
    answer("POST /v1/sessions/5e55-12/report", 204);
    std::vector<std::thread> connecting;
    std::mutex mutex;
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        connecting.emplace_back([&] {
            auto id = connect(to("123456789"));
            std::lock_guard hold(mutex);
            // A failed connect adds nothing, so the size check after the joins proves that all
            // three succeeded.
            if (id) ids.push_back(id.value());
        });
    }
    for (auto& t : connecting) t.join();
    ASSERT_EQ(ids.size(), 3u);
    std::vector<std::thread> work;
    for (const auto& id : ids) {
        // The shared pointer is copied out while the list is locked, so the thread can go on using
        // the record without touching the list again.
        const auto shared = engine.views.lock()->at(id).shared;
        work.emplace_back([shared] {
            for (uint32_t code : {3u, 4u, 6u, 6u, 3u}) engine::view_status(shared.get(), code, "");
            engine::view_control(shared.get(), "size", "640x360");
            engine::view_status(shared.get(), 9, "");
        });
        work.emplace_back([this, id] {
            for (int i = 0; i < 20; ++i) (void)engine::view_handle(engine, id);
        });
        // Moving the clock here lets timed work fall between the status calls and the lookups.
        work.emplace_back([this] { timer.advance_us(1'000'000); });
    }
    for (auto& t : work) t.join();
    std::vector<std::thread> closing;
    for (const auto& id : ids) {
        closing.emplace_back([this, id] {
            EXPECT_EQ(engine::assistance::close_view_id(binding, id, nullptr), std::nullopt);
        });
    }
    for (auto& t : closing) t.join();
    EXPECT_TRUE(settled());
}

// The close owner under threads: closes by id, the exact close of the record and the close of
// every outgoing view, all at once on one view, share one close and each answers its end.
TEST_F(ViewConnect, OneViewClosedFromSeveralThreadsAtOnceHasOneOwner) {
    answer("POST /v1/sessions/5e55-01/report", 204);
    ASSERT_EQ(connect(to("123456789")).value(), "5e55-01");
    // The record is fetched before any close starts, because the exact close below needs it even
    // after the view has left the list.
    const auto shared = engine.views.lock()->at("5e55-01").shared;
    std::vector<std::thread> closing;
    for (int i = 0; i < 2; ++i) {
        closing.emplace_back([this] {
            EXPECT_EQ(engine::assistance::close_view_id(binding, "5e55-01", nullptr), std::nullopt);
        });
    }
    closing.emplace_back([this] { EXPECT_EQ(engine::assistance::close_outgoing(binding), std::nullopt); });
    closing.emplace_back([this, shared] {
        // An empty result means there is nothing left to close, which is a valid outcome of the
        // race. Otherwise the thread waits for the shared close to end.
        const auto close = engine::assistance::begin_view_close(binding, "5e55-01", nullptr, true, shared);
        if (!close) return;  // the others had closed it already
        const auto outcome = close->wait(timer, engine::assistance::kCloseWaitUs);
        // The outer optional is empty if the wait timed out, the inner one if the close ended
        // without an error. The test never moves the clock while these threads run, so the end of
        // the close is what must wake the wait.
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(*outcome, std::nullopt);
    });
    for (auto& t : closing) t.join();
    EXPECT_TRUE(settled());
    EXPECT_EQ(engine::view_handle(engine, "5e55-01").error(), "no such session");
}
