/*
 * Builds an agent manager whose time moves only when a test advances the clock, and records every
 * hook call as a line of text. start() creates the manager over directories in one temporary
 * folder, so a second start() finds what the first one stored. Tests put sessions straight into
 * its table or feed it engine events, then drain the recorded lines to see what the UI would hear.
 * Hooks can run on the manager's event thread while the test reads, so the recorder guards its
 * lines and flags with one mutex.
 */
#pragma once
// The agent manager on virtual time with the scripted engine and hooks that record what the UI
// would be told.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "mcp/sessions/agents.h"
#include "support/scripted_agent_engine.h"
#include "support/temp_dir.h"

namespace agents_test {

using mcp::sessions::AgentSession;
using mcp::sessions::Agents;

// Each hook call as one line, e.g. "session v1 claude paused_by_host", "close v1", "changed".
// With hold() set, the next session hook waits until release(): the event thread stops there.
class RecordingHooks final : public mcp::sessions::Hooks {
  public:
    void open(uint64_t request, const std::string& computer, const std::string& agent) override {
        note(fmt::format("open {} {} {}", request, computer, agent));
    }
    void close(const std::string& session) override { note("close " + session); }
    // The third argument is left out of the line, so tests compare only the request id, the
    // client's name and its path.
    void approve(const std::string& id, const std::string& name, const std::string&,
                 const std::string& path) override {
        note(fmt::format("approve {} {} {}", id, name, path));
    }
    void session(const std::string& session, const std::optional<std::string>& agent,
                 const std::string& state, const std::optional<std::string>&) override {
        // Recorded before the wait, so take() already shows the line while the event thread is
        // held. note() has released mu_ by then; it is not recursive and is locked again next.
        note(fmt::format("session {} {} {}", session, agent.value_or("-"), state));
        std::unique_lock hold(mu_);
        if (!holding_) return;
        held_ = true;
        // wait_held() and the wait below share one condition variable, so all waiters are woken
        // and each checks its own flag.
        changed_.notify_all();
        changed_.wait(hold, [this] { return !holding_; });
    }
    void changed() override { note("changed"); }

    // Empties the record as it reads it: the next call returns only lines noted since this one.
    std::vector<std::string> take() {
        std::lock_guard hold(mu_);
        return std::exchange(lines_, {});
    }
    void hold() {
        std::lock_guard hold(mu_);
        holding_ = true;
        // Forgets an earlier stop, so wait_held() waits for a new one instead of returning at
        // once.
        held_ = false;
    }
    // Needs hold() first and then something that makes the manager call the session hook;
    // otherwise it waits forever.
    void wait_held() {
        std::unique_lock hold(mu_);
        changed_.wait(hold, [this] { return held_; });
    }
    void release() {
        {
            std::lock_guard hold(mu_);
            holding_ = false;
        }
        changed_.notify_all();
    }

  private:
    void note(std::string line) {
        std::lock_guard hold(mu_);
        lines_.push_back(std::move(line));
    }
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool holding_ = false;
    bool held_ = false;
};

class AgentsFixture : public ::testing::Test {
  protected:
    test_support::TempDir tmp;
    std::shared_ptr<mcp::sessions::ManualClock> clock =
        std::make_shared<mcp::sessions::ManualClock>();
    std::shared_ptr<testsupport::ScriptedAgentEngine> engine =
        std::make_shared<testsupport::ScriptedAgentEngine>();
    std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
    std::function<void(std::function<void()>)> blocking;
    // Copied into the manager by start(), as are files_call and blocking: assigning one later has
    // no effect until the next start().
    mcp::act::RunAct run_act;  // the batch runner a (re)start hands the manager
    mcp::sessions::FilesCall files_call;  // the file tools a (re)start hands the manager
    std::shared_ptr<Agents> agents;

    void SetUp() override { start(); }

    void start() {
        Agents::Args args{tmp.path() + "/mcp", tmp.path() + "/home", tmp.path() + "/logs",
                          tmp.path() + "/Downloads", "1.2.3", engine, hooks, clock, blocking, {}, {}, {}};
        args.run_act = run_act;
        args.files_call = files_call;
        args.cache = tmp.path() + "/cache";
        agents = Agents::create(std::move(args));
    }

    // The name and path identify the client and match the owner that add() writes, so by default a
    // call comes from the sessions' owner. conn stands for one bridge connection.
    mcp::sessions::Caller caller(uint64_t conn = 1, bool cli = false) {
        return mcp::sessions::Caller{"claude", "1.0", "/usr/bin/claude", std::nullopt, conn, cli};
    }

    // A session as the dispatcher makes it once the host granted control.
    std::shared_ptr<AgentSession> add(const std::string& view, bool owned = true, uint64_t conn = 1,
                                      bool cli = false) {
        auto s = std::make_shared<AgentSession>(view, agents->event_seq.fetch_add(1), owned,
                                                clock->now());
        s->computer_id = "c-" + view;
        s->computer_name = "Box " + view;
        s->agent = s->owner_name = "claude";
        s->owner_path = "/usr/bin/claude";
        *s->conn.lock() = conn;
        s->cli.store(cli);
        s->active.store(true);
        // emplace keeps an existing entry, so adding a view that is still in the table returns a
        // session the manager does not know.
        agents->sessions.lock()->emplace(view, s);
        return s;
    }

    // The event is handled on another thread; waiting here lets the test check the result on its
    // next line.
    void event(const std::string& view, const std::string& kind, const std::string& text = "") {
        agents->callback_event(view, kind, text);
        agents->wait_events();
    }

    bool has(const std::string& view) { return agents->sessions.lock()->contains(view); }

    std::string session_closed_text(const std::string& id) {
        return agents->no_session(id)["structuredContent"]["message"].get<std::string>();
    }
};

}  // namespace agents_test
