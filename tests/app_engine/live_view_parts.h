#pragma once
// What the tests of live views on the task runtime share: an application whose steps run on a
// thread executor's main loop (or wait while held), a helper's claim on a key the test may change,
// and the headless viewer platform over that executor.
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell/app_handle.h"
#include "desk/zv_platform.h"
#include "engine/native/view_shared.h"
#include "platform/headless/view_widget.h"
#include "platform/linux_video.h"
#include "platform/thread_executor.h"

namespace apptest {

class MainApp final : public shell::AppHandle {
  public:
    MainApp(platform::ThreadExecutor& executor, shell::Folders folders)
        : executor_(executor), folders_(std::move(folders)) {}
    void emit(std::string_view, const nlohmann::json&) override {}
    std::optional<std::string> post(std::function<void()> step) override {
        std::lock_guard hold(mutex_);
        if (held_) {
            waiting_.push_back(std::move(step));
        } else {
            executor_.post_main(std::move(step));
        }
        return std::nullopt;
    }
    shell::Folders folders() const override { return folders_; }
    std::optional<std::string> show_item(const std::string&) override { return std::nullopt; }

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        for (auto& step : waiting_) executor_.post_main(std::move(step));
        waiting_.clear();
    }

  private:
    platform::ThreadExecutor& executor_;
    shell::Folders folders_;
    std::mutex mutex_;
    bool held_ = false;
    std::vector<std::function<void()>> waiting_;
};

class KeyClaim final : public engine::HelperClaim {
  public:
    explicit KeyClaim(std::array<uint8_t, 32> k = {}) : key(k) {}
    std::array<uint8_t, 32> viewer_key() const override { return key; }
    std::optional<std::string> with_claim(
        account::Client&, const std::function<std::optional<std::string>()>& step) const override {
        return step();
    }
    std::array<uint8_t, 32> key;
};

// Headless views and the system's video decoder, jobs on the executor.
inline desk::ViewerPlatform headless_view_platform(platform::ThreadExecutor& executor) {
    desk::ViewerPlatform p;
    p.executor = &executor;
    p.video = &platform::linux_video_backend();
    p.view_widget = [] {
        return std::make_unique<platform::headless::HeadlessViewWidget>(
            std::make_shared<platform::headless::ViewRecord>());
    };
    return p;
}

}  // namespace apptest
