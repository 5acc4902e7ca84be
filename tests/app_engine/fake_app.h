#pragma once
// An application handle for the binding's tests: fixed folders, recorded events and posted steps,
// and the file manager either recorded or asked for real.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/app_handle.h"
#include "app/shell/file_manager.h"

namespace apptest {

class FakeApp final : public shell::AppHandle {
  public:
    explicit FakeApp(shell::Folders folders = {}) : folders_(std::move(folders)) {}

    void emit(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard hold(mutex_);
        events.emplace_back(std::string(event), payload);
    }
    std::optional<std::string> post(std::function<void()> step) override {
        std::lock_guard hold(mutex_);
        posted.push_back(std::move(step));
        return std::nullopt;
    }
    shell::Folders folders() const override { return folders_; }
    // The steps posted so far, taken under the lock, for tests that run them on another thread.
    std::vector<std::function<void()>> take_posted() {
        std::lock_guard hold(mutex_);
        return std::exchange(posted, {});
    }
    size_t event_count() {
        std::lock_guard hold(mutex_);
        return events.size();
    }
    // A copy taken under the lock, for tests whose events come from other threads.
    std::vector<std::pair<std::string, nlohmann::json>> recorded_events() {
        std::lock_guard hold(mutex_);
        return events;
    }
    std::optional<std::string> show_item(const std::string& path) override {
        if (real_file_manager) return shell::show_in_file_manager(path);
        std::lock_guard hold(mutex_);
        shown.push_back(path);
        return std::nullopt;
    }

    bool real_file_manager = false;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    std::vector<std::function<void()>> posted;
    std::vector<std::string> shown;

  private:
    std::mutex mutex_;
    shell::Folders folders_;
};

// Folders all under one root: root/data, root/state, root/cache, root/Downloads.
inline shell::Folders folders_under(const std::string& root) {
    return {shell::Folder::at(root + "/data"), shell::Folder::at(root + "/state"),
            shell::Folder::at(root + "/cache"), shell::Folder::at(root + "/Downloads")};
}

}  // namespace apptest
