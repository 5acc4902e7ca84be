#pragma once
// A host context on the headless platform, its endpoint on the simulated network with a plain
// viewer endpoint beside it, everything on one virtual clock: the executor's queues and main
// thread run between the network's steps, on the test's thread.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "desk/host_platform.h"
#include "desk/zh.h"
#include "platform/headless/executor.h"
#include "platform/headless/input_poster.h"
#include "platform/headless/screen_source.h"
#include "platform/headless/sound_source.h"
#include "platform/headless_video.h"
#include "session_pair.h"
#include "support/temp_dir.h"

namespace hosttest {

constexpr uint64_t kMs = 1000;
constexpr uint64_t kS = 1'000'000;

// What the application's callbacks saw.
struct AppSeen {
    std::vector<int> sessions;
    std::vector<std::pair<uint32_t, std::string>> statuses;
    std::vector<std::string> agents;
    // Runs inside session_cb (after it was recorded).
    std::function<void(int up)> during_session;
};

class HostSim : public ::testing::Test {
  protected:
    HostSim();
    ~HostSim() override;

    HostConfig config();
    desk::HostPlatform platform();
    // Starts the host (failing the test when it does not start).
    zh* start_host(const HostConfig& c, const RequestQueueConfig* queue = nullptr,
                   zn_admission_fn admission = nullptr, void* admission_user = nullptr);
    zh* start_host() { return start_host(config()); }
    void stop_host();

    // Both endpoints up with the same keys, as after a handshake.
    void bring_up();
    // The viewer leaves; the host sees the session end.
    void bring_down();
    bool host_up();
    // Hands an event to the host as its endpoint does after applying it.
    void inject(const InputEvent& e);

    // Steps the network and runs what fell due on the executor.
    void run(uint64_t us, uint64_t step_us = kMs);
    bool run_until(const std::function<bool()>& pred, uint64_t max_us);
    // The same beside real backends, whose work comes in real time: virtual time follows the
    // real clock, a millisecond a turn, until pred holds or the real limit passes.
    bool run_real_until(const std::function<bool()>& pred, std::chrono::milliseconds limit);

    // The values of the controls the viewer got with this name, in order.
    std::vector<std::string> controls(const std::string& name) const;
    // The names of every control the viewer got, in order.
    std::vector<std::string> control_names() const;
    bool logged(const std::string& text) const;

    sim::SimNet net{5};
    std::shared_ptr<platform::headless::HeadlessExecutor> executor;
    std::shared_ptr<platform::headless::HeadlessScreenSource> screen;
    std::shared_ptr<platform::headless::HeadlessSoundSource> sound;
    std::shared_ptr<platform::headless::HeadlessInputPoster> input;
    platform::HeadlessVideoBackend video;
    platform::headless::ScriptedSoundEncoder* encoder = nullptr;  // the context owns it
    bool with_encoder = true;
    // Changes the platform a context is started on (real backends beside the headless ones).
    std::function<void(desk::HostPlatform&)> adjust_platform;
    std::vector<std::pair<std::string, std::string>> logs;
    mutable std::mutex log_mu;  // real backends log from their threads
    AppSeen app;
    test::Seen viewer_seen;
    zn_ep* viewer = nullptr;
    zh* host = nullptr;
    zn_ep* host_ep = nullptr;
    const zn::Ip4Addr host_addr = sim::loopback(1, 5000);
    const zn::Ip4Addr viewer_addr = sim::loopback(2, 5001);

  private:
    void up(zn_ep* ep, const zn::Ip4Addr& peer);

    test_support::TempDir dir_{"host_sim"};
    std::string host_dir_, viewer_dir_;
    zn::SessionKeys keys_{};
};

// Input events as a viewer makes them.
InputEvent at(uint32_t x, uint32_t y);
InputEvent button(uint32_t b, bool down, uint32_t x = 0xffff, uint32_t y = 0xffff);
InputEvent key(uint32_t usage, bool down);
InputEvent character(uint32_t code);
InputEvent scroll(int32_t dx, int32_t dy);
InputEvent relative(int32_t dx, int32_t dy);

}  // namespace hosttest
