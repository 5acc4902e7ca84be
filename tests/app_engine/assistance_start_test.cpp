// The receiver's start on a recorded shell with the service, the host and the views stood in: the
// running session it leaves, each failing step with its undo, the three cancel points, the busy
// and full-archive refusals, and a second start that waits for the first.
#include <sys/stat.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app_engine/assistance_starter.h"

namespace {

namespace asio = boost::asio;
using apptest::Starter;
using engine::assistance::Phase;
using engine::assistance::Session;

// Runs each start to its reply on the inherited Starter, then reads the recorded steps, the
// engine's flags and the folder on disk. A test sets the Starter's fields or hooks before it runs
// the start. The table tests build a fresh Starter for each case, so no flag, session or folder
// carries over.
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
    // The first draw fills all 32 bytes with 1, and the local name is that draw in hex: 01
    // repeated 32 times, 64 characters.
    EXPECT_EQ(session->local_name(), account::assistance::hex(std::array<uint8_t, 32>{
                                         1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                         1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(session->folder(), root_ + "/" + session->local_name());
    struct stat st {};
    ASSERT_EQ(::lstat(session->folder().c_str(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so nothing except a plain
    // owner-only 0700 passes.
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
    // Up to the key fetch no session is current, so the start undoes its own work: it ends an
    // identity it has begun and, when the keys fail, deletes the assistance it created. From the
    // view close on the session is current and goes to the scoped end instead, with no delete by
    // the start.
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
            // A missing root counts as empty, which covers the rows that fail before a folder is
            // made.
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
    // The hook keeps a reference to the Starter it is given and is stored in that same Starter, so
    // the reference stays valid whenever the start calls it.
    const auto request = [](Starter& t) {
        return std::function<void()>([&t] { t.engine.assistance_end_requested.store(true); });
    };
    // Each row raises the flag inside a step, and the recorded steps show where the start noticed
    // it. In the second row the create had succeeded, so a delete follows the keys. In the third
    // the session is already current, so the scoped end takes over.
    const Case cases[] = {
        {"before the create",
         [](Starter& t) {
             // The name is asked for after the identity is begun and before the create, so this
             // cancel leaves nothing to delete at the service.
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
    // A deadline of 1 lies far behind the manual clock, so this session can no longer be reported
    // and may be dropped.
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
    // Cleared so that an empty list proves the refusal came before the identity was begun.
    steps.clear();
    const auto refused = run_start();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "assistance-report-capacity");
    EXPECT_TRUE(steps.empty());
    EXPECT_FALSE(engine.assistance_starting.load());

    // An earlier session already in the archive is not added a second time.
    *engine.assistance.lock() = previous;
    // The archive is still full, but this session needs no new slot, so the start gets through.
    const auto restarted = run_start();
    ASSERT_TRUE(restarted.ok()) << restarted.error();
    auto archive = engine.assistance_sessions.lock();
    EXPECT_EQ(std::count(archive->begin(), archive->end(), previous), 1);
}

TEST_F(AssistanceStart, ASecondStartWaitsForTheFirstAndIsThenBusy) {
    // The first start suspends at its launch until the test lets it go on.
    bool release = false;
    // Copied before the hook is replaced, so that the new one can still do the recorded launch.
    auto real_launch = road.launch;
    // Each turn of the loop posts back to the executor, so the io context has a handler ready for
    // as long as the first start waits. A plain bool is enough, as everything here runs on the
    // test's thread.
    road.launch = [&](std::shared_ptr<Session> session)
        -> asio::awaitable<std::optional<std::optional<std::string>>> {
        while (!release) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        auto launching = real_launch(std::move(session));
        co_return co_await std::move(launching);
    };
    auto first = asio::co_spawn(io, started(), asio::use_future);
    auto second = asio::co_spawn(io, started(), asio::use_future);
    // Fifty handlers take the first start to its launch and give the second its turn. run_one does
    // not hang, because the waiting launch keeps posting.
    for (int i = 0; i < 50; ++i) io.run_one();
    EXPECT_TRUE(engine.assistance_starting.load());
    // One identity so far means the second start is held before its first step.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "identity"), 1);
    release = true;
    io.run();
    EXPECT_TRUE(first.get()->ok());
    // By now the first start has left a running session, so the second is refused when its turn
    // comes.
    const auto waited = *second.get();
    ASSERT_FALSE(waited.ok());
    EXPECT_EQ(waited.error(), "assistance-busy");
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "identity"), 1);
}

}  // namespace
