// Answering requests on a host that serves remote help, on virtual time with a real session made
// at the local account service: the checks before the approval, the service's signed approval, the
// pill and its first report, the native answer's own checks, and the decline with its report.
#include <gtest/gtest.h>
#include <sodium.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "engine/incoming.h"
#include "engine/incoming/answer.h"
#include "engine/incoming/clocks.h"
#include "engine/incoming/help_answer.h"
#include "host_fixture.h"
#include "incoming_peers.h"
#include "recording_shell.h"
#include "service_help.h"

namespace {

using nlohmann::json;
using engine::assistance::Phase;

// Runs an answer to a help request from its arrival to the reply. A test lets a request arrive,
// run reads the arguments and calls the answer with seams, and the answer goes through its checks,
// the service's approval, the pill and the native answer. Time is the sum of this real wall
// reading, taken once in SetUp, and virtual milliseconds that only sleeps and staged jumps add.
// The tests then look at the reply, the session's phase, the count of session ends and the
// requests the service received.
uint64_t wall_now_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// Holds one host, one session and one viewer at a time, all replaced by fresh. The seams and
// callbacks capture the fixture, so what they share, such as now_ms and ends, is read and changed
// through its members.
class HelpAnswer : public apptest::HostFixture {
  protected:
    void SetUp() override {
        wall_ms = wall_now_ms();
        clock.set_wall_us(wall_ms * 1000);
        // The host's clock source stands still during a test; only the time given through seams
        // moves.
        engine::incoming::set_clock_source([this] {
            return engine::incoming::Clocks{1'000'000, wall_ms};
        });
        ASSERT_TRUE(help.ready());
        ASSERT_TRUE(launch());  // the folder's identity: the host key the assistance names
        engine::incoming::set_shell(shell);
        // An ASSERT inside fresh only leaves fresh, so its callers need this wrapper to stop as
        // well.
        ASSERT_NO_FATAL_FAILURE(fresh());
    }
    // The host stops before the shell and the clock source are taken away. The clock source
    // captures the fixture and must not outlive it.
    void TearDown() override {
        engine::stop_host(engine);
        engine::incoming::set_shell(nullptr);
        engine::incoming::set_clock_source(nullptr);
    }

    // A new assistance served by a new temporary host, claimed by the helper, whose viewer Ann
    // asks with a host ticket the service made for it. ready: the receiver posts ready (the
    // service approves only after it).
    void fresh(bool ready = true) {
        // The old host goes first, since the new one uses the same folder. Tests with several
        // cases call fresh for each, so nothing of an earlier claim or request carries over.
        // lease_at_ms, native, on_sleep and jump_at_read are not reset here; the tests set those
        // themselves.
        engine::stop_host(engine);
        session = help.open(folder, clock);
        ASSERT_TRUE(session);
        session->set_end_road([this] { ++ends; });
        {
            // The block gives the lock on the host slot back before the claim is made.
            auto slot = engine.host.lock();
            ASSERT_TRUE(engine::launch_host(binding, *slot, folder, {}, std::nullopt, session));
        }
        const std::string viewer = folder + "-ann";
        ASSERT_EQ(zn_identity_public(viewer.c_str(), ann_key.data()), 0);
        if (ready) {
            ASSERT_TRUE(help.claim(*session, viewer));
        } else {
            ASSERT_TRUE(help.claim_only(*session, viewer));
        }
        const PeerInfo p = incoming_test::peer(3, "aaaa-bbbb-cccc", "Ann's laptop");
        // The ticket is made for this peer's looked-up address and for Ann's key, so ann must
        // build its peer from the same values.
        ann_ticket = help.ticket(p.looked_up_by, ann_key);
        ASSERT_FALSE(ann_ticket.empty());
        // The counters start over last, so an end or a clock read during the set-up does not count
        // towards the case.
        now_ms = 0;
        unix_reads = 0;
        ends = 0;
    }

    // The helper's viewer: identified by the service's ticket naming its account.
    PeerInfo ann(bool ticket = true) {
        // Without a ticket the length stays 0 and the peer is unidentified, although it has the
        // right key.
        PeerInfo p = incoming_test::peer(3, "aaaa-bbbb-cccc", "Ann's laptop");
        std::copy(ann_key.begin(), ann_key.end(), std::begin(p.viewer_key));
        p.auth_info_len = 0;
        if (ticket) {
            std::copy(ann_ticket.begin(), ann_ticket.end(), p.auth_info);
            p.auth_info_len = static_cast<uint32_t>(ann_ticket.size());
        }
        return p;
    }
    void arrive(uint64_t id, const PeerInfo& who) {
        const RequestRecord r = incoming_test::record(id, 1'000'000, 60'000'000, who);
        (void)engine::incoming::on_incoming(&shared(), &r);
    }
    // The id includes the running host's tag, so build it only after fresh has launched the host
    // it is meant for.
    std::string req(uint64_t id) { return engine::incoming::request_id(shared().run_tag, id); }
    // The service's approvals of this assistance, once at least that many came.
    int approvals(int at_least = 0) {
        return help.service.requests("POST /v1/assistance/" + session->id() + "/approve", at_least);
    }

    // Ties the answer to the fixture's virtual time. Two sets made from here share the same clock
    // and read counter, which the test with two answers relies on.
    engine::incoming::HelpSeams seams() {
        engine::incoming::HelpSeams s;
        s.monotonic_ms = [this] { return now_ms.load(); };
        s.unix_s = [this] {
            // The jump comes before the value is computed, so the chosen read already sees it:
            // with jump_at_read 4 and jump_ms 61'000 the fourth read is 61 seconds later. Counting
            // starts at 1, so 0 means no jump.
            if (++unix_reads == jump_at_read) now_ms += jump_ms;
            return std::optional<uint64_t>((wall_ms + now_ms.load()) / 1000);
        };
        s.sleep = [this](uint64_t ms) -> boost::asio::awaitable<void> {
            // Time moves first, then the pill may report, then the test's hook runs, so both see
            // the time of the poll that follows. With a lease at 120 and steps of 50 the first
            // report comes at 150.
            now_ms += ms;
            if (lease_at_ms && now_ms.load() >= *lease_at_ms) (void)session->renew_indicator(session->id());
            if (on_sleep) on_sleep();
            // Let another answer run between polls, as a real timer would.
            co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                       boost::asio::use_awaitable);
        };
        // An empty function leaves the host's own answer in place.
        s.answer = native;
        return s;
    }
    // Returns nothing on success and the error otherwise. Unreadable arguments get a prefix, so
    // they cannot be taken for a reply the test expects.
    std::optional<std::string> run(const json& args) {
        auto read = engine::incoming::read_answer_args(args);
        if (!read) return "bad args: " + read.error();
        return engine::incoming::answer_help_now(engine, std::move(read).value(), seams());
    }
    json accept_args(uint64_t id = 1) {
        return {
            {"req", req(id)}, {"accept", true}, {"perms", {"view", "input"}}, {"remember", true}};
    }

    // The order matters: help is built from the folder's path, so the folder has to be created
    // before it and is removed after it.
    test_support::TempDir dir{"halvane-helpsvc"};
    apptest::ServiceHelp help{dir.path(), "ann@example.org"};
    base::ManualClock clock;
    std::shared_ptr<engine::assistance::Session> session;
    std::shared_ptr<apptest::RecordingShell> shell = std::make_shared<apptest::RecordingShell>(app);
    std::array<uint8_t, 32> ann_key{};
    std::vector<uint8_t> ann_ticket;
    uint64_t wall_ms = 0;
    std::atomic<uint64_t> now_ms{0};
    std::optional<uint64_t> lease_at_ms;  // when the pill reports; none: never
    int unix_reads = 0, jump_at_read = 0;  // the wall clock jumps by jump_ms at that read
    uint64_t jump_ms = 0;
    std::atomic<int> ends{0};
    std::function<void()> on_sleep;
    engine::incoming::HelpSeams::Answer native;  // none: the host's own answer
};

TEST_F(HelpAnswer, AnAcceptanceIsApprovedShownAndAnsweredAtTheFirstPollAfterTheLease) {
    arrive(1, ann());
    lease_at_ms = 120;
    std::optional<uint64_t> answered_at;
    // Notes the virtual time and then calls the host's real answer with the same admission, so the
    // real checks still run.
    native = [&](const std::string& r, bool accept, const std::vector<std::string>& perms,
                 const engine::assistance::VerifiedAdmission* admission) {
        answered_at = now_ms.load();
        return engine::incoming::answer(engine, r, accept, perms, std::nullopt, std::nullopt, admission);
    };
    const auto failed = run(accept_args());
    // The service approved and the pill reported at 120 ms: the native answer ran at the poll of
    // 150 ms. The engine never held this request, so its answer fails and the session ends.
    EXPECT_EQ(answered_at, 150u);
    EXPECT_TRUE(failed);
    EXPECT_EQ(session->phase(), Phase::ending);
    EXPECT_EQ(ends.load(), 1);
    EXPECT_EQ(approvals(1), 1);
    const auto pills = shell->calls("show_session_pill");
    ASSERT_EQ(pills.size(), 1u);
    // The pill names the helper by the claim's e-mail, though the ticket names the account.
    json expected = {{"assistanceId", session->id()}, {"connecting", true},     {"control", true},
                     {"device", "Ann's laptop"},      {"name", "ann@example.org"}};
    json shown = pills[0].value;
    // The start time is only checked for being there and then removed, so that the rest can be
    // compared as a whole.
    EXPECT_TRUE(shown.contains("since"));
    shown.erase("since");
    EXPECT_EQ(shown, expected);
}

TEST_F(HelpAnswer, APillThatNeverReportsFailsAtTheFirstPollPastFiveSeconds) {
    arrive(1, ann());
    // lease_at_ms is unset, so no sleep renews the lease. The poll at 5'000 ms is not yet past the
    // limit; the next one, 50 ms later, is.
    EXPECT_EQ(run(accept_args()), "assistance-indicator-unavailable");
    EXPECT_EQ(now_ms.load(), 5'050u);
    // The service admitted the helper; the gate moves on only with the native answer.
    EXPECT_EQ(session->phase(), Phase::claimed);
    EXPECT_EQ(ends.load(), 1);
}

TEST_F(HelpAnswer, AnEndDuringTheWaitCancelsAtTheNextPoll) {
    const std::pair<const char*, std::function<void()>> ends_of[] = {
        {"gate ending", [this] { session->revoke(); }},
        {"end requested", [this] { engine.assistance_end_requested.store(true); }},
    };
    for (const auto& [name, end] : ends_of) {
        ASSERT_NO_FATAL_FAILURE(fresh());
        // The flag belongs to the engine and not to the session, so a new session does not clear
        // it.
        engine.assistance_end_requested.store(false);
        arrive(1, ann());
        // The polls come every 50 ms and so hit 200 exactly. The end is copied into the hook,
        // which stays set after this loop is over.
        on_sleep = [&, end = end] {
            if (now_ms.load() == 200) end();
        };
        EXPECT_EQ(run(accept_args()), "assistance-cancelled") << name;
        // The end is noticed at the very poll in which it happens, not at 250.
        EXPECT_EQ(now_ms.load(), 200u) << name;
        EXPECT_EQ(ends.load(), 1) << name;
    }
    engine.assistance_end_requested.store(false);
}

TEST_F(HelpAnswer, FailuresBeforeTheAnswer) {
    struct Case {
        const char* name;
        // Runs after fresh, so it acts on the new session and host. ends tells whether the failure
        // must also end the session, and ready is handed to fresh.
        std::function<void()> arrange;
        std::string reply;
        bool ends;
        bool ready = true;
    };
    // A request that does not match the claim is stale and leaves the session open, so the real
    // helper can still be answered. Once the right request is being accepted, a failure ends the
    // session.
    const Case cases[] = {
        {"unidentified requester", [&] { arrive(1, ann(false)); }, "request-stale", false},
        {"another viewer key",
         [&] {
             // The ticket still names Ann's key; one flipped bit in the peer's key is enough to
             // refuse it.
             PeerInfo other = ann();
             other.viewer_key[0] ^= 1;
             arrive(1, other);
         },
         "request-stale", false},
        {"other request",
         [&] {
             // accept_args asks for request 1, which is gone by then. The waiting request 2 from
             // the same viewer must not be answered in its place.
             arrive(1, ann());
             engine::incoming::on_gone(&shared(), 1, 1);
             arrive(2, ann());
         },
         "request-stale", false},
        {"receiver ended",
         [&] {
             arrive(1, ann());
             (void)session->service()->end();
         },
         "expired", true},
        {"refused by the service before ready", [&] { arrive(1, ann()); }, "conflict", true,
         false},
        {"deadline passed during the approval",
         [&] {
             arrive(1, ann());
             jump_at_read = 4;  // the admission's check, right after the service's approval
             jump_ms = 61'000;
         },
         "request-expired", true},
        {"no pill",
         [&] {
             arrive(1, ann());
             engine::incoming::set_shell(nullptr);
         },
         "no session pill", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(fresh(c.ready));
        // A lease time of 0 is a set value, unlike none: every sleep renews the lease, so a silent
        // pill is not what fails these cases.
        lease_at_ms = 0;
        (void)session->renew_indicator(session->id());
        c.arrange();
        EXPECT_EQ(run(accept_args()), c.reply);
        EXPECT_EQ(ends.load(), c.ends ? 1 : 0);
        EXPECT_NE(session->phase(), Phase::approved);
        // fresh restarts the count of reads but not the read to jump at, so a jump left here would
        // hit the next case too.
        jump_at_read = 0;
        engine::incoming::set_shell(shell);
    }
}

TEST_F(HelpAnswer, TheNativeAnswerChecksTheAdmissionInsideTheEndpointLock) {
    // The native answer is handed an admission the service did not make for this claim.
    using Change = std::function<void(engine::assistance::VerifiedAdmission&)>;
    // Each change spoils one part of an otherwise good admission, so each comparison is tested on
    // its own.
    const std::pair<const char*, Change> cases[] = {
        {"another key", [](auto& a) { a.viewer_key[0] ^= 1; }},
        {"another claim", [](auto& a) { a.claim_id += "x"; }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(fresh());
        native = [&, change = change](const std::string& r, bool accept, const std::vector<std::string>& perms,
                                      const engine::assistance::VerifiedAdmission* admission) {
            // The admission is handed over as const, so a copy is changed. By now the approval and
            // the pill have succeeded, and only the native answer can refuse.
            auto other = *admission;
            change(other);
            return engine::incoming::answer(engine, r, accept, perms, std::nullopt, std::nullopt, &other);
        };
        arrive(1, ann());
        lease_at_ms = 0;
        (void)session->renew_indicator(session->id());
        EXPECT_EQ(run(accept_args()), "request-cancelled");
        // A refusal this late still ends the session, once, just as an earlier failure does.
        EXPECT_EQ(session->phase(), Phase::ending);
        EXPECT_EQ(ends.load(), 1);
    }
}

TEST_F(HelpAnswer, ADeclineEndsTheSessionAndMayReportTheHelper) {
    // A decline reaches the native answer without an admission, because the service was never
    // asked to approve.
    native = [](const std::string&, bool accept, const std::vector<std::string>&,
                const engine::assistance::VerifiedAdmission* admission) {
        EXPECT_FALSE(accept);
        EXPECT_EQ(admission, nullptr);
        return std::optional<std::string>();
    };
    struct Case {
        json block;
        bool reported;
    };
    // Only the report flag decides: "claimed" may be missing, and it causes no report by itself.
    // The null case leaves the block member out of the arguments.
    const Case cases[] = {
        {{{"report", true}, {"claimed", "bank"}}, true},
        {{{"report", true}}, true},
        {{{"report", false}, {"claimed", "bank"}}, false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block.dump());
        ASSERT_NO_FATAL_FAILURE(fresh());
        arrive(1, ann());
        json args = {{"req", req(1)}, {"accept", false}, {"perms", json::array()}};
        if (!c.block.is_null()) args["block"] = c.block;
        EXPECT_EQ(run(args), std::nullopt);
        EXPECT_EQ(session->report_sent(), c.reported);
        const int reports = c.reported ? 1 : 0;
        EXPECT_EQ(help.service.requests("POST /v1/assistance/" + session->id() + "/report", reports), reports);
        EXPECT_EQ(ends.load(), 1);
        EXPECT_EQ(session->phase(), Phase::ending);
        EXPECT_EQ(approvals(), 0);
        // The block member of a help answer leads to a report at the service; the host's own block
        // list stays empty.
        EXPECT_TRUE(shared().inner.lock()->blocks.entries().empty());
    }
}

TEST_F(HelpAnswer, TwoAnswersRunOneAfterTheOther) {
    arrive(1, ann());
    lease_at_ms = 100;
    native = [&](const std::string&, bool, const std::vector<std::string>&,
                 const engine::assistance::VerifiedAdmission*) {
        // Removing the request is what makes the second answer stale, since both ask for request
        // 1.
        engine::incoming::on_gone(&shared(), 1, 3);  // the engine took the request
        return std::optional<std::string>();
    };
    // One thread runs both answers, and they can change over only where one of them waits. The
    // replies therefore need no lock and arrive in the order of completion.
    boost::asio::io_context loop;
    std::vector<std::optional<std::string>> replies;
    for (int i = 0; i < 2; ++i) {
        auto args = engine::incoming::read_answer_args(accept_args()).value();
        boost::asio::co_spawn(loop, engine::incoming::answer_help(engine, std::move(args), seams()),
                              [&](std::exception_ptr, std::optional<std::string> r) {
                                  replies.push_back(std::move(r));
                              });
    }
    loop.run();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0], std::nullopt);
    EXPECT_EQ(replies[1], "request-stale");
    // One approval shows that the second answer waited for the first and then stopped before it
    // reached the service.
    EXPECT_EQ(approvals(1), 1);
    // Neither a successful answer nor a stale one ends the session.
    EXPECT_EQ(ends.load(), 0);
}

}  // namespace
