// The agent commands through the dispatcher, over a manager with the scripted engine and window
// hooks that emit to a recording application: the unsupported side, turning agents on and off
// (one socket, a leftover file replaced, a failed bind), the readers of catalogue entries and tab
// outcomes, the journal's limit and the hooks' events.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "app/dispatch/bodies.h"
#include "app/dispatch/dispatcher.h"
#include "app/shell/headless/fake_shell.h"
#include "base/clock.h"
#include "mcp/side/start.h"
#include "mcp/side/ui_hooks.h"
#include "platform/headless/executor.h"
#include "support/dispatch_call.h"
#include "support/scripted_agent_engine.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using namespace app::dispatch;

// Each agent command except mcp_status rejects with this text when no manager is set.
constexpr const char* kUnsupported = "AI agents are not supported on this system yet";

// Each emitted event and each request to show the main window, in order, as one line.
class RecordingApp final : public shell::AppHandle {
  public:
    // dump writes compact JSON with the keys in alphabetical order, so the expected lines must
    // list keys that way and not in the order the hook set them.
    void emit(std::string_view event, const json& payload) override {
        note(std::string(event) + " " + payload.dump());
    }
    // Runs the step at once on the calling thread, so an event is already recorded when the hook
    // returns and no executor has to be driven.
    std::optional<std::string> post(std::function<void()> step) override {
        step();
        return std::nullopt;
    }
    shell::Folders folders() const override { return fake_folders; }
    std::optional<std::string> show_item(const std::string&) override { return std::nullopt; }

    // Also called by the show-window hook in the fixture, which puts window requests and events
    // into one ordered list.
    void note(std::string line) {
        std::lock_guard hold(mu_);
        lines_.push_back(std::move(line));
    }
    // Hands over the lines and empties the list in one locked step, so the next take sees only
    // what came after.
    std::vector<std::string> take() {
        std::lock_guard hold(mu_);
        return std::exchange(lines_, {});
    }
    shell::Folders fake_folders;

  private:
    std::mutex mu_;
    std::vector<std::string> lines_;
};

// Tests choose with start whether an agent manager exists, then send commands through the
// dispatcher and check the answers, the manager's own state and the socket file. The hooks emit to
// app_ while the dispatcher works with shell_, so app_ records just what the hooks send.
class McpCommands : public ::testing::Test {
  protected:
    McpCommands() : dir_("halvane-mcp-commands") {}
    // The agent state is finished while the runtime's threads still exist, and the threads are
    // joined before the members they use are destroyed.
    ~McpCommands() override {
        state_.finish();
        runtime_.join();
    }

    // The dispatcher over the agent side; with `started`, a manager as the set-up makes it.
    void start(bool started) {
        // Without a manager state_ itself is still passed to the dispatcher, so commands answer
        // that agents are unsupported instead of that a state is not managed.
        if (started) {
            auto hooks = std::make_shared<mcp::UiHooks>(app_, [this] { app_.note("show_main"); });
            agents_ = mcp::sessions::Agents::create(
                {dir_.path() + "/data/mcp", dir_.path() + "/home", dir_.path() + "/state",
                 dir_.path() + "/Downloads", "1.2.3", engine_, hooks, nullptr, {}, {}, {}, {}});
            state_.set_agents(agents_);
            // Keeps the socket inside the temporary directory, away from one a running application
            // may have.
            state_.socket_path = dir_.path() + "/agent.sock";
        }
        dispatcher_ = std::make_unique<Dispatcher>(Context{.shell = &shell_,
                                                           .app = &shell_,
                                                           .account = nullptr,
                                                           .updates = nullptr,
                                                           .binding = nullptr,
                                                           .mcp = &state_,
                                                           .main_window = {}},
                                                   runtime_);
        app::attach_all(*dispatcher_);
    }

    // Needs start first. Runs the main-thread steps between 1 ms waits for up to 3000 rounds, so a
    // command that needs the main thread can finish; a silent one gives null, on which the value
    // and error helpers throw.
    json call(const std::string& name, json args = json::object()) {
        EXPECT_TRUE(dispatcher_->attached(name)) << name;
        auto answer = test_support::dispatch_call(*dispatcher_, name, std::move(args));
        for (int i = 0; i < 3000; ++i) {
            executor_.run_due();
            if (answer.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready)
                return answer.get();
        }
        ADD_FAILURE() << name << " did not answer";
        return json();
    }
    // A rejected command yields a string with its error, so a failed comparison shows the reason;
    // indexing that string by key throws.
    static json value(const json& answer) {
        return answer.at("ok") ? answer["value"] : json("!failed: " + answer["error"].dump());
    }
    static std::string error(const json& answer) {
        return answer.at("ok") ? "(answered " + answer["value"].dump() + ")"
                               : answer["error"].get<std::string>();
    }
    // True only for a socket that its owner alone may read and write (mode 0600). lstat does not
    // follow links, so a symbolic link to a socket does not count. The inode lets a test tell
    // whether the same socket is still there.
    bool socket_at(const std::string& path, ino_t* inode = nullptr) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
        if (inode) *inode = st.st_ino;
        return (st.st_mode & 0777) == 0600;
    }

    test_support::TempDir dir_;
    base::ManualClock clock_;
    platform::headless::HeadlessExecutor executor_{clock_};
    shell::headless::FakeShell shell_{executor_};
    Runtime runtime_{2};
    RecordingApp app_;
    std::shared_ptr<testsupport::ScriptedAgentEngine> engine_ =
        std::make_shared<testsupport::ScriptedAgentEngine>();
    std::shared_ptr<mcp::sessions::Agents> agents_;
    // Declared before the dispatcher, whose context holds a pointer to it, so it is destroyed
    // after it.
    mcp::McpState state_{std::make_shared<engine::McpState>()};
    std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(McpCommands, WithoutTheAgentSideOnlyTheStatusAnswers) {
    start(false);
    // The complete object is compared, so a "channel" key must be absent as well.
    EXPECT_EQ(value(call("mcp_status")),
              json::parse(R"({"supported":false,"enabled":false,"clients":[],"allowed":[],
                             "upload_roots":[],"download_dir":"","full_log":false})"));
    // The arguments are well formed for each command, so a refusal can only be about the missing
    // agent side.
    const std::vector<std::pair<const char*, json>> others = {
        {"mcp_set_enabled", {{"on", true}}},
        {"mcp_set_access", {{"computerId", "c1"}, {"on", true}}},
        {"mcp_catalog", {{"computers", json::array()}}},
        {"mcp_revoke_client", {{"name", "n"}, {"path", "/p"}}},
        {"mcp_set_folders", {{"uploadRoots", json::array()}}},
        {"mcp_set_full_log", {{"on", true}}},
        {"mcp_journal", {{"limit", 5}}},
        {"mcp_answer_approval", {{"id", "a1"}, {"answer", "once"}}},
        {"mcp_open_result", {{"request", 1}, {"result", {{"outcome", "waiting"}}}}},
        {"mcp_take_control", {{"session", "v1"}}},
        {"mcp_resume", {{"session", "v1"}}},
    };
    for (const auto& [name, args] : others) EXPECT_EQ(error(call(name, args)), kUnsupported) << name;
}

TEST_F(McpCommands, TurningOnListensOnceReplacesALeftoverAndOffRemovesTheSocket) {
    start(true);
    const std::string path = state_.socket_path;
    // A plain file already sits where the socket belongs; binding to that path would fail unless
    // the file is removed first.
    std::ofstream(path) << "left by an earlier run";
    // Off while not listening: the policy changes, nothing is stopped.
    EXPECT_EQ(value(call("mcp_set_enabled", {{"on", false}}))["enabled"], false);
    // Turning off removes only a socket that this side listens on, so the leftover file survives.
    EXPECT_TRUE(std::filesystem::exists(path));

    const json on = value(call("mcp_set_enabled", {{"on", true}}));
    EXPECT_EQ(on["enabled"], true);
    // The "channel" key appears only when the last attempt found the address taken.
    EXPECT_FALSE(on.contains("channel"));
    ino_t first = 0, second = 0;
    // The mode and type are checked as well, so the leftover file cannot pass for the socket. The
    // inode is kept for the comparison below.
    ASSERT_TRUE(socket_at(path, &first));
    // Turning on again must keep the existing socket: making a new one under the same path would
    // cut off agents that connect to the first.
    call("mcp_set_enabled", {{"on", true}});
    ASSERT_TRUE(socket_at(path, &second));
    EXPECT_EQ(first, second);  // the one socket stays

    EXPECT_EQ(value(call("mcp_set_enabled", {{"on", false}}))["enabled"], false);
    EXPECT_FALSE(std::filesystem::exists(path));
    // Looks at the manager's own policy, not only at the status the command answered.
    EXPECT_FALSE(agents_->policy.lock()->enabled == true);
}

TEST_F(McpCommands, AFailedListenIsLoggedAndTheChannelFlagFollowsTheLastAttempt) {
    start(true);
    // A path too long for a socket address: no socket, and the address was not in use.
    state_.socket_path = dir_.path() + "/" + std::string(200, 'x');
    // Set beforehand so the failed listen has something to clear. A Unix socket address holds only
    // about a hundred characters, so the path of more than 200 fails for another reason than being
    // in use.
    state_.channel_taken.store(true);
    // The command still resolves with a status: a failed listen does not reject the call that
    // turned agents on.
    EXPECT_FALSE(value(call("mcp_set_enabled", {{"on", true}})).contains("channel"));
    EXPECT_FALSE(std::filesystem::exists(state_.socket_path));
    // The flag as a taken address leaves it: the status carries it until a listen succeeds.
    state_.channel_taken.store(true);
    EXPECT_EQ(value(call("mcp_status"))["channel"], "taken");
    state_.socket_path = dir_.path() + "/agent.sock";
    // The flag is still true from above, so the missing key shows that a successful listen clears
    // it.
    EXPECT_FALSE(value(call("mcp_set_enabled", {{"on", true}})).contains("channel"));
    EXPECT_TRUE(socket_at(state_.socket_path));
}

TEST_F(McpCommands, ReadersRefuseBadElementsWhole) {
    start(true);
    // The unknown key "extra" is ignored, and a stored catalogue is answered with null.
    ASSERT_TRUE(value(call("mcp_catalog", {{"computers", {{{"id", "c1"}, {"name", "Office"},
                                                           {"os", "linux"}, {"extra", 1}}}}})).is_null());
    // The first entry is complete and the second lacks "os". The list is read completely before it
    // replaces the old one, so "c2" must not be stored either.
    EXPECT_EQ(error(call("mcp_catalog",
                         {{"computers", {{{"id", "c2"}, {"name", "Lab"}, {"os", "linux"}},
                                         {{"id", "c3"}, {"name", "Attic"}}}}})),
              "invalid args `computers` for command `mcp_catalog`: missing field `os`");
    // Still the one entry from the first call, with the extra key dropped.
    EXPECT_EQ(*agents_->catalog.lock(),
              (std::vector<mcp::sessions::CatalogEntry>{{"c1", "Office", "linux"}}));

    // Tab outcomes: "waiting" keeps the request, an incomplete "session" is refused, a result for
    // an unknown request is dropped.
    mcp::sessions::Pending p;
    p.computer_id = "c1";
    // Placed straight into the manager's map in place of a real open request. The map takes a
    // copy, so the same value can serve for a second request further down.
    agents_->pending.lock()->emplace(7, p);
    EXPECT_TRUE(value(call("mcp_open_result", {{"request", 7}, {"result", {{"outcome", "waiting"}}}}))
                    .is_null());
    EXPECT_TRUE(agents_->pending.lock()->contains(7));
    // "session" is the outcome that needs more fields: with "session" given but "attached"
    // missing, the reader names the first one it lacks.
    EXPECT_EQ(error(call("mcp_open_result",
                         {{"request", 7}, {"result", {{"outcome", "session"}, {"session", "s-1"}}}})),
              "invalid args `result` for command `mcp_open_result`: missing field `attached`");
    EXPECT_EQ(error(call("mcp_open_result", {{"request", 7}, {"result", {{"outcome", "done"}}}})),
              "invalid args `result` for command `mcp_open_result`: unknown variant `done`, "
              "expected one of `session`, `waiting`, `failed`");
    // A failure settles the request: unlike "waiting", it takes the entry out of the map.
    EXPECT_TRUE(value(call("mcp_open_result",
                           {{"request", 7}, {"result", {{"outcome", "failed"}, {"code", "offline"}}}}))
                    .is_null());
    EXPECT_FALSE(agents_->pending.lock()->contains(7));
    // Request 99 was never added. A late or unknown result is no error, so the page gets the same
    // null answer.
    EXPECT_TRUE(value(call("mcp_open_result", {{"request", 99}, {"result", {{"outcome", "waiting"}}}}))
                    .is_null());
    // Request numbers are unsigned 64-bit: the top half of the range reaches its request.
    const uint64_t high = (uint64_t{1} << 63) + 5;
    // The number is 9223372036854775813, above the signed maximum of 9223372036854775807. Read as
    // signed it would turn negative and miss this entry.
    agents_->pending.lock()->emplace(high, p);
    EXPECT_TRUE(value(call("mcp_open_result",
                           {{"request", high}, {"result", {{"outcome", "failed"}, {"code", "offline"}}}}))
                    .is_null());
    EXPECT_FALSE(agents_->pending.lock()->contains(high));
    // A negative number is refused rather than wrapped around to a large request number that could
    // match another entry.
    EXPECT_EQ(error(call("mcp_open_result", {{"request", -1}, {"result", {{"outcome", "waiting"}}}})),
              "invalid args `request` for command `mcp_open_result`: expected an unsigned integer");
    EXPECT_EQ(error(call("mcp_open_result", {{"request", nullptr}, {"result", {{"outcome", "waiting"}}}})),
              "invalid args `request` for command `mcp_open_result`: invalid type: null, expected an "
              "integer");

    // The answer words are case-sensitive: "Always" is not taken for `always`.
    EXPECT_EQ(error(call("mcp_answer_approval", {{"id", "a1"}, {"answer", "Always"}})),
              "invalid args `answer` for command `mcp_answer_approval`: unknown variant, expected "
              "one of `always`, `once`, `deny`");
    // One element that is not a string refuses the whole list, as with the catalogue.
    EXPECT_EQ(error(call("mcp_set_folders", {{"uploadRoots", {"/a", 3}}})),
              "invalid args `uploadRoots` for command `mcp_set_folders`: invalid type: number, "
              "expected a string");
}

TEST_F(McpCommands, FoldersJournalAndAccessGoToTheManager) {
    start(true);
    json status = value(call("mcp_set_folders", {{"uploadRoots", {"/srv/in"}}, {"downloadDir", "/tmp/x"}}));
    EXPECT_EQ(status["upload_roots"], json({"/srv/in"}));
    EXPECT_EQ(status["download_dir"], "/tmp/x");
    // A null download folder goes back to the default, a subfolder of the Downloads path given to
    // the manager, and an empty list clears the upload roots.
    status = value(call("mcp_set_folders", {{"uploadRoots", json::array()}, {"downloadDir", nullptr}}));
    EXPECT_EQ(status["download_dir"], dir_.path() + "/Downloads/Halvane");
    EXPECT_EQ(value(call("mcp_set_access", {{"computerId", "c1"}, {"on", true}}))["allowed"],
              json({"c1"}));
    EXPECT_EQ(value(call("mcp_set_full_log", {{"on", true}}))["full_log"], true);

    // Each entry carries its index as its duration, so the answer shows which entries were kept.
    for (int i = 0; i < 250; ++i)
        agents_->journal.record({"t", "claude", "Office", "v1", "wait", std::nullopt, json::object(),
                                 "ok", static_cast<uint64_t>(i)});
    // Zero means no entries, not "no limit".
    EXPECT_EQ(value(call("mcp_journal", {{"limit", 0}})), json::array());
    // A limit of 1000 is cut to 200 out of the 250 recorded. The last one carries 249, so the
    // newest entries are returned with the latest at the end.
    const json most = value(call("mcp_journal", {{"limit", 1000}}));
    ASSERT_EQ(most.size(), 200u);
    EXPECT_EQ(most.back()["ms"], 249);
    EXPECT_EQ(error(call("mcp_journal", {{"limit", -1}})),
              "invalid args `limit` for command `mcp_journal`: expected an unsigned integer");
}

TEST_F(McpCommands, HooksBecomeEventsAndApprovalBringsTheWindowFirst) {
    start(true);
    // Drops whatever the set-up emitted, so that the comparison below starts from an empty list.
    app_.take();
    // The hooks are called directly, without an agent. Approval asks for the main window before it
    // emits, so "show_main" must come ahead of the event.
    agents_->hooks->approve("a1", "claude", "1.0", "/usr/bin/node /home/u/agent.mjs");
    agents_->hooks->open(3, "c1", "claude");
    // The absent action and agent must appear as null in the event, not as missing keys.
    agents_->hooks->session("v1", std::nullopt, "released", std::nullopt);
    agents_->hooks->close("v1");
    EXPECT_EQ(app_.take(),
              (std::vector<std::string>{
                  "show_main",
                  R"(mcp-approve {"id":"a1","name":"claude","path":"/usr/bin/node /home/u/agent.mjs","version":"1.0"})",
                  R"(mcp-open {"agent":"claude","computer_id":"c1","request":3})",
                  R"(mcp-session {"action":null,"agent":null,"session":"v1","state":"released"})",
                  R"(mcp-close {"session":"v1"})"}));
    // A settings command announces itself through the same hooks, with a null payload: the event
    // says that the status changed but does not carry it.
    call("mcp_set_full_log", {{"on", false}});
    EXPECT_EQ(app_.take(), (std::vector<std::string>{"mcp-status null"}));
}

TEST_F(McpCommands, NoDataFolderMeansNoAgentSide) {
    shell::Folders none;
    none.data = shell::Folder::failed("no data folder");
    // Agent files live under the data folder, so without one there is nothing to build a manager
    // from and the result is empty.
    EXPECT_FALSE(mcp::agent_folders(none));
    shell::Folders some;
    some.data = shell::Folder::at("/d");
    // A failed log folder is not fatal, unlike a failed data folder: a path under the home folder
    // takes its place.
    some.log = shell::Folder::failed("no state folder");
    const auto f = mcp::agent_folders(some);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->data, "/d/mcp");
    // Built from the returned home, because the real home folder differs between machines.
    EXPECT_EQ(f->log, f->home + "/.local/state/app.halvane.desktop");
}

}  // namespace
