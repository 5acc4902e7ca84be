#pragma once
// What `halvane-binding run` assembles: the application handle that prints events, the account
// client, the services and the engine state, and the GLib main loop as the main thread.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/shell/app_handle.h"
#include "engine/native/services.h"
#include "engine/native/state.h"
#include "platform/glib_executor.h"

namespace tool {

// Prints one JSON line on standard output; any thread.
void print_line(const nlohmann::json& line);

// The application as the tool plays it: events printed, steps posted to the main loop, the
// folders under the data folder given.
class PrintingApp final : public shell::AppHandle {
  public:
    PrintingApp(platform::GlibExecutor& executor, shell::Folders folders)
        : executor_(executor), folders_(std::move(folders)) {}
    void emit(std::string_view event, const nlohmann::json& payload) override {
        print_line({{"event", event}, {"payload", payload}});
    }
    std::optional<std::string> post(std::function<void()> step) override {
        executor_.post_main(std::move(step));
        return std::nullopt;
    }
    shell::Folders folders() const override { return folders_; }
    std::optional<std::string> show_item(const std::string&) override {
        return std::string("no file manager in this tool");
    }

  private:
    platform::GlibExecutor& executor_;
    shell::Folders folders_;
};

// One input line's reply: {"reply", "seq"?, "ok"} or {"reply", "seq"?, "error"}.
nlohmann::json run_command(engine::Binding& binding, platform::GlibExecutor& executor,
                           const std::string& line);

}  // namespace tool
