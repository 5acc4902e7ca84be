// The catalogue agents see and "open_session": resolving the computer, the limits, the tab asked
// of the UI, the host's answer to the agent and the first look, on virtual time.
#include "calls_fixture.h"

namespace {

using namespace agents_test;
using mcp::sessions::CatalogEntry;
using mcp::sessions::OpenResult;

// Plays an agent calling list_computers and open_session while the test stands in for everyone
// else. A call returns a slot that fills when the tool is done. Meanwhile open_result speaks for
// the UI that opens the tab, callback_event for the host, and pass() or finish() move the virtual
// time. An opening runs in stages: find the computer, register a pending request, get the tab,
// hear the host's agent state, take the first picture. Between stages settle() lets the call catch
// up, and a result for the UI stage has to carry the number of the pending request.
class Opening : public CallsFixture {
  protected:
    void SetUp() override {
        CallsFixture::SetUp();
        approve_client();
        publish({{"c1", "Office", "linux"}, {"c2", "Lab", "macos"}, {"c3", "Attic", "windows"}});
        allow("c1");
        // The third computer is left without access, so it must not turn up in the lists below.
        allow("c2");
        // The first look needs a picture, or the opening would end as a failure after 10 s.
        engine->pictures.push_back(picture());
    }

    // `attached` means that the agent was given a tab the user already had open; such a session is
    // not owned and its tab is not closed.
    static OpenResult session_outcome(const std::string& view, bool attached = false) {
        OpenResult r;
        r.outcome = OpenResult::Outcome::Session;
        r.session = view;
        r.attached = attached;
        return r;
    }

    // Reads the recorded calls without emptying them, so a test can still look for other calls
    // afterwards.
    std::vector<std::string> controls() {
        std::vector<std::string> out;
        for (auto& c : engine->calls())
            if (c.starts_with("control ")) out.push_back(c);
        return out;
    }

    // open_session up to the host's answer: the tab reported and the host said `reply`.
    Outcome open_to(const std::string& computer, const std::string& view,
                    const std::vector<std::string>& replies = {"ok"}, bool attached = false) {
        auto out = call("open_session", {{"computer", computer}});
        // The call is now waiting for its tab, and the answer must name this request to reach it.
        const uint64_t request = pending_request();
        EXPECT_NE(request, 0u);
        agents->open_result(request, session_outcome(view, attached));
        settle();
        // The replies go out back to back with no settle between them, so a second word can arrive
        // while the call is still connecting.
        for (const auto& r : replies) agents->callback_event(view, "agent-state", r);
        settle();
        return out;
    }
};

TEST_F(Opening, TheCatalogueIsWaitedForAndAnsweredAtOnce) {
    agents->set_catalog(std::nullopt);
    auto out = call("list_computers");
    // Three seconds are within the time the call is willing to wait, so it has not answered yet.
    pass(3s);
    EXPECT_FALSE(*out);
    publish({{"c1", "Office", "linux"}});
    settle();
    ASSERT_TRUE(*out);
    EXPECT_EQ(text_of(**out), "Office (linux), id c1");

    agents->set_catalog(std::nullopt);
    auto none = call("list_computers");
    // finish() returns the virtual time that passed: without a list the call gives up after 10 s.
    EXPECT_EQ(finish(none), mcp::sessions::Duration(10s));
    EXPECT_EQ(error_of(**none),
              "signed_out: Halvane has no list of the user's computers yet (signed out, or the app "
              "is still starting); ask the user to open Halvane and sign in");
}

TEST_F(Opening, ListShowsAllowedComputersInOrderWithOwnSessionsOnly) {
    add("v1")->computer_id = "c2";
    // Another client's session on c1 is shown as null, as if there were none; just the caller's
    // own session v1 is named.
    auto theirs = add("v9");
    theirs->computer_id = "c1";
    theirs->owner_name = "codex";
    auto out = **call("list_computers");
    EXPECT_EQ(text_of(out), "Office (linux), id c1\nLab (macos), id c2, your session v1");
    EXPECT_EQ(out["structuredContent"],
              json::parse(R"({"computers":[
                {"id":"c1","name":"Office","os":"linux","session":null},
                {"id":"c2","name":"Lab","os":"macos","session":"v1"}]})"));

    allow("c1");
    // Access is taken from both computers, which leaves the catalogue full but nothing to show.
    // That is a normal answer with advice, not an error.
    agents->policy.lock()->set_access("c1", false);
    agents->policy.lock()->set_access("c2", false);
    auto empty = **call("list_computers");
    EXPECT_FALSE(empty["isError"].get<bool>());
    EXPECT_TRUE(text_of(empty).starts_with("No computers yet: the user has to turn on AI access"));
    EXPECT_EQ(empty["structuredContent"], json::parse(R"({"computers":[]})"));
}

TEST_F(Opening, ComputersAreFoundByIdOrLooseNameAndRefusedClearly) {
    publish({{"c1", "Office", "linux"},
             {"c4", "Twin  Box", "linux"},
             {"c5", "twin box", "linux"},
             {"c6", "Shed", "linux"},
             {"c7", "Shed", "linux"}});
    allow("c4");
    allow("c5");
    allow("c7");
    struct Case {
        const char* computer;
        std::string want;  // an error, or "open <computer id>" for a tab asked of the UI
    };
    // Names match loosely: outer blanks, case and repeated blanks do not count, so "TWIN box" fits
    // both c4 and c5 and is refused as ambiguous. Ids match exactly, so "C1" is not c1. "shed" is
    // clear because c7 has access and its namesake c6 does not. Quotes and line breaks in the
    // request come back escaped.
    const Case cases[] = {
        {"  OFFICE ", "open c1"},
        {"C1", "not_found: no computer \"C1\": list_computers names the ones you may use"},
        {"TWIN box",
         "bad_request: 2 computers are called \"TWIN box\": give the id, one of c4, c5"},
        {"shed", "open c7"},
        {"Attic", "not_found: no computer \"Attic\": list_computers names the ones you may use"},
        {"say \"hi\"\n", "not_found: no computer \"say \\\"hi\\\"\\n\": list_computers names the "
                         "ones you may use"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.computer);
        hooks->take();
        auto out = call("open_session", {{"computer", c.computer}});
        if (c.want.starts_with("open ")) {
            // Such a call is still waiting for its tab, so the hook line is what shows which
            // computer was picked.
            EXPECT_FALSE(*out);
            const auto lines = hooks->take();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].ends_with(c.want.substr(5) + " claude")) << lines[0];
            // The abandoned request is removed and the call run to its end, or the next row would
            // find an opening under way.
            agents->pending.lock()->clear();
            finish(out);
        } else {
            ASSERT_TRUE(*out);
            EXPECT_EQ(error_of(**out), c.want);
        }
    }
    // Two computers fit and neither has access. The answer is the missing access, not the
    // ambiguity, since choosing one by id would not help.
    publish({{"c8", "Vault", "linux"}, {"c9", "vault", "linux"}});
    EXPECT_EQ(error_of(**call("open_session", {{"computer", "Vault"}})),
              "not_allowed: Vault has no AI access in Halvane; ask the user to turn it on, in the "
              "computer's menu (its «…» button, «Доступ для ИИ») or in Settings → AI agents "
              "(«Настройки → ИИ-агенты»)");
}

TEST_F(Opening, OpensWithTheFirstLookAndReopensTheSameSession) {
    auto out = open_to("office", "v1");
    ASSERT_TRUE(*out);
    const json& r = **out;
    EXPECT_EQ(text_of(r),
              "Connected to Office (linux). Session v1. The screenshot below is 1366x768 of "
              "1920x1080; coordinates are its pixels.");
    EXPECT_EQ(r["content"][1]["mimeType"], "image/jpeg");
    EXPECT_EQ(r["structuredContent"],
              json::parse(R"({"clipboard":true,"computer":"Office","files":true,"os":"linux",
                             "screen":{"height":1080,"width":1920},"session":"v1"})"));
    const auto lines = hooks->take();
    // The line gives the request number, the computer's id and the client, which is what the UI
    // needs to open a tab and report back.
    EXPECT_EQ(lines.front(), "open 1 c1 claude");
    EXPECT_EQ(lines.back(), "session v1 claude active");
    EXPECT_EQ(controls(), (std::vector<std::string>{"control v1 agent claude",
                                                    "control v1 clip? "}));
    const auto calls = engine->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "set_agent v1 1 1"), calls.end());
    // The picture is asked for at a width of 1366, which is how a 1920x1080 screen becomes the
    // 1366x768 named in the text.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "capture v1 - 1366 0 80"), calls.end());
    auto session = agents->sessions.lock()->at("v1");
    EXPECT_TRUE(session->active.load());
    EXPECT_TRUE(session->owned);
    // No size event was sent in this test, yet the full screen size is known once the first look
    // is done.
    EXPECT_EQ(session->live.size.get(), std::pair(1920u, 1080u));

    // The same client again, over another connection: the same session, no new tab.
    auto again = call("open_session", {{"computer", "c1"}}, caller(2));
    // The answer is there without a tab or a settle, because the existing session is used again.
    // It moves to the connection of this call.
    ASSERT_TRUE(*again);
    EXPECT_EQ((**again)["structuredContent"]["session"], "v1");
    EXPECT_TRUE(hooks->take().empty());
    EXPECT_EQ(*session->conn.lock(), 2u);

    // Another client finds the computer busy.
    mcp::sessions::Caller codex = caller();
    codex.name = "codex";
    // The second client is approved beforehand, so its refusal comes from the busy computer and
    // not from a missing approval.
    agents->policy.lock()->approve("codex", codex.path, "t");
    EXPECT_EQ(error_of(**call("open_session", {{"computer", "Office"}}, codex)),
              "busy: another AI agent is working on Office right now");
}

TEST_F(Opening, BusyRequestsAndTheSessionLimit) {
    mcp::sessions::Caller codex = caller();
    codex.name = "codex";
    agents->policy.lock()->approve("codex", codex.path, "t");
    // This call is left waiting on purpose: it holds the computer for its client and later
    // receives its tab when the limit is already reached.
    auto waiting = call("open_session", {{"computer", "Lab"}});
    EXPECT_EQ(error_of(**call("open_session", {{"computer", "Lab"}}, codex)),
              "busy: another AI agent is connecting to Lab right now");
    // Three sessions of any client: a fourth is refused, even for the computer already asked for.
    add("x1");
    add("x2")->owner_name = "codex";
    add("x3");
    EXPECT_EQ(error_of(**call("open_session", {{"computer", "Office"}})),
              "too_many_sessions: 3 sessions at most: close_session one you no longer need");
    // The limit is checked before a call may join its own client's pending opening, so even that
    // is refused.
    EXPECT_EQ(error_of(**call("open_session", {{"computer", "Lab"}})),
              "too_many_sessions: 3 sessions at most: close_session one you no longer need");
    // A tab opened while the limit filled up is refused and closed.
    hooks->take();
    // The limit is checked again when the tab arrives, as sessions may have been added since the
    // request. The late tab is closed, so it does not stay open with no session.
    agents->open_result(pending_request(), session_outcome("v1"));
    settle();
    ASSERT_TRUE(*waiting);
    EXPECT_EQ(error_of(**waiting),
              "too_many_sessions: 3 sessions at most: close_session one you no longer need");
    EXPECT_EQ(hooks->take(), (std::vector<std::string>{"close v1"}));
    EXPECT_FALSE(has("v1"));
}

TEST_F(Opening, SlowConsentWaitsWithProgressThenASecondCallJoins) {
    auto first = call("open_session", {{"computer", "Office"}}, {}, true);
    const uint64_t request = pending_request();
    agents->open_result(request, OpenResult{});  // "waiting"
    // One call waits 45 s at most and then returns a status instead of an error. The request
    // itself stays pending.
    EXPECT_EQ(finish(first), mcp::sessions::Duration(45s));
    EXPECT_EQ(text_of(**first),
              "Waiting for the person at Office to click Accept. Call open_session again to keep "
              "waiting.");
    EXPECT_EQ((**first)["structuredContent"], (json{{"status", "waiting_for_consent"}}));
    std::vector<uint64_t> done;
    for (const auto& [d, total, message] : progress_seen) {
        done.push_back(d);
        // The total is the whole time allowed for consent, 120 s, not the 45 s of this call.
        EXPECT_EQ(total, 120u);
        EXPECT_EQ(message, "waiting for the person at Office to accept");
    }
    // Progress comes every 5 s; at 45 s the answer itself takes its place.
    EXPECT_EQ(done, (std::vector<uint64_t>{5, 10, 15, 20, 25, 30, 35, 40}));

    hooks->take();
    auto second = call("open_session", {{"computer", "Office"}});
    EXPECT_TRUE(hooks->take().empty());  // no second tab
    // By now 70 s have passed since the request was made, still within the 120 s.
    pass(25s);
    // The first request number is used again: the second call joined that request, so the result
    // reaches it.
    agents->open_result(request, session_outcome("v1"));
    settle();
    agents->callback_event("v1", "agent-state", "ok");
    settle();
    ASSERT_TRUE(*second);
    EXPECT_EQ((**second)["structuredContent"]["session"], "v1");
}

TEST_F(Opening, HostAnswersDecideTheSession) {
    struct Case {
        const char* name;
        std::vector<std::string> replies;
        std::string want;    // an error, or "" for a session
        std::string banner;  // the last session hook, if any
    };
    // A refusal, or a reply from a host that does not know agents, closes the tab. A blocked
    // application does not stop the opening. A pause right after "ok" still opens, while a stop
    // turns the call into an error without closing the tab, so its last banner reads "stopped".
    const std::vector<Case> cases = {
        {"disabled", {"disabled"},
         "agent_disabled: the person at Office does not let AI agents in (a setting of Halvane "
         "there)", "close v1"},
        {"old host", {"agent?"},
         "host_outdated: Office runs an Halvane without AI agent support; ask the user to update "
         "it there", "close v1"},
        {"blocked", {"blocked Terminal"}, "", "session v1 claude active"},
        // Paused by the person there right after "ok": opens, and the banner says so.
        {"ok then paused", {"ok", "paused 5000"}, "", "session v1 claude paused_by_host"},
        {"ok then resumed", {"ok", "resumed"}, "", "session v1 claude active"},
        {"ok then stopped", {"ok", "stopped"},
         "stopped: the session was stopped while connecting", "session v1 claude stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows use the view id v1 again, and a session left from the previous row would be
        // returned in place of a new one.
        agents->sessions.lock()->clear();
        hooks->take();
        auto out = open_to("Office", "v1", c.replies);
        ASSERT_TRUE(*out);
        if (c.want.empty())
            EXPECT_FALSE((**out)["isError"].get<bool>()) << (**out).dump();
        else
            EXPECT_EQ(error_of(**out), c.want);
        EXPECT_EQ(hooks->take().back(), c.banner);
    }
}

TEST_F(Opening, ASilentHostEndsTheSessionAfterTwoSecondsResendingMeanwhile) {
    auto out = call("open_session", {{"computer", "Office"}});
    agents->open_result(pending_request(), session_outcome("v1"));
    settle();
    // The host is given 2 s to say something about agents; silence is treated like an outdated
    // host.
    EXPECT_EQ(finish(out), mcp::sessions::Duration(2s));
    // The announcement goes out four times within those 2 s, in case an early one is lost, and the
    // one with an empty name takes it back at the end.
    EXPECT_EQ((**out)["structuredContent"]["error"], "host_outdated");
    EXPECT_EQ(controls(), (std::vector<std::string>{
                              "control v1 agent claude", "control v1 agent claude",
                              "control v1 agent claude", "control v1 agent claude",
                              "control v1 agent "}));
    EXPECT_EQ(hooks->take().back(), "close v1");
    EXPECT_FALSE(has("v1"));
}

TEST_F(Opening, NoPictureClosesTheSessionAfterTenSeconds) {
    // Removes the prepared picture, so the host accepts the agent but no first look can be made.
    engine->pictures.clear();
    auto out = open_to("Office", "v1");
    // The wait for a picture has its own limit of 10 s, after which the session is removed and not
    // left open without a view.
    EXPECT_EQ(finish(out), mcp::sessions::Duration(10s));
    EXPECT_EQ(error_of(**out),
              "session_closed: no picture came from Office in 10 s, so the session is closed; "
              "call open_session again");
    EXPECT_FALSE(has("v1"));
}

TEST_F(Opening, AClipboardTurnedOffAtTheHostShowsInTheFirstLookAndAUsersTabIsOnlyReleased) {
    auto out = call("open_session", {{"computer", "Lab"}});
    agents->open_result(pending_request(), session_outcome("v2", true));
    settle();
    // Sent before "ok", so the record already knows it when the first answer is put together.
    agents->callback_event("v2", "clipboard", "off");
    agents->callback_event("v2", "agent-state", "ok");
    settle();
    ASSERT_TRUE(*out);
    EXPECT_EQ((**out)["structuredContent"]["clipboard"], false);
    // File transfer is reported as unavailable together with the clipboard.
    EXPECT_EQ((**out)["structuredContent"]["files"], false);
    EXPECT_FALSE(agents->sessions.lock()->at("v2")->owned);
    // The call has finished, so the runner's lock must be free; were it still held, value() would
    // throw. The system comes from the catalogue, where c2 is a macOS computer.
    EXPECT_TRUE(agents->sessions.lock()->at("v2")->runner.try_lock().value()->mac);
}

TEST_F(Opening, AFailedTabIsWordedForTheAgent) {
    auto out = call("open_session", {{"computer", "Office"}});
    OpenResult failed;
    failed.outcome = OpenResult::Outcome::Failed;
    // The code of the UI is translated on its way to the agent: "declined" arrives as
    // "consent_denied" with the computer's name filled in.
    failed.code = "declined";
    agents->open_result(pending_request(), failed);
    settle();
    ASSERT_TRUE(*out);
    EXPECT_EQ(error_of(**out), "consent_denied: the person at Office declined");
    // A failure is final, so the request is removed and a later call starts a new one.
    EXPECT_TRUE(agents->pending.lock()->empty());
}

}  // namespace
