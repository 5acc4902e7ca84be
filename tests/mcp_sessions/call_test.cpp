// The door of every tool call: agents off, the client's approval, dispatch by name, closing a
// session and the frame of an action batch (its lock, journal and banner) with a scripted runner.
#include "calls_fixture.h"

#include "mcp/tools/args.h"

namespace {

using namespace agents_test;
using mcp::sessions::Answer;

class ToolCalls : public CallsFixture {
  protected:
    // Drains the whole record and drops lines of other kinds, so a later hooks->take() cannot see
    // them. Some tests call it only to clear the record.
    std::vector<std::string> approvals_asked() {
        std::vector<std::string> asked;
        for (auto& line : hooks->take())
            if (line.starts_with("approve ")) asked.push_back(line);
        return asked;
    }
};

TEST_F(ToolCalls, TurnedOffAnswersDisabledForEveryToolWithoutAsking) {
    agents->policy.lock()->enabled = false;
    // An unknown name gets the same answer, which shows that the switch is checked before the tool
    // is looked up.
    for (const char* tool : {"list_computers", "open_session", "act", "no_such_tool"}) {
        SCOPED_TRACE(tool);
        auto out = call(tool);
        ASSERT_TRUE(*out);
        EXPECT_EQ(error_of(**out),
                  "disabled: AI agents are turned off in Halvane; ask the user to turn them on: "
                  "Settings → AI agents («Настройки → ИИ-агенты»)");
    }
    EXPECT_TRUE(hooks->take().empty());
    EXPECT_TRUE(agents->approvals.lock()->empty());
}

TEST_F(ToolCalls, AnUnknownToolIsAskedAboutFirstThenNamed) {
    auto out = call("Frobnicate");
    // Approval also comes before the lookup: the call waits although its name can never match, and
    // only the answer below brings the error.
    EXPECT_FALSE(*out);
    EXPECT_EQ(approvals_asked(),
              (std::vector<std::string>{"approve a1 claude /usr/bin/claude"}));
    agents->answer_approval("a1", Answer::Always);
    settle();
    ASSERT_TRUE(*out);
    EXPECT_EQ(error_of(**out), "bad_request: no tool Frobnicate");
}

TEST_F(ToolCalls, EveryUnapprovedCallAsksOnItsOwnAndEachAnswerSettlesOnlyItsRequest) {
    publish({});
    auto first = call("list_computers");
    auto second = call("list_computers");
    EXPECT_EQ(approvals_asked(), (std::vector<std::string>{"approve a1 claude /usr/bin/claude",
                                                           "approve a2 claude /usr/bin/claude"}));
    agents->answer_approval("a1", Answer::Always);
    settle();
    ASSERT_TRUE(*first);
    EXPECT_FALSE((**first)["isError"].get<bool>());
    // "Always" approves the client from here on, yet a call that was already waiting is not
    // released by it.
    EXPECT_FALSE(*second);
    // The other call keeps waiting for its own answer, up to its 25 s.
    pass(24s);
    EXPECT_FALSE(*second);
    // Brings the wait from 24 s to exactly 25 s, so the pair of checks pins the limit from both
    // sides.
    pass(1s);
    ASSERT_TRUE(*second);
    EXPECT_EQ(error_of(**second),
              "not_approved: the user has not answered in Halvane yet; ask them to allow this "
              "client there, then call again");
    // Meanwhile the client is approved for good: the next call asks nobody.
    auto third = call("list_computers");
    EXPECT_TRUE(*third);
    EXPECT_TRUE(approvals_asked().empty());
}

TEST_F(ToolCalls, OnceHoldsPerConnectionALateAnswerCountsAndDenyRefuses) {
    publish({});
    auto late = call("list_computers", {}, caller(7));
    pass(25s);
    ASSERT_TRUE(*late);
    EXPECT_EQ((**late)["structuredContent"]["error"], "not_approved");
    // The request outlived its call: answering it now grants the next call of that connection.
    agents->answer_approval("a1", Answer::Once);
    // Clears the line of request a1, so the empty check below sees only what the next call asked.
    approvals_asked();
    EXPECT_TRUE(*call("list_computers", {}, caller(7)));
    EXPECT_TRUE(approvals_asked().empty());

    // A new bridge connection asks again; "deny" refuses and records nothing.
    auto other = call("list_computers", {}, caller(8));
    EXPECT_EQ(approvals_asked(), (std::vector<std::string>{"approve a2 claude /usr/bin/claude"}));
    agents->answer_approval("a2", Answer::Deny);
    settle();
    ASSERT_TRUE(*other);
    EXPECT_EQ(error_of(**other), "not_approved: the user did not allow this client in Halvane");
    // The same connection has to ask again: the refusal settled only its own request and was not
    // remembered.
    EXPECT_FALSE(*call("list_computers", {}, caller(8)));
    EXPECT_EQ(approvals_asked().size(), 1u);

    // Another program of the same name is another client.
    mcp::sessions::Caller twin = caller(7);
    twin.path = "/usr/bin/node /home/u/other.mjs";
    EXPECT_FALSE(*call("list_computers", {}, twin));
}

TEST_F(ToolCalls, AlwaysSurvivesARestart) {
    publish({});
    auto out = call("list_computers");
    agents->answer_approval("a1", Answer::Always);
    settle();
    ASSERT_TRUE(*out);
    approvals_asked();
    // The old manager goes first, so two of them never work on the same directory at once.
    agents.reset();
    start();
    publish({});
    // Connection 99 has not been used before, so only the stored approval can let it in, not a
    // grant tied to a connection.
    EXPECT_TRUE(*call("list_computers", {}, caller(99)));
    EXPECT_TRUE(approvals_asked().empty());
}

TEST_F(ToolCalls, ToolsOfLaterBuildsSayTheyAreMissing) {
    // Writes the approval straight into the policy, so the calls below are not held up by a
    // question.
    approve_client();
    add("v1");
    // This fixture leaves run_act and files_call empty, and the manager answers for a tool that
    // has no runner instead of calling it.
    EXPECT_EQ(error_of(**call("act", {{"session", "v1"}, {"actions", json::array()}})),
              "bad_request: act is not in this build yet");
    EXPECT_EQ(error_of(**call("upload_files", {{"session", "v1"}})),
              "bad_request: upload_files is not in this build yet");
}

TEST_F(ToolCalls, CloseSessionClosesOwnTabsAndReleasesTheUsers) {
    approve_client();
    add("v1", true);
    add("v2", false);
    hooks->take();

    auto closed = **call("close_session", {{"session", "v1"}});
    EXPECT_EQ(text_of(closed), "Closed.");
    EXPECT_EQ(closed["structuredContent"], (json{{"closed", true}}));
    EXPECT_EQ(hooks->take(), (std::vector<std::string>{"close v1"}));
    // The ended id is remembered with its reason, so the answer differs from the one for a session
    // the client never had.
    EXPECT_EQ(error_of(**call("close_session", {{"session", "v1"}})),
              "session_closed: that session ended: you closed it; call open_session again");

    auto released = **call("close_session", {{"session", "v2"}});
    EXPECT_EQ(text_of(released), "Released: the user's tab stays.");
    EXPECT_EQ(released["structuredContent"], (json{{"closed", false}}));
    // The tab is the user's, so no close hook comes. The session is reported without an agent,
    // which the recorder writes as "-".
    EXPECT_EQ(hooks->take(), (std::vector<std::string>{"session v2 - released"}));

    // Another client's session reads as none of its own.
    add("v3");
    mcp::sessions::Caller codex = caller();
    codex.name = "codex";
    // Approved first, so the call gets past the door and is turned away by the ownership check.
    // The path is the same as the owner's, so the name alone makes it another client.
    agents->policy.lock()->approve("codex", codex.path, "t");
    EXPECT_EQ(error_of(**call("close_session", {{"session", "v3"}}, codex)),
              "session_closed: no such session of yours: open_session first");
    EXPECT_TRUE(has("v3"));
    EXPECT_EQ((**call("close_session", {{"session", 3}}))["structuredContent"]["error"],
              "bad_request");
}

class Batches : public ToolCalls {
  protected:
    // Two results for the three actions below, the second a failure: this is a batch that stopped
    // early and left its third action without a result.
    json batch_result = json{{"content", json::array()},
                             {"isError", true},
                             {"structuredContent",
                              {{"results",
                                {{{"ok", true}, {"settled_ms", 12}},
                                 {{"ok", false}, {"code", "wrong_window"}}}}}}};
    // Runs inside the runner while the batch is under way, so a test can change the session's
    // state at that moment.
    std::function<void(mcp::act::Runner&)> during = [](mcp::act::Runner&) {};
    std::vector<std::string> runner_seen;

    void SetUp() override {
        // Must be set before the base SetUp(), whose start() copies it into the manager.
        run_act = [this](mcp::act::Runner& r, mcp::tools::ActArgs a)
            -> boost::asio::awaitable<json> {
            // Writes down what the manager handed over: view, number of actions, the four timings
            // in milliseconds, strict and the clipboard state.
            runner_seen.push_back(fmt::format("{} {} {} {} {} {} {} clip={}", r.view, a.actions.size(),
                                              r.timings.ack_ms, r.timings.change_ms,
                                              r.timings.quiet_ms, r.timings.cap_ms,
                                              r.timings.strict, r.state.clipboard_on));
            during(r);
            co_return batch_result;
        };
        CallsFixture::SetUp();
        approve_client();
    }
    // The three differ on purpose: one has a summary, one has text that the journal must mask, and
    // the last has neither.
    static json three_actions() {
        return {{"session", "v1"},
                {"actions",
                 {{{"action", "left_click"}, {"coordinate", {1, 2}}, {"action_summary", "Open menu"}},
                  {{"action", "type"}, {"text", "secret words"}},
                  {{"action", "screenshot"}}}}};
    }
};

TEST_F(Batches, ThreeActionsWriteThreeEntriesAndTheBannerShowsTheLastSummary) {
    auto s = add("v1");
    // Switched off in the live state, this has to reach the runner as clipboard_on false, the
    // "clip=false" below.
    s->live.clipboard_off.store(true);
    hooks->take();
    auto out = call("act", three_actions());
    ASSERT_TRUE(*out);
    EXPECT_EQ(**out, batch_result);
    EXPECT_EQ(runner_seen, (std::vector<std::string>{"v1 3 1000 400 150 3000 true clip=false"}));
    // One entry per action, in the order of the batch. "ms" is the result's settled_ms, here 12,
    // and a failed action shows its code.
    const auto entries = agents->journal.recent(10);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]["result"], "ok");
    EXPECT_EQ(entries[0]["ms"], 12);
    EXPECT_EQ(entries[0]["summary"], "Open menu");
    EXPECT_EQ(entries[0]["computer"], "Box v1");
    EXPECT_EQ(entries[1]["result"], "wrong_window");
    EXPECT_EQ(entries[1]["action"], "type");
    EXPECT_EQ(entries[1]["args"]["text"], "•••");  // masked without the full log
    // The runner returned only two results, so the third action is journalled as not run instead
    // of being left out.
    EXPECT_EQ(entries[2]["result"], "not run");
    EXPECT_FALSE(entries[2].contains("summary"));
    EXPECT_EQ(hooks->take(), (std::vector<std::string>{"session v1 claude active"}));
    EXPECT_TRUE(has("v1"));
}

TEST_F(Batches, StoppedDuringABatchEndsTheSessionAndKeepsTheTab) {
    add("v1", true);
    hooks->take();
    // The flag rises in the middle of the batch. The client still gets the full result, and the
    // session ends after it.
    during = [](mcp::act::Runner& r) { r.live.stopped.store(true); };
    auto out = call("act", three_actions());
    ASSERT_TRUE(*out);
    EXPECT_EQ(**out, batch_result);
    EXPECT_FALSE(has("v1"));
    // The session owned its tab, yet no "close v1" appears: a stop from the remote side leaves the
    // tab open, unlike close_session.
    EXPECT_EQ(hooks->take(), (std::vector<std::string>{"session v1 - stopped"}));
    EXPECT_EQ(agents->journal.recent(10).size(), 3u);
    during = [](mcp::act::Runner&) {};
    EXPECT_EQ(error_of(**call("act", three_actions())),
              "session_closed: that session ended: the person at the remote computer stopped "
              "you; call open_session again");
}

TEST_F(Batches, BatchesOnOneSessionRunOneAfterTheOther) {
    // The first batch holds the action lock until the test lets it go.
    auto gate = std::make_shared<attempt::Notify>();
    auto open_gate = std::make_shared<std::atomic<bool>>(false);
    int running = 0, most = 0;
    // gate and open_gate are captured by value and shared, while the counters are references to
    // locals, so both calls must finish before the test returns. most keeps the highest number of
    // runners inside at one time.
    run_act = [&, gate, open_gate](mcp::act::Runner&, mcp::tools::ActArgs)
        -> boost::asio::awaitable<json> {
        most = std::max(most, ++running);
        co_await gate->until([open_gate] { return open_gate->load(); });
        --running;
        co_return batch_result;
    };
    // The manager from SetUp() holds the old runner, so a new one is made. start() alone does not
    // turn agents on, so that is repeated here.
    agents.reset();
    start();
    agents->policy.lock()->enabled = true;
    approve_client();
    add("v1");
    auto a = call("act", three_actions());
    auto b = call("act", three_actions());
    // The first call waits at the gate inside the runner, the second for the action lock. Had both
    // entered, running would have reached 2 and most would stay 2.
    EXPECT_FALSE(*a);
    EXPECT_FALSE(*b);
    // The flag is set before the signal, because a woken waiter checks it again and would
    // otherwise go back to waiting.
    open_gate->store(true);
    gate->signal();
    settle();
    EXPECT_TRUE(*a);
    EXPECT_TRUE(*b);
    EXPECT_EQ(most, 1);
}

}  // namespace
