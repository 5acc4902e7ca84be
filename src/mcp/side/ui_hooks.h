#pragma once
// The agent manager's side effects as events for the pages: a tab to open or close, a client to
// approve (the main window comes forward first), a session's banner state, the policy changed.
// Emitting only posts to the application's loop, so the hooks never wait on the main thread.
#include <functional>

#include "app/shell/app_handle.h"
#include "mcp/sessions/hooks.h"

namespace mcp {

class UiHooks final : public sessions::Hooks {
  public:
    UiHooks(shell::AppHandle& app, std::function<void()> show_main)
        : app_(app), show_main_(std::move(show_main)) {}

    void open(uint64_t request, const std::string& computer_id, const std::string& agent) override;
    void close(const std::string& session) override;
    void approve(const std::string& id, const std::string& name, const std::string& version,
                 const std::string& path) override;
    void session(const std::string& session, const std::optional<std::string>& agent,
                 const std::string& state, const std::optional<std::string>& action) override;
    void changed() override;

  private:
    shell::AppHandle& app_;
    std::function<void()> show_main_;
};

}  // namespace mcp
