// The book watch on the client: one pass over a scripted event stream (events in order, the clean
// end, 60 s of silence on virtual time, a refused stream, a sign-out), the one-watch-per-generation
// bookkeeping, and the task's back-off.
#include <condition_variable>
#include <future>

#include "account/book_watch.h"
#include "scripted_service.h"

namespace {

using account::events::Event;
using nlohmann::json;

// Runs the client's address-book watch against a scripted HTTP service and checks what a pass
// reports and what the background task does between passes. stream() plays chunks on the server
// side, pass() reads them on a second thread and collects the events in got_, and the test thread
// steers both through go(), wait_events() and the virtual clock. One mutex and one condition
// variable guard the counters, the release flag and the collected events. Tests wait for an event
// before they move the clock or sign out, so that the client has already taken in what came
// before.
constexpr const char* kEvents = "GET /v1/address-book/events";

class Watch : public test_support::ScriptedService {
  protected:
    void SetUp() override {
        ScriptedService::SetUp();
        sign_in();
        // Read after sign_in(), because a new sign-in changes the generation and the client
        // refuses calls that name an older one.
        generation_ = client_->book_generation();
    }
    void TearDown() override {
        // Handlers may still be parked in wait_go(); they are let go before the base class tears
        // down what they run on.
        release();
        ScriptedService::TearDown();
    }

    // The stream answers each chunk in turn; a chunk "WAIT" holds until the test lets it go on,
    // and the stream ends after the last chunk unless hold is set.
    void stream(std::vector<std::string> chunks, bool hold = false) {
        on(kEvents, [this, chunks, hold](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/event-stream",
                                             [this, chunks, hold](size_t, httplib::DataSink& sink) {
                                                 // The whole script runs within one call of the
                                                 // provider, so a WAIT parks the server thread with
                                                 // the response open and the earlier chunks already
                                                 // written.
                                                 for (const std::string& chunk : chunks) {
                                                     if (chunk == "WAIT") {
                                                         wait_go();
                                                         continue;
                                                     }
                                                     // A failed write means the client has gone;
                                                     // returning false makes httplib drop the response
                                                     // instead of playing the rest.
                                                     if (!sink.write(chunk.data(), chunk.size()))
                                                         return false;
                                                 }
                                                 if (hold) wait_go();
                                                 sink.done();
                                                 return true;
                                             });
        });
    }
    // Each waiter takes a ticket and passes once go_ exceeds it: the first gets 0 and needs one
    // go(), the second gets 1 and needs two, so a go() that comes before its waiter is not lost.
    // The 20 s are real time. They matter when a test returns early: the std::async future blocks
    // in its destructor, before TearDown can call release().
    void wait_go() {
        std::unique_lock lock(mutex_);
        const int mine = waits_++;
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return go_ > mine || released_; });
    }
    void go() {
        std::lock_guard lock(mutex_);
        ++go_;
        changed_.notify_all();
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // One pass on its own thread; got collects its events.
    std::future<std::optional<account::Failure>> pass() {
        // launch::async forces a separate thread; a deferred task would start only at get(), and
        // wait_for() in code() would never see it ready.
        return std::async(std::launch::async, [this] {
            return client_->book_events_at(generation_, [this](const Event& e) {
                std::lock_guard lock(mutex_);
                got_.push_back(e);
                changed_.notify_all();
            });
        });
    }
    bool wait_events(size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return got_.size() >= n; });
    }
    // Returns a copy taken under the lock, since the pass may still be appending.
    std::vector<Event> got() {
        std::lock_guard lock(mutex_);
        return got_;
    }
    // Gives nullopt for a clean end and the failure's code otherwise; "still running" matches no
    // expected code, so a hung pass fails the test. get() empties the future, so call this once
    // per pass.
    static std::optional<std::string> code(std::future<std::optional<account::Failure>>& f) {
        if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            return "still running";
        auto failed = f.get();
        return failed ? std::optional<std::string>(failed->code) : std::nullopt;
    }

    uint64_t generation_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    int waits_ = 0, go_ = 0;
    bool released_ = false;
    std::vector<Event> got_;
};

TEST_F(Watch, EventsInOrderUntilTheCleanEnd) {
    // The first chunk break falls inside a JSON key, so the parser has to join chunks before it
    // can read version 7. The ping is an event-stream comment and yields nothing. The last event
    // lacks its closing blank line and is dropped at the end of the stream. Events without data
    // carry 0.
    stream({"event: book\ndata: {\"vers", "ion\": 7}\n\nevent: devices\n\n: ping\n\n",
            "event: live\n\nevent: book\n"});
    auto f = pass();
    EXPECT_EQ(code(f), std::nullopt);
    EXPECT_EQ(got(),
              (std::vector<Event>{
                  {Event::Kind::book, 7}, {Event::Kind::devices, 0}, {Event::Kind::live, 0}}));
}

TEST_F(Watch, SilenceOfSixtySecondsOnTheClientsClock) {
    // Each chunk starts the count afresh: 50 s, a chunk, 50 s, a chunk, then 60 s of silence.
    stream({"event: live\n\n", "WAIT", "event: devices\n\n", "WAIT", ": ping\n\nevent: live\n\n"},
           true);
    auto f = pass();
    ASSERT_TRUE(wait_events(1));
    // Moved only after the event has arrived, or the 50 s could count against the wrong chunk. By
    // the third chunk 100 s have passed, so a limit on the whole stream instead of on silence
    // would fail here.
    clock_.advance_us(50'000'000);
    go();
    ASSERT_TRUE(wait_events(2));
    clock_.advance_us(50'000'000);
    go();
    ASSERT_TRUE(wait_events(3));
    clock_.advance_us(60'000'000);
    EXPECT_EQ(code(f), "network");
}

TEST_F(Watch, ARefusedStreamForgetsTheTokenAndAsksOnce) {
    int refreshes = 0;
    on("POST /v1/auth/refresh", [&](const httplib::Request&, httplib::Response& res) {
        ++refreshes;
        json me = {{"id", "acct-1"},
                   {"email", "e@example.org"},
                   {"name", "e"},
                   {"initials", "E"},
                   {"address_book", "unlocked"}};
        reply(res, 200,
              {{"access_token", "a-fresh"},
               {"refresh_token", "r-2"},
               {"expires_in", 900},
               {"me", me}});
    });
    // Both attempts are refused: the first 401 leads to a refresh, the retry gets the second 401
    // and the pass gives up. That makes two stream requests and one refresh.
    answer(kEvents, 401, {{"type", "unauthorized"}});
    auto f = pass();
    EXPECT_EQ(code(f), "unauthorized");
    EXPECT_EQ(count(kEvents), 2);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(client_->access_token(), "a-fresh");

    // Refused, then served: the pass goes on with the fresh token.
    clear_seen();
    int calls = 0;
    on(kEvents, [&](const httplib::Request& req, httplib::Response& res) {
        if (++calls == 1) return reply(res, 401, {{"type", "unauthorized"}});
        EXPECT_EQ(req.get_header_value("Authorization"), "DPoP a-fresh");
        res.set_content("event: live\n\n", "text/event-stream");
    });
    auto again = pass();
    EXPECT_EQ(code(again), std::nullopt);
    EXPECT_EQ(got().size(), 1u);
    EXPECT_EQ(refreshes, 2);
}

TEST_F(Watch, SignOutStopsThePassBeforeTheNextEvent) {
    stream({"event: live\n\n", "WAIT", "event: devices\n\n"}, true);
    auto f = pass();
    ASSERT_TRUE(wait_events(1));
    // The sign-out comes before go(), so the devices event reaches a client whose generation is no
    // longer current and must be dropped.
    client_->forget();
    go();
    EXPECT_EQ(code(f), "unauthorized");
    EXPECT_EQ(got().size(), 1u);
}

TEST_F(Watch, OneWatchPerGeneration) {
    // The generation as value means the caller got the watch, an empty value means one is already
    // running, and an error means the caller's sign-in is out of date. Both begin calls compete
    // for the same slot.
    EXPECT_EQ(client_->begin_book_watch_at(generation_).value(), generation_);
    EXPECT_EQ(client_->begin_book_watch_at(generation_).value(), std::nullopt);
    EXPECT_EQ(client_->begin_book_watch_owned(client_->book_owner()).value(), std::nullopt);
    // Ending another generation leaves the slot taken, so a late task cannot free a watch that is
    // not its own.
    client_->end_book_watch(generation_ + 1);
    EXPECT_EQ(client_->begin_book_watch_at(generation_).value(), std::nullopt);
    client_->end_book_watch(generation_);
    EXPECT_EQ(client_->begin_book_watch_owned(client_->book_owner()).value(), generation_);
    EXPECT_EQ(client_->begin_book_watch_owned("stale").error().code, "unauthorized");
    client_->forget();
    EXPECT_EQ(client_->begin_book_watch_at(generation_).error().code, "unauthorized");
    sign_in();
    EXPECT_EQ(client_->begin_book_watch_at(generation_ + 2).value(), generation_ + 2);
}

TEST_F(Watch, TaskBacksOffAndStops) {
    // The delay doubles from 1 s and is capped: 1, 2, 4, 8, 16, then 30 in place of 32. A clean
    // end adds no sleep and resets the delay, so the 500 after the 200 sleeps 1 s again. A 403
    // stops the task without a sleep, and so does a 401 whose refresh is refused too.
    const struct {
        const char* name;
        std::vector<int> statuses;  // 200: a clean end; the last one stops the task
        std::vector<uint64_t> sleeps;
    } cases[] = {
        {"failures", {500, 500, 500, 500, 500, 500, 500, 403}, {1, 2, 4, 8, 16, 30, 30}},
        {"clean end resets", {500, 500, 200, 500, 403}, {1, 2, 1}},
        {"unauthorized", {503, 401}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t next = 0;
        on(kEvents, [&](const httplib::Request&, httplib::Response& res) {
            // Requests past the end get the last status again, so a task that fails to stop shows
            // up as too high a count in next, not as a read out of range.
            const int status = c.statuses[std::min(next++, c.statuses.size() - 1)];
            if (status == 200) return res.set_content("event: live\n\n", "text/event-stream");
            const char* type = status == 403   ? "device-pending"
                               : status == 401 ? "unauthorized"
                                               : "busy";
            reply(res, status, {{"type", type}});
        });
        answer("POST /v1/auth/refresh", 401, {{"type", "unauthorized"}});
        ASSERT_EQ(client_->begin_book_watch_at(client_->book_generation()).value(),
                  client_->book_generation());
        std::vector<uint64_t> sleeps;
        std::vector<std::string> emitted;
        // The empty deleter leaves ownership with the fixture; the default one would delete
        // client_ a second time.
        const std::shared_ptr<account::Client> shared(client_.get(), [](account::Client*) {});
        account::run_book_watch(
            {[&] { return shared; },
             [&](std::string_view name, const json&) { emitted.emplace_back(name); },
             [&](uint64_t s) { sleeps.push_back(s); }},
            client_->book_generation());
        EXPECT_EQ(sleeps, c.sleeps);
        EXPECT_EQ(next, c.statuses.size());
        // The task ended its watch: a new one may start; a signed-out client has none to end.
        if (client_->signed_in()) {
            EXPECT_EQ(client_->begin_book_watch_at(client_->book_generation()).value(),
                      client_->book_generation());
            client_->end_book_watch(client_->book_generation());
        }
        // The 401 case leaves the client signed out, and the next round needs a current generation
        // to begin its watch.
        sign_in();
    }
    // No client: the task stops at once.
    std::vector<uint64_t> sleeps;
    account::run_book_watch(
        {[] { return std::shared_ptr<account::Client>(); }, [](std::string_view, const json&) {},
         [&](uint64_t s) { sleeps.push_back(s); }},
        client_->book_generation());
    EXPECT_TRUE(sleeps.empty());
}

}  // namespace
