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

#include "desk/zv.h"
#include "desk/zv_platform.h"
#include "engine/native/view_callbacks.h"
#include "engine/native/view_close.h"
#include "fake_app.h"
#include "mcp/act/batch.h"
#include "mcp/engine/native_engine.h"
#include "mcp/sessions/agents.h"
#include "mcp/sessions/files_call.h"
#include "platform/headless/view_widget.h"
#include "platform/linux_video.h"
#include "platform/thread_executor.h"
#include "rendezvous_process.h"
#include "support/child_process.h"
#include "support/null_agent_hooks.h"
#include "support/xvfb_server.h"
#include "tool_process.h"

namespace benchrig {

using namespace std::chrono_literals;

template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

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
        if (!started_) return;
        if (binding_) {
            auto closing = std::async(std::launch::async, [&] {
                return engine::assistance::close_view_id(*binding_, kView, nullptr);
            });
            closing.wait_for(30s);
        }
        pumping_ = false;
        pump_.join();
        executor_.quit_main();
        main_loop_.join();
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

  private:
    template <class Awaitable>
    static nlohmann::json run(Awaitable task) {
        boost::asio::io_context io;
        auto answer = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
        io.run();
        return answer.get();
    }

    bool connect(uint64_t target) {
        desk::ViewerPlatform p;
        p.executor = &executor_;
        p.video = &platform::linux_video_backend();
        p.sound_decoder = [] { return platform::make_sound_decoder(); };
        auto record = std::make_shared<platform::headless::ViewRecord>();
        p.view_widget = [record] {
            return std::make_unique<platform::headless::HeadlessViewWidget>(record);
        };
        desk::zv_use_platform(p);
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

        engine::ViewStart start;
        start.view_id = kView;
        shared_ = std::make_shared<engine::ViewShared>(app_, services_, std::move(start));
        ViewerConfig c{};
        c.rendezvous_host = "127.0.0.1";
        c.rendezvous_port = rv_.port();
        c.state_dir = viewer_dir_.c_str();
        c.user = shared_.get();
        c.status_cb = engine::view_status;
        c.session_cb = engine::view_session;
        c.event_cb = engine::view_control;
        std::promise<int> connected;
        executor_.post_main([&] {
            zv* v = zv_new(&c);
            if (v == nullptr) return connected.set_value(-1);
            shared_->handle = v;
            zv_show(v, &surface_, 0, 0, 640, 512);
            eng_.views.lock()->emplace(kView, engine::View{{}, v, shared_});
            port_->set_agent(kView, true, true);
            ConnectArgs args{};
            args.target = target;
            args.password = "host password";
            connected.set_value(zn_ep_connect_with(zv_ep(v), &args));
        });
        main_loop_ = std::thread([this] { executor_.run_main(); });
        // The application's posted steps (the view's close) run on the viewer's main thread.
        pump_ = std::thread([this] {
            while (pumping_.load()) {
                for (auto& step : app_.take_posted()) executor_.post_main(std::move(step));
                std::this_thread::sleep_for(5ms);
            }
        });
        started_ = true;
        if (connected.get_future().get() != 0) {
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
    std::string viewer_dir_ = dir_.sub("viewer");
    std::string error_;

    platform::ThreadExecutor executor_;
    platform::headless::HeadlessWindow surface_{{640, 512}, 1, true};
    apptest::FakeApp app_{apptest::folders_under(dir_.sub("app"))};
    engine::Engine eng_{base::SystemClock::instance()};
    std::shared_ptr<engine::Services> services_ = std::make_shared<engine::Services>();
    std::unique_ptr<engine::Binding> binding_;
    std::shared_ptr<mcp::engine::NativeEngine> port_;
    std::shared_ptr<mcp::sessions::Agents> agents_;
    std::shared_ptr<mcp::sessions::AgentSession> session_;
    std::shared_ptr<engine::ViewShared> shared_;
    const mcp::sessions::Caller caller_{"Bench", "1", "", std::nullopt, 0, false};
    std::thread main_loop_, pump_;
    std::atomic<bool> pumping_{true};
    bool started_ = false;
};

}  // namespace benchrig
