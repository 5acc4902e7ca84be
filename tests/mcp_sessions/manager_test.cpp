// The manager's small operations: sessions for a caller, approvals, tab-open answers, the
// catalogue, the policy and the status object, turning agents off, and the file-call context.
#include "agents_fixture.h"

#include "mcp/policy.h"

namespace {

using namespace agents_test;
using namespace std::chrono_literals;
using mcp::sessions::Answer;
using mcp::sessions::Approval;
using mcp::sessions::Latest;
using mcp::sessions::OpenResult;
using mcp::sessions::Pending;

// Calls the manager's operations directly and reads its shared tables back: approvals, pending
// opens, sessions, the policy and the catalogue. An answer from the user or the UI looks up its
// request by id, puts a value into the Latest slot that the waiting call shares, and removes the
// request once the answer is final, so later answers find nothing. Lasting decisions go into the
// policy, which is saved to disk and announced by the "changed" hook, while one-time approvals
// stay in memory with their connection.
class Manager : public AgentsFixture {
  protected:
    // Registers an approval as a waiting client would and hands back the shared slot, which can
    // still be read after the answer has removed the entry.
    std::shared_ptr<Latest<Answer>> ask(const std::string& id, uint64_t conn) {
        auto reply = std::make_shared<Latest<Answer>>();
        agents->approvals.lock()->emplace(id, Approval{reply, "claude", "/usr/bin/claude", conn});
        return reply;
    }
    // A client counts as approved when the saved policy names it, whatever the connection, or when
    // this very connection was let in once. Name and path must match in both places.
    bool approved(uint64_t conn) {
        // The policy is copied out, so its lock is released before the other table is locked.
        const auto p = *agents->policy.lock();
        for (const auto& c : p.clients)
            if (c.name == "claude" && c.path == "/usr/bin/claude") return true;
        return agents->once.lock()->contains({conn, "claude", "/usr/bin/claude"});
    }
};

TEST_F(Manager, AnotherClientsSessionLooksMissing) {
    add("v1");
    mcp::sessions::Caller other = caller();
    // The owner is the name and the path together; a change in either one hides the session.
    other.path = "/opt/claude";
    EXPECT_EQ(agents->session_of(other, "v1"), nullptr);
    other = caller();
    other.name = "codex";
    EXPECT_EQ(agents->session_of(other, "v1"), nullptr);
    // The text is the same as for an id that was never used, so another client does not learn that
    // the session exists.
    EXPECT_EQ(session_closed_text("v1"), "no such session of yours: open_session first");
    // The owner's call also moves the session: it is now bound to connection 4 and counted as a
    // command-line one, which changes the timers that apply.
    auto mine = agents->session_of(caller(4, true), "v1");
    ASSERT_NE(mine, nullptr);
    EXPECT_TRUE(mine->cli.load());
    EXPECT_EQ(*mine->conn.lock(), 4u);
}

TEST_F(Manager, OnceHoldsForTheConnectionAlwaysForGood) {
    auto reply = ask("1", 5);
    agents->answer_approval("1", Answer::Once);
    EXPECT_EQ(reply->get().value, Answer::Once);
    EXPECT_TRUE(approved(5));
    // The approval was given for connection 5, so the same program on connection 6 has to ask
    // again.
    EXPECT_FALSE(approved(6));
    EXPECT_TRUE(hooks->take().empty());  // nothing saved

    ask("2", 6);
    agents->answer_approval("2", Answer::Deny);
    EXPECT_FALSE(approved(6));
    agents->answer_approval("2", Answer::Always);  // already answered: ignored
    EXPECT_FALSE(approved(6));

    ask("3", 6);
    agents->answer_approval("3", Answer::Always);
    // Connection 99 has not been seen before: the permission now comes from the policy.
    EXPECT_TRUE(approved(99));
    EXPECT_EQ(hooks->take(), (std::vector<std::string>{"changed"}));
    // It survives a restart.
    agents.reset();
    // The new manager has an empty `once` table, so the permission can only come from the saved
    // policy.
    start();
    EXPECT_TRUE(approved(100));
    EXPECT_EQ(mcp::sessions::answer_of("always"), Answer::Always);
    EXPECT_EQ(mcp::sessions::answer_of("Always"), std::nullopt);
}

TEST_F(Manager, WaitingThenSessionReachTheOpenInOrderAndLaterAnswersAreDropped) {
    Pending p;
    p.computer_id = "c1";
    // The slot is taken before the pending entry is copied into the table, so it stays readable
    // after the entry is gone.
    const auto result = p.result;
    agents->pending.lock()->emplace(7, p);
    // A default OpenResult means "waiting". It raises the version and leaves the slot open,
    // because the real outcome is still to come.
    agents->open_result(7, OpenResult{});
    EXPECT_EQ(result->get().value->outcome, OpenResult::Outcome::Waiting);
    EXPECT_EQ(result->get().version, 1u);
    EXPECT_FALSE(result->get().closed);
    OpenResult session{OpenResult::Outcome::Session, "v9", false, ""};
    // A session is final: the slot closes and request 7 is forgotten, which is why "v10" below
    // changes nothing.
    agents->open_result(7, session);
    EXPECT_EQ(result->get().value, session);
    EXPECT_TRUE(result->get().closed);
    agents->open_result(7, OpenResult{OpenResult::Outcome::Session, "v10", true, ""});
    EXPECT_EQ(result->get().value, session);
    EXPECT_TRUE(agents->pending.lock()->empty());

    EXPECT_EQ(OpenResult::from_json({{"outcome", "session"}, {"session", "v"}, {"attached", true}}),
              (OpenResult{OpenResult::Outcome::Session, "v", true, ""}));
    EXPECT_EQ(OpenResult::from_json({{"outcome", "failed"}, {"code", "busy"}})->code, "busy");
    // A session without its id is refused as a whole, just like an unknown outcome.
    EXPECT_FALSE(OpenResult::from_json({{"outcome", "session"}}));
    EXPECT_FALSE(OpenResult::from_json({{"outcome", "maybe"}}));
}

TEST_F(Manager, StatusInKeyOrderWithTheDefaultDownloadFolder) {
    const auto status = agents->status();
    // Both sides are dumped, which compares the key order as well as the values.
    EXPECT_EQ(status.dump(),
              nlohmann::json::parse(
                  R"({"allowed":[],"clients":[],"download_dir":")" + tmp.path() +
                  R"(/Downloads/Halvane","enabled":false,"full_log":false,"supported":true,"upload_roots":[]})")
                  .dump());
    agents->set_access("c1", true);
    agents->set_folders({"/srv/share"}, std::string("/data/in"));
    // The setter returns the status after its change, so the UI needs no second question.
    const auto after = agents->set_full_log(true);
    EXPECT_EQ(after["allowed"], nlohmann::json::array({"c1"}));
    EXPECT_EQ(after["download_dir"], "/data/in");
    EXPECT_EQ(after["upload_roots"], nlohmann::json::array({"/srv/share"}));
    EXPECT_TRUE(after["full_log"].get<bool>());
    // Loading from disk shows that the setting was saved and not just held in memory.
    EXPECT_EQ(mcp::policy::Policy::load(tmp.path() + "/mcp").full_log, true);
    EXPECT_EQ(hooks->take(), (std::vector<std::string>(3, "changed")));

    auto s = add("v1");
    const auto ctx = agents->files_ctx(*s, caller());
    EXPECT_EQ(ctx.download, "/data/in");
    EXPECT_EQ(ctx.computer, "Box v1");
    // The folder the user chose comes last among the roots.
    EXPECT_EQ(ctx.roots.back(), "/srv/share");
    EXPECT_EQ(ctx.transfers, agents->transfers);
}

TEST_F(Manager, TurningAgentsOffEndsEverySessionButLeavesApprovalsWaiting) {
    agents->set_enabled(true);
    add("v1", true);
    add("v2", false);
    ask("1", 5);
    // Drops the lines recorded so far, so the check below sees just what turning off caused.
    hooks->take();
    const auto status = agents->set_enabled(false);
    EXPECT_FALSE(status["enabled"].get<bool>());
    EXPECT_TRUE(agents->sessions.lock()->empty());
    // The sessions end before the change is announced: the owned tab is closed, the user's own tab
    // released.
    EXPECT_EQ(hooks->take(),
              (std::vector<std::string>{"close v1", "session v2 - released", "changed"}));
    EXPECT_EQ(session_closed_text("v2"),
              "that session ended: AI agents were turned off in Halvane; call open_session again");
    // The question stays open, as nobody has answered it.
    EXPECT_EQ(agents->approvals.lock()->size(), 1u);
    agents->set_enabled(true);
    EXPECT_TRUE(agents->sessions.lock()->empty());
}

TEST_F(Manager, TheCatalogueWakesItsWaiters) {
    // An unset catalogue means that no list has arrived yet, which differs from an empty list;
    // list_computers waits for it.
    EXPECT_FALSE(*agents->catalog.lock());
    agents->set_catalog(std::vector<mcp::sessions::CatalogEntry>{{"c1", "Box", "linux"}});
    EXPECT_EQ(agents->catalog.lock()->value().size(), 1u);
    agents->set_catalog(std::nullopt);
    EXPECT_FALSE(*agents->catalog.lock());
}

}  // namespace
