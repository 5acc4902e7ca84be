// Answering requests on a host that serves remote help, on virtual time with a test session: the
// checks before the approval, the approval call to a test responder, the pill and its first
// report, the native answer's own checks, and the decline with its report.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>

#include "base/base64.h"
#include "base/hex.h"
#include "engine/incoming.h"
#include "engine/incoming/answer.h"
#include "engine/incoming/clocks.h"
#include "engine/incoming/help_answer.h"
#include "help_session.h"
#include "host_fixture.h"
#include "incoming_peers.h"
#include "recording_shell.h"

namespace {

using nlohmann::json;
namespace ht = engine::host_ticket;

constexpr uint64_t kWallMs = 1'700'000'000'000;

json admission_reply() {
    return {{"id", "asst-1"},
            {"authority_nonce", std::string(64, 'b')},
            {"claim_id", "claim-1"},
            {"host_key", std::string(64, 'a')},
            {"viewer_key", std::string(64, 'c')},
            {"helper_account", "acct-h"},
            {"helper_session", "sess-h"},
            {"helper_jkt", "jkt"},
            {"helper_email", "helper@example.org"},
            {"expires_at", 1'700'000'600},
            {"approved_at", 1'700'000'001},
            {"key_id", "0102030405060708"},
            {"signature", base::to_base64(std::vector<uint8_t>(64, 7))}};
}

class HelpAnswer : public apptest::HostFixture {
  protected:
    void SetUp() override {
        engine::incoming::set_clock_source([] {
            return engine::incoming::Clocks{1'000'000, kWallMs};
        });
        crypto_sign_keypair(sign_pk.data(), sign_sk.data());
        session->keys = {{ht::key_id(sign_pk), sign_pk}};
        ASSERT_TRUE(launch());  // the folder's identity: the key the session expects
        ASSERT_TRUE(base::from_hex_into(*shared().host_key.get(), session->host_key));
        engine::stop_host(engine);
        {
            auto slot = engine.host.lock();
            ASSERT_TRUE(engine::launch_host(binding, *slot, folder, {}, std::nullopt, session));
        }
        start_responder();
        session->help = std::make_shared<apptest::HelpReceiver>(api.get());
        const PeerInfo helper = ann();
        std::copy(std::begin(helper.viewer_key), std::end(helper.viewer_key),
                  session->claim_key.begin());
        session->claim_name = "ann@example.org";
        session->claim = engine::assistance::ClaimFacts{"asst-1", "claim-1", session->claim_key,
                                                        "acct-h", "sess-h"};
        engine::incoming::set_shell(shell);
    }
    void TearDown() override {
        server.stop();
        if (listener.joinable()) listener.join();
        engine::incoming::set_shell(nullptr);
        engine::incoming::set_clock_source(nullptr);
    }

    void start_responder() {
        const int port = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        server.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard hold(seen_mutex);
            seen.push_back(req);
            if (on_approve) on_approve();
            res.status = reply_status;
            res.set_content(reply_body, "application/json");
        });
        listener = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::yield();
        api = std::make_unique<account::Api>("http://127.0.0.1:" + std::to_string(port),
                                             account::DeviceKeys::ephemeral(), "1.0");
    }

    // The helper: identified by its ticket as the claim's account, seed 3.
    PeerInfo ann(bool ticket = true) {
        PeerInfo p = incoming_test::peer(3, "aaaa-bbbb-cccc", "Ann's laptop");
        if (!ticket) {
            p.auth_info_len = 0;
            return p;
        }
        ht::Fields f;
        f.kid = ht::key_id(sign_pk);
        f.host_id = p.looked_up_by;
        std::copy(std::begin(p.viewer_key), std::end(p.viewer_key), f.viewer_pk.begin());
        f.name = "ann@example.org";
        f.not_after = 0xffffffff;
        const auto t = ht::make(f, sign_sk);
        std::copy(t.begin(), t.end(), p.auth_info);
        p.auth_info_len = static_cast<uint32_t>(t.size());
        return p;
    }
    void arrive(uint64_t id, const PeerInfo& who) {
        const RequestRecord r = incoming_test::record(id, 1'000'000, 60'000'000, who);
        (void)engine::incoming::on_incoming(&shared(), &r);
    }
    std::string req(uint64_t id) { return engine::incoming::request_id(shared().run_tag, id); }

    engine::incoming::HelpSeams seams() {
        engine::incoming::HelpSeams s;
        s.monotonic_ms = [this] { return now_ms.load(); };
        s.unix_s = [this] {
            return std::optional<uint64_t>(kWallMs / 1000 + now_ms.load() / 1000);
        };
        s.sleep = [this](uint64_t ms) -> boost::asio::awaitable<void> {
            now_ms += ms;
            if (on_sleep) on_sleep();
            // Let another answer run between polls, as a real timer would.
            co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                       boost::asio::use_awaitable);
        };
        s.answer = native;
        return s;
    }
    std::optional<std::string> run(const json& args) {
        auto read = engine::incoming::read_answer_args(args);
        if (!read) return "bad args: " + read.error();
        return engine::incoming::answer_help_now(engine, std::move(read).value(), seams());
    }
    json accept_args(uint64_t id = 1) {
        return {
            {"req", req(id)}, {"accept", true}, {"perms", {"view", "input"}}, {"remember", true}};
    }

    std::shared_ptr<apptest::HelpSession> session =
        std::make_shared<apptest::HelpSession>([this] { return now_ms.load(); });
    std::shared_ptr<apptest::RecordingShell> shell = std::make_shared<apptest::RecordingShell>(app);
    std::array<uint8_t, 32> sign_pk{};
    std::array<uint8_t, 64> sign_sk{};
    std::atomic<uint64_t> now_ms{0};
    std::function<void()> on_sleep, on_approve;
    engine::incoming::HelpSeams::Answer native;  // none: the host's own answer

    httplib::Server server;
    std::thread listener;
    std::unique_ptr<account::Api> api;
    std::mutex seen_mutex;
    std::vector<httplib::Request> seen;
    int reply_status = 200;
    std::string reply_body = admission_reply().dump();
};

TEST_F(HelpAnswer, AnAcceptanceIsApprovedShownAndAnsweredAtTheFirstPollAfterTheLease) {
    arrive(1, ann());
    session->lease_at_ms = 120;
    const auto failed = run(accept_args());
    // The service approved and the pill reported at 120 ms: the native answer ran at the poll of
    // 150 ms. The engine never held this request, so its answer fails and the session ends.
    EXPECT_EQ(session->approved_at_ms, std::vector<uint64_t>{150});
    EXPECT_TRUE(failed);
    EXPECT_EQ(session->revokes.load(), 1);
    EXPECT_EQ(session->ends.load(), 1);

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/v1/assistance/asst-1/approve");
    EXPECT_TRUE(seen[0].has_header("DPoP"));
    EXPECT_FALSE(seen[0].has_header("Authorization"));
    EXPECT_EQ(json::parse(seen[0].body), (json{{"claim_id", "claim-1"}}));
    const auto pills = shell->calls("show_session_pill");
    ASSERT_EQ(pills.size(), 1u);
    EXPECT_EQ(
        pills[0].value.dump(),
        R"({"assistanceId":"asst-1","connecting":true,"control":true,)"
        R"("device":"Ann's laptop","name":"ann@example.org","since":"2023-11-14T22:13:20Z"})");
    EXPECT_EQ(session->help->verified_at, kWallMs / 1000);
}

TEST_F(HelpAnswer, APillThatNeverReportsFailsAtTheFirstPollPastFiveSeconds) {
    arrive(1, ann());
    EXPECT_EQ(run(accept_args()), "assistance-indicator-unavailable");
    EXPECT_EQ(now_ms.load(), 5'050u);
    EXPECT_TRUE(session->approved_at_ms.empty());
    EXPECT_EQ(session->ends.load(), 1);
}

TEST_F(HelpAnswer, AnEndDuringTheWaitCancelsAtTheNextPoll) {
    const std::pair<const char*, std::function<void()>> ends[] = {
        {"gate ending", [this] { session->set_phase(engine::assistance::Phase::ending); }},
        {"end requested", [this] { engine.assistance_end_requested.store(true); }},
    };
    uint64_t id = 1;
    for (const auto& [name, end] : ends) {
        session->set_phase(engine::assistance::Phase::claimed);
        engine.assistance_end_requested.store(false);
        arrive(id, ann());
        now_ms = 0;
        on_sleep = [&, end = end] {
            if (now_ms.load() == 200) end();
        };
        EXPECT_EQ(run(accept_args(id)), "assistance-cancelled") << name;
        EXPECT_EQ(now_ms.load(), 200u) << name;
        engine::incoming::on_gone(&shared(), id, 1);
        ++id;
    }
    engine.assistance_end_requested.store(false);
}

TEST_F(HelpAnswer, FailuresBeforeTheAnswer) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string reply;
        bool ends;
    };
    const Case cases[] = {
        {"unidentified requester",
         [&] {
             engine::incoming::on_gone(&shared(), 1, 1);
             arrive(1, ann(false));
         },
         "request-stale", false},
        {"gate refuses", [&] { session->gate_open = false; }, "request-stale", false},
        {"other request", [&] { engine::incoming::on_gone(&shared(), 1, 1); }, "request-stale",
         false},
        {"no claim", [&] { session->claim.reset(); }, "assistance-not-claimed", true},
        {"claim of another key", [&] { session->claim->viewer_key.fill(9); }, "assistance-stale",
         true},
        {"receiver ended", [&] { session->help->ended_now = true; }, "expired", true},
        {"ended during the approval", [&] { session->help->end_after_approve = true; }, "expired",
         true},
        {"claim not of this assistance", [&] { session->help->claim_failure = "damaged"; },
         "damaged", true},
        {"refused by the service",
         [&] {
             reply_status = 409;
             reply_body = R"({"type":"assistance-closed"})";
         },
         "assistance-closed", true},
        {"unreadable approval", [&] { reply_body = R"({"id":"asst-1"})"; }, "network", true},
        {"signature not canonical",
         [&] {
             json r = admission_reply();
             r["signature"] = std::string(r["signature"]).substr(0, 86);  // padding cut
             reply_body = r.dump();
         },
         "network", true},
        {"keys unavailable", [&] { session->help->keys_failure = "damaged"; }, "damaged", true},
        {"admission not verified", [&] { session->help->verify_failure = "damaged"; }, "damaged",
         true},
        {"deadline passed during the approval", [&] { on_approve = [&] { now_ms += 61'000; }; },
         "request-expired", true},
        {"no pill", [&] { engine::incoming::set_shell(nullptr); }, "no session pill", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine::incoming::on_gone(&shared(), 1, 1);
        arrive(1, ann());
        c.arrange();
        session->lease_at_ms = 0;
        const int ends_before = session->ends.load();
        EXPECT_EQ(run(accept_args()), c.reply);
        EXPECT_EQ(session->ends.load() - ends_before, c.ends ? 1 : 0);
        EXPECT_TRUE(session->approved_at_ms.empty());
        // Back to a session the helper could be let into.
        session->gate_open = true;
        session->claim = engine::assistance::ClaimFacts{"asst-1", "claim-1", session->claim_key,
                                                        "acct-h", "sess-h"};
        *session->help = apptest::HelpReceiver(api.get());
        reply_status = 200;
        reply_body = admission_reply().dump();
        on_approve = nullptr;
        now_ms = 0;
        engine::incoming::set_shell(shell);
    }
}

TEST_F(HelpAnswer, TheNativeAnswerChecksTheAdmissionInsideTheEndpointLock) {
    // An admission of another key reaches the native answer.
    const auto other_key = [&](const std::string& r, bool accept,
                               const std::vector<std::string>& perms,
                               const engine::assistance::VerifiedAdmission* admission) {
        auto other = *admission;
        other.viewer_key[0] ^= 1;
        return engine::incoming::answer(engine, r, accept, perms, std::nullopt, std::nullopt,
                                        &other);
    };
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"approve refused", [&] { session->approve_ok = false; }},
        {"another key admitted", [&] { native = other_key; }},
    };
    uint64_t id = 1;
    for (const auto& [name, arrange] : cases) {
        SCOPED_TRACE(name);
        arrive(id, ann());
        arrange();
        session->lease_at_ms = 0;
        const int revokes = session->revokes.load(), ends = session->ends.load();
        EXPECT_EQ(run(accept_args(id)), "request-cancelled");
        EXPECT_EQ(session->revokes.load(), revokes + 1);
        EXPECT_EQ(session->ends.load(), ends + 1);
        native = nullptr;
        session->approve_ok = true;
        session->set_phase(engine::assistance::Phase::claimed);
        engine::incoming::on_gone(&shared(), id, 1);
        ++id;
    }
}

TEST_F(HelpAnswer, ADeclineEndsTheSessionAndMayReportTheHelper) {
    native = [](const std::string&, bool accept, const std::vector<std::string>&,
                const engine::assistance::VerifiedAdmission* admission) {
        EXPECT_FALSE(accept);
        EXPECT_EQ(admission, nullptr);
        return std::optional<std::string>();
    };
    struct Case {
        json block;
        std::vector<std::pair<std::string, std::string>> reports;
    };
    const Case cases[] = {
        {{{"report", true}, {"claimed", "bank"}}, {{"bank", ""}}},
        {{{"report", true}}, {{"(none)", ""}}},
        {{{"report", false}, {"claimed", "bank"}}, {}},
        {nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block.dump());
        session->reports.clear();
        engine::incoming::on_gone(&shared(), 1, 1);
        arrive(1, ann());
        const int ends = session->ends.load(), revokes = session->revokes.load();
        json args = {{"req", req(1)}, {"accept", false}, {"perms", json::array()}};
        if (!c.block.is_null()) args["block"] = c.block;
        EXPECT_EQ(run(args), std::nullopt);
        EXPECT_EQ(session->reports, c.reports);
        EXPECT_EQ(session->ends.load(), ends + 1);
        EXPECT_EQ(session->revokes.load(), revokes + 1);
        EXPECT_TRUE(shared().inner.lock()->blocks.entries().empty());
    }
    session->report_failure = "network";
    arrive(1, ann());
    EXPECT_EQ(run({{"req", req(1)},
                   {"accept", false},
                   {"perms", json::array()},
                   {"block", {{"report", true}}}}),
              "network");
}

TEST_F(HelpAnswer, TwoAnswersRunOneAfterTheOther) {
    arrive(1, ann());
    session->lease_at_ms = 100;
    native = [&](const std::string&, bool, const std::vector<std::string>&,
                 const engine::assistance::VerifiedAdmission*) {
        engine::incoming::on_gone(&shared(), 1, 3);  // the engine took the request
        return std::optional<std::string>();
    };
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
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(session->ends.load(), 0);
}

}  // namespace
