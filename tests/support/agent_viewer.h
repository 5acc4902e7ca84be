#pragma once
// A viewer context of the application's engine on a real host, as the binding opens a tab: in the
// engine's views under its view id with the binding's own callbacks, shown in a headless window, in
// agent mode from the start (so the host's offers go to the agent's record), connected by password
// through the local rendezvous service. The viewer's main loop and the application's posted steps
// (the view's close) run on threads of their own until stop().
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "desk/zv.h"
#include "desk/zv_platform.h"
#include "engine/native/view_callbacks.h"
#include "fake_app.h"
#include "mcp/engine/native_engine.h"
#include "platform/headless/view_widget.h"
#include "platform/linux_video.h"
#include "platform/thread_executor.h"
#include "support/eventually.h"

namespace test_support {

class AgentViewer {
  public:
    AgentViewer(apptest::FakeApp& app, engine::Engine& eng,
                std::shared_ptr<engine::Services> services, mcp::engine::NativeEngine& port,
                std::string view)
        : app_(app), eng_(eng), services_(std::move(services)), port_(port), view_(std::move(view)) {
        desk::ViewerPlatform p;
        p.executor = &executor_;
        p.video = &platform::linux_video_backend();
        p.sound_decoder = [] { return platform::make_sound_decoder(); };
        auto record = std::make_shared<platform::headless::ViewRecord>();
        p.view_widget = [record] {
            return std::make_unique<platform::headless::HeadlessViewWidget>(record);
        };
        desk::zv_use_platform(p);
    }
    ~AgentViewer() { stop(); }
    AgentViewer(const AgentViewer&) = delete;
    AgentViewer& operator=(const AgentViewer&) = delete;

    // Connects to the host with rendezvous id `target`: zn_ep_connect_with's answer (0 once asked).
    int connect(uint16_t rendezvous_port, const std::string& state_dir, uint64_t target,
                const std::string& password) {
        engine::ViewStart start;
        start.view_id = view_;
        shared_ = std::make_shared<engine::ViewShared>(app_, services_, std::move(start));
        state_dir_ = state_dir;
        ViewerConfig c{};
        c.rendezvous_host = "127.0.0.1";
        c.rendezvous_port = rendezvous_port;
        c.state_dir = state_dir_.c_str();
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
            eng_.views.lock()->emplace(view_, engine::View{{}, v, shared_});
            port_.set_agent(view_, true, true);
            ConnectArgs args{};
            args.target = target;
            args.password = password.c_str();
            connected.set_value(zn_ep_connect_with(zv_ep(v), &args));
        });
        main_loop_ = std::thread([this] { executor_.run_main(); });
        pump_ = std::thread([this] {
            while (pumping_.load()) {
                for (auto& step : app_.take_posted()) executor_.post_main(std::move(step));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        return connected.get_future().get();
    }

    // Ends the pump and the main loop; close the view first.
    void stop() {
        if (!main_loop_.joinable()) return;
        pumping_ = false;
        pump_.join();
        executor_.quit_main();
        main_loop_.join();
    }

  private:
    apptest::FakeApp& app_;
    engine::Engine& eng_;
    std::shared_ptr<engine::Services> services_;
    mcp::engine::NativeEngine& port_;
    std::string view_;
    std::string state_dir_;
    platform::ThreadExecutor executor_;
    platform::headless::HeadlessWindow surface_{{640, 512}, 1, true};
    std::shared_ptr<engine::ViewShared> shared_;
    std::thread main_loop_, pump_;
    std::atomic<bool> pumping_{true};
};

}  // namespace test_support
