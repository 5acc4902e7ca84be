#pragma once
// A viewer context on virtual time: the headless executor and views, a stand-in decoder with
// pixels, and its endpoint on the simulated network beside a host endpoint, both brought up by
// hand. Frames can come through the host's real video channel or be handed straight to the
// viewer's video callback, out of order if the test likes.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "desk/picture_ops.h"
#include "desk/zv.h"
#include "desk/zv_platform.h"
#include "pixel_video.h"
#include "platform/headless/executor.h"
#include "platform/headless/view_widget.h"
#include "session_pair.h"
#include "zv_context.h"
#include "zv_view.h"

namespace viewer_test {

using platform::headless::HeadlessWindow;
using platform::headless::ViewRecord;

class ViewerFixture : public test::SessionPair {
  protected:
    ViewerFixture() : exec_(net.clock) {}

    void SetUp() override {
        host = net.add_endpoint(config(ZN_ROLE_HOST, &host_seen), host_addr);
        ASSERT_NE(host, nullptr);
        desk::zv_use_platform(platform());
    }

    // The fixture's platform: headless views, the pixel decoder, the simulated network.
    desk::ViewerPlatform platform() {
        desk::ViewerPlatform p;
        p.executor = &exec_;
        p.video = &video_;
        p.view_widget = [this] {
            records_.push_back(std::make_shared<ViewRecord>());
            return std::make_unique<platform::headless::HeadlessViewWidget>(records_.back());
        };
        p.scale = [this](const platform::Picture& src, platform::Picture& dst) {
            const bool ok = desk::scale_box(src, dst);
            net.clock.advance_us(scale_cost_us);  // what scaling costs on this "machine"
            ++scalings;
            return ok;
        };
        p.start_endpoint = [this](const EndpointConfig& c) {
            viewer_cfg = c;
            viewer = net.add_endpoint(c, viewer_addr);
            return viewer;
        };
        p.stop_endpoint = [this](zn_ep* ep) {
            net.remove_endpoint(ep);
            if (ep == viewer) viewer = nullptr;
            return 0;
        };
        p.controllers = [this]() -> std::unique_ptr<platform::Controllers> {
            return make_controllers ? make_controllers() : nullptr;
        };
        return p;
    }

    void TearDown() override {
        for (zv* v : open_) EXPECT_EQ(0, zv_free_checked(v));
        desk::view_globals() = desk::ViewGlobals{};
    }

    zv* make_viewer(const char* name = "viewer") {
        ViewerConfig c{};
        c.state_dir = state_dir_.c_str();
        c.name = name;
        c.user = this;
        c.session_cb = [](void* u, int32_t up) {
            static_cast<ViewerFixture*>(u)->sessions.push_back(up);
        };
        c.event_cb = [](void* u, const char* n, const char* t) {
            auto* f = static_cast<ViewerFixture*>(u);
            std::lock_guard hold(f->events_mu);
            f->events.emplace_back(n, t);
        };
        zv* v = zv_new(&c);
        if (v != nullptr) open_.push_back(v);
        return v;
    }

    // A viewer shown over the whole window with its session up.
    zv* shown_and_up() {
        zv* v = make_viewer();
        zv_show(v, &window, 0, 0, 1280, 720);
        bring_up();
        run(2'000);
        return v;
    }

    // Frees a viewer the fixture made (it is not freed again at the end).
    int free_viewer(zv* v) {
        std::erase(open_, v);
        return zv_free_checked(v);
    }
    // A viewer the code under test freed: not freed again at the end.
    void freed_elsewhere(zv* v) { std::erase(open_, v); }

    // Runs the network and every due job, a millisecond at a time.
    void run(uint64_t us) {
        exec_.run_due();
        for (uint64_t t = 0; t < us; t += 1000) {
            net.step(1000);
            exec_.run_due();
        }
    }

    // Hands a frame straight to the viewer's video callback.
    void feed(uint32_t id, const std::vector<uint8_t>& bytes, uint32_t flags = 0) {
        VideoFrame f{};
        f.frame_id = id;
        f.data = bytes.data();
        f.length = bytes.size();
        f.flags = flags;
        viewer_cfg.on_video(viewer_cfg.user, &f);
    }

    int events_named(const std::string& name) const {
        int n = 0;
        for (const auto& e : events) n += e.first == name ? 1 : 0;
        return n;
    }
    int host_controls(const std::string& key, const std::string& value) const {
        int n = 0;
        for (const auto& c : host_seen.controls) n += c.first == key && c.second == value ? 1 : 0;
        return n;
    }

    // What reached the host's on_input: key strokes as (usage, down), and events of one type.
    std::vector<std::pair<uint32_t, uint32_t>> host_keys() const {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const InputEvent& e : host_seen.inputs)
            if (e.type == 3) out.emplace_back(e.key, e.down);
        return out;
    }
    std::vector<InputEvent> host_of_type(uint32_t type) const {
        std::vector<InputEvent> out;
        for (const InputEvent& e : host_seen.inputs)
            if (e.type == type) out.push_back(e);
        return out;
    }

    ViewRecord& record(size_t i = 0) { return *records_.at(i); }

    platform::headless::HeadlessExecutor exec_;
    HeadlessWindow window;  // 1280 x 720 points
    PixelVideoBackend video_;
    EndpointConfig viewer_cfg{};
    std::vector<std::shared_ptr<ViewRecord>> records_;
    std::vector<std::pair<std::string, std::string>> events;
    std::mutex events_mu;  // saves tell of their progress from their own threads
    std::vector<int> sessions;
    uint64_t scale_cost_us = 0;
    // The controller hub's controllers; empty: none.
    std::function<std::unique_ptr<platform::Controllers>()> make_controllers;
    int scalings = 0;

    test_support::TempDir state_{"zv_state"};

  private:
    std::string state_dir_ = state_.path();
    std::vector<zv*> open_;
};

}  // namespace viewer_test
