#pragma once
// An agent session on a real host, for the benchmarks: a private 1920x1080 X server with openbox and
// the test desktop, halvane-endpoint hosting it through the local rendezvous service, and the
// application side in this process as the program assembles it: a viewer context in the engine's
// views with the binding's own callbacks, the engine port over it, and the agent manager with an
// agent session on that view, its first look taken. Construct, check ok(), then call.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "engine/native/view_close.h"
#include "mcp/act/batch.h"
#include "mcp/engine/native_engine.h"
#include "mcp/sessions/agents.h"
#include "mcp/sessions/files_call.h"
#include "rendezvous_process.h"
#include "support/agent_viewer.h"
#include "support/child_process.h"
#include "support/null_agent_hooks.h"
#include "support/xvfb_server.h"
#include "tool_process.h"

namespace benchrig {

using namespace std::chrono_literals;

using test_support::eventually;

class RealAgentSession {
  public:
    static constexpr const char* kView = "v1";

    RealAgentSession() {
        if (!xvfb_.ok()) {
            error_ = xvfb_.error();
            return;
        }
        const std::string desk_log = dir_.sub("desk.log");
        if (!desk_.start({HALVANE_TESTDESK_BIN, "--display", xvfb_.display()}, {}, {}, desk_log) ||
            !eventually([&] { return itest::read_all(desk_log).starts_with("ready "); })) {
            error_ = "the test desktop did not start";
            return;
        }
        if (!rv_.running()) {
            error_ = "the rendezvous service did not start";
            return;
        }
        host_ = std::make_unique<itest::ToolProcess>(
            HALVANE_ENDPOINT_BIN,
            std::vector<std::string>{"host", "--rv", "127.0.0.1:" + std::to_string(rv_.port()),
                                     "--state", dir_.sub("host"), "--display", xvfb_.display(),
                                     "--ask", "accept", "--password-stdin"},
            std::vector<std::string>{}, "host password");
        const std::string id_line = host_->wait_line(
            [](const std::string& l) { return l.rfind("status 1 ", 0) == 0; }, 20s);
        if (id_line.empty()) {
            error_ = "the host did not register";
            return;
        }
        uint64_t target = 0;
        for (char c : id_line.substr(9))
            if (c >= '0' && c <= '9') target = target * 10 + uint64_t(c - '0');
        if (!connect(target)) return;
        if (!eventually([&] { return session_->live.size.get().has_value(); })) {
            error_ = "no picture size came from the host";
            return;
        }
        port_->control(kView, "agent", "Bench");
        if (!eventually([&] { return *session_->agent_state.lock() == "ok"; })) {
            error_ = "the host did not let the agent in";
            return;
        }
        const nlohmann::json look = run(agents_->first_look(session_));
        if (look.value("isError", true)) error_ = "no first look: " + look.dump();
    }

    ~RealAgentSession() {
        if (!viewer_) return;
        auto closing = std::async(std::launch::async, [&] {
            return engine::assistance::close_view_id(*binding_, kView, nullptr);
        });
        closing.wait_for(30s);
        viewer_->stop();
    }

    RealAgentSession(const RealAgentSession&) = delete;
    RealAgentSession& operator=(const RealAgentSession&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    mcp::engine::NativeEngine& port() { return *port_; }
    // Ends the test desktop: the screen shows the bare root window from then on, which never
    // changes by itself.
    void stop_desktop() { desk_.stop(); }

    // One "act" call of the session's agent, as the socket server makes it.
    nlohmann::json act(nlohmann::json actions, const char* screenshot = "never") {
        return run(agents_->act(
            caller_, {{"session", kView}, {"actions", std::move(actions)}, {"screenshot", screenshot}},
            std::make_shared<std::atomic<bool>>(false)));
    }

    // The character events of the text pushed through the port's bare input, each retried while
    // the view is busy: the ms until the last was taken, or a negative value when one was refused.
    // Then, untimed, until the host confirmed them all, so the next act starts as this one did.
    double bare_chars(const std::string& ascii) {
        const auto start = std::chrono::steady_clock::now();
        for (const char c : ascii) {
            const auto e = mcp::act::char_event(static_cast<char32_t>(c));
            mcp::engine::InputCode code;
            while ((code = port_->input(kView, e)) == mcp::engine::InputCode::NotSent)
                std::this_thread::yield();
            if (code != mcp::engine::InputCode::Sent) return -1;
        }
        const double ms = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - start)
                              .count();
        const uint32_t last = port_->input_next(kView).value_or(0);
        const bool confirmed = eventually([&] {
            const auto acked = port_->input_acked(kView);
            return acked && static_cast<int32_t>(*acked - last) >= 0;
        });
        return confirmed ? ms : -1;
    }

  private:
    template <class Awaitable>
    static nlohmann::json run(Awaitable task) {
        boost::asio::io_context io;
        auto answer = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
        io.run();
        return answer.get();
    }

    bool connect(uint64_t target) {
        services_->mcp = std::make_shared<engine::McpState>();
        binding_ = std::make_unique<engine::Binding>(app_, eng_, services_);
        port_ = std::make_shared<mcp::engine::NativeEngine>(eng_);
        agents_ = mcp::sessions::Agents::create(
            {dir_.sub("mcp"), dir_.sub("home"), dir_.sub("logs"), dir_.sub("Downloads"), "1",
             port_, std::make_shared<testsupport::NullAgentHooks>(), nullptr, {},
             mcp::act::run_act, mcp::sessions::files_call, dir_.sub("cache")});
        *services_->mcp->agents.lock() = agents_;
        session_ = std::make_shared<mcp::sessions::AgentSession>(
            kView, agents_->event_seq.fetch_add(1), false, agents_->clock->now());
        session_->agent = session_->owner_name = caller_.name;
        session_->computer_name = "testdesk";
        session_->computer_os = "linux";
        session_->active.store(true);
        agents_->sessions.lock()->emplace(kView, session_);
        viewer_ = std::make_unique<test_support::AgentViewer>(app_, eng_, services_, *port_, kView);
        if (viewer_->connect(rv_.port(), dir_.sub("viewer"), target, "host password") != 0) {
            error_ = "the viewer could not connect";
            return false;
        }
        return true;
    }

    test_support::XvfbServer xvfb_{{.width = 1920, .height = 1080, .openbox = true}};
    test_support::TempDir dir_{"agent_act_bench"};
    test_support::ChildProcess desk_;
    itest::RendezvousProcess rv_{dir_.sub("rv")};
    std::unique_ptr<itest::ToolProcess> host_;
    std::string error_;

    apptest::FakeApp app_{apptest::folders_under(dir_.sub("app"))};
    engine::Engine eng_{base::SystemClock::instance()};
    std::shared_ptr<engine::Services> services_ = std::make_shared<engine::Services>();
    std::unique_ptr<engine::Binding> binding_;
    std::shared_ptr<mcp::engine::NativeEngine> port_;
    std::shared_ptr<mcp::sessions::Agents> agents_;
    std::shared_ptr<mcp::sessions::AgentSession> session_;
    const mcp::sessions::Caller caller_{"Bench", "1", "", std::nullopt, 0, false};
    std::unique_ptr<test_support::AgentViewer> viewer_;
};

}  // namespace benchrig
